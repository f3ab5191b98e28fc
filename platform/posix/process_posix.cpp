#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/error.h"

extern char** environ;

namespace platform {

// ---------------------------------------------------------------------------------------------
// Command lines

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
    std::vector<std::string> arguments;
    const std::size_t size = commandLine.size();
    std::size_t pos = 0;
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    for (;;) {
        while (pos < size && isBlank(commandLine[pos])) {
            ++pos;
        }
        if (pos >= size) {
            break;
        }
        std::string argument;
        bool inQuotes = false;
        for (;;) {
            std::size_t backslashes = 0;
            while (pos < size && commandLine[pos] == '\\') {
                ++pos;
                ++backslashes;
            }
            bool copy = true;
            if (pos < size && commandLine[pos] == '"') {
                if (backslashes % 2 == 0) {
                    if (inQuotes && pos + 1 < size && commandLine[pos + 1] == '"') {
                        // "" inside quotes: a literal quote, still inside the quotes.
                        ++pos;
                    } else {
                        copy = false;
                        inQuotes = !inQuotes;
                    }
                }
                backslashes /= 2;
            }
            argument.append(backslashes, '\\');
            if (pos >= size || (!inQuotes && isBlank(commandLine[pos]))) {
                break;
            }
            if (copy) {
                argument += commandLine[pos];
            }
            ++pos;
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

std::string QuoteArgument(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string_view::npos) {
        return std::string(argument);
    }
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Backslashes before a quote are doubled, and the quote itself is escaped.
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += c;
    }
    // Backslashes before the closing quote are doubled so they do not escape it.
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

std::string JoinCommandLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) {
            line += ' ';
        }
        line += QuoteArgument(arguments[i]);
    }
    return line;
}

// ---------------------------------------------------------------------------------------------
// Process

namespace {

int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    // The descriptor comes with close-on-exec set.
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        return static_cast<int>(fd);
    }
#else
    (void)pid;
#endif
    return -1;
}

std::uint32_t ExitCodeFromStatus(int status) {
    if (WIFEXITED(status)) {
        return static_cast<std::uint32_t>(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    }
    return 0;
}

} // namespace

struct Process::State {
    std::mutex mutex;
    int pidfd = -1;
    bool finished = false;
    bool foreign = false;
    // Empty when the process ended but was not our child, so its status is unknown.
    std::optional<std::uint32_t> exitCode;

    // Collects the process if it has ended; call with the mutex held. True once it has ended.
    bool TryReap(pid_t pid) {
        if (finished) {
            return true;
        }
        int status = 0;
        pid_t result;
        do {
            result = ::waitpid(pid, &status, WNOHANG);
        } while (result < 0 && errno == EINTR);
        if (result == pid) {
            finished = true;
            exitCode = ExitCodeFromStatus(status);
        } else if (result < 0 && errno == ECHILD) {
            foreign = true;
            // Not our child: its status is not ours to read, but we can still see that it ended.
            if (pidfd >= 0) {
                pollfd entry{pidfd, POLLIN, 0};
                finished = ::poll(&entry, 1, 0) > 0;
            } else {
                finished = ::kill(pid, 0) < 0 && errno == ESRCH;
            }
        }
        return finished;
    }
};

Process::Process(std::uint32_t pid) : pid_(pid), state_(std::make_unique<State>()) {
    state_->pidfd = OpenPidFd(static_cast<pid_t>(pid));
}

Process::~Process() {
    bool finished;
    {
        std::lock_guard lock(state_->mutex);
        // Someone else's child is collected by its own parent.
        finished = state_->TryReap(static_cast<pid_t>(pid_)) || state_->foreign;
    }
    if (state_->pidfd >= 0) {
        ::close(state_->pidfd);
    }
    if (finished) {
        return;
    }
    // Still running: it goes on by itself, and a thread collects it when it ends so it never stays
    // behind as a zombie.
    const pid_t pid = static_cast<pid_t>(pid_);
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the process is collected when this program ends.
    }
}

WaitResult Process::Wait(std::uint32_t timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const pid_t pid = static_cast<pid_t>(pid_);
    const bool infinite = timeoutMs == kInfinite;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->TryReap(pid)) {
                return WaitResult::Signaled;
            }
        }
        int waitMs = -1;
        if (!infinite) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                return WaitResult::Timeout;
            }
            waitMs = static_cast<int>(std::min<long long>(left, INT_MAX));
        }
        if (state_->pidfd >= 0) {
            pollfd entry{state_->pidfd, POLLIN, 0};
            const int ready = ::poll(&entry, 1, waitMs);
            if (ready < 0 && errno != EINTR) {
                SetLastError(static_cast<ErrorCode>(errno));
                return WaitResult::Failed;
            }
        } else {
            // Without a process descriptor there is nothing to block on: look again shortly.
            const int sliceMs = waitMs < 0 ? 5 : std::min(waitMs, 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(sliceMs));
        }
    }
}

bool Process::GetExitCode(std::uint32_t* code) {
    std::lock_guard lock(state_->mutex);
    if (!state_->TryReap(static_cast<pid_t>(pid_))) {
        SetLastError(EBUSY);
        return false;
    }
    if (!state_->exitCode) {
        SetLastError(ECHILD);
        return false;
    }
    if (code) {
        *code = *state_->exitCode;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Shell execute

namespace {

std::string LowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

std::optional<std::string> EnvironmentValue(const char* name) {
    if (const char* value = std::getenv(name)) {
        return std::string(value);
    }
    return std::nullopt;
}

std::string SelfPath() {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer));
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof(buffer)) {
        return {};
    }
    return std::string(buffer, static_cast<std::size_t>(length));
}

// Only plain web addresses are handed to the desktop's opener: nothing it could take for an option
// or a local file, and no control characters.
bool IsWebAddress(std::string_view address) {
    const std::string lower = LowerAscii(address.substr(0, 8));
    std::size_t schemeLength = 0;
    if (lower.rfind("http://", 0) == 0) {
        schemeLength = 7;
    } else if (lower.rfind("https://", 0) == 0) {
        schemeLength = 8;
    } else {
        return false;
    }
    if (address.size() <= schemeLength) {
        return false;
    }
    return std::none_of(address.begin(), address.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// A relative program path is taken from the caller's current folder, not from the working
// directory the program is started in.
std::string ProgramPath(std::string_view file) {
    std::string program(file);
    if (program.find('/') != std::string::npos && program.front() != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof(cwd))) {
            program = std::string(cwd) + "/" + program;
        }
    }
    return program;
}

class SpawnAttributes {
public:
    SpawnAttributes() {
        ok_ = ::posix_spawnattr_init(&attr_) == 0;
        fileActionsOk_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    }
    ~SpawnAttributes() {
        if (ok_) {
            ::posix_spawnattr_destroy(&attr_);
        }
        if (fileActionsOk_) {
            ::posix_spawn_file_actions_destroy(&actions_);
        }
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    int Prepare(const std::string& directory) {
        if (!ok_ || !fileActionsOk_) {
            return ENOMEM;
        }
        // The program starts with default signal handling and nothing blocked, whatever this
        // thread had set up.
        sigset_t all;
        sigset_t none;
        sigfillset(&all);
        sigemptyset(&none);
        if (int error = ::posix_spawnattr_setsigdefault(&attr_, &all)) {
            return error;
        }
        if (int error = ::posix_spawnattr_setsigmask(&attr_, &none)) {
            return error;
        }
        if (int error = ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF |
                                                               POSIX_SPAWN_SETSIGMASK)) {
            return error;
        }
        // Like a program the shell starts, it inherits no handles but the standard ones.
        if (int error = ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3)) {
            return error;
        }
        if (!directory.empty()) {
            if (int error = ::posix_spawn_file_actions_addchdir_np(&actions_, directory.c_str())) {
                return error;
            }
        }
        return 0;
    }

    const posix_spawnattr_t* Attributes() const { return &attr_; }
    const posix_spawn_file_actions_t* Actions() const { return &actions_; }

private:
    posix_spawnattr_t attr_{};
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
    bool fileActionsOk_ = false;
};

// Starts argv[0] (searched in PATH when it has no '/') with the given arguments. glibc's
// posix_spawn reports a failed exec as its own error, so a program that cannot run never appears
// as a started process.
bool Spawn(const std::vector<std::string>& argv, const std::string& directory, pid_t* pid) {
    if (argv.empty() || argv.front().empty()) {
        SetLastError(ENOENT);
        return false;
    }
    SpawnAttributes spawn;
    if (int error = spawn.Prepare(directory)) {
        SetLastError(static_cast<ErrorCode>(error));
        return false;
    }
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (const std::string& argument : argv) {
        pointers.push_back(const_cast<char*>(argument.c_str()));
    }
    pointers.push_back(nullptr);
    const bool search = argv.front().find('/') == std::string::npos;
    const int error = search ? ::posix_spawnp(pid, argv.front().c_str(), spawn.Actions(),
                                              spawn.Attributes(), pointers.data(), environ)
                             : ::posix_spawn(pid, argv.front().c_str(), spawn.Actions(),
                                             spawn.Attributes(), pointers.data(), environ);
    if (error != 0) {
        SetLastError(static_cast<ErrorCode>(error));
        return false;
    }
    return true;
}

} // namespace

bool ExecuteShellVerb(std::string_view verb, std::string_view file, std::string_view parameters,
                      std::string_view directory, std::shared_ptr<Process>* process) {
    if (process) {
        process->reset();
    }
    const std::string lowerVerb = LowerAscii(verb);
    std::vector<std::string> argv;
    if (lowerVerb == "open") {
        if (!IsWebAddress(file)) {
            SetLastError(EACCES);
            return false;
        }
        std::string opener = EnvironmentValue("QUARN_OPEN_URL").value_or("");
        if (opener.empty()) {
            opener = "xdg-open";
        }
        argv = {opener, std::string(file)};
    } else if (lowerVerb == "runas") {
        if (file.empty()) {
            SetLastError(ENOENT);
            return false;
        }
        if (std::optional<std::string> elevate = EnvironmentValue("QUARN_ELEVATE")) {
            argv = SplitCommandLine(*elevate);
        } else if (::geteuid() != 0) {
            argv = {"pkexec"};
        }
        std::string program;
        if (LowerAscii(file) == "msiexec.exe") {
            program = EnvironmentValue("QUARN_MSIEXEC").value_or("");
            if (program.empty()) {
                const std::string self = SelfPath();
                if (self.empty()) {
                    SetLastError(ENOENT);
                    return false;
                }
                program = self.substr(0, self.rfind('/') + 1) + "quarn-msiexec";
            }
        } else {
            program = std::string(file);
        }
        // The elevation command would take a leading dash for an option of its own.
        if (program.front() == '-') {
            SetLastError(EINVAL);
            return false;
        }
        program = ProgramPath(program);
        argv.push_back(std::move(program));
        std::vector<std::string> arguments = SplitCommandLine(parameters);
        std::move(arguments.begin(), arguments.end(), std::back_inserter(argv));
    } else {
        SetLastError(EINVAL);
        return false;
    }

    pid_t pid = 0;
    if (!Spawn(argv, std::string(directory), &pid)) {
        return false;
    }
    auto started = std::make_shared<Process>(static_cast<std::uint32_t>(pid));
    if (process) {
        *process = std::move(started);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// This process

std::uint32_t CurrentProcessId() {
    return static_cast<std::uint32_t>(::getpid());
}

namespace {

std::mutex argumentsMutex;
std::optional<std::vector<std::string>> programArguments;

std::vector<std::string> ProgramArguments() {
    {
        std::lock_guard lock(argumentsMutex);
        if (programArguments) {
            return *programArguments;
        }
    }
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(cmdline)),
                              std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\0', start);
        if (end == std::string::npos) {
            end = content.size();
        }
        arguments.emplace_back(content, start, end - start);
        start = end + 1;
    }
    return arguments;
}

} // namespace

void SetProgramArguments(int argc, const char* const* argv) {
    std::lock_guard lock(argumentsMutex);
    if (argc <= 0 || !argv) {
        programArguments.reset();
        return;
    }
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        arguments.emplace_back(argv[i] ? argv[i] : "");
    }
    programArguments = std::move(arguments);
}

std::string ProgramCommandLine() {
    return JoinCommandLine(ProgramArguments());
}

std::string ProgramParameters() {
    std::vector<std::string> arguments = ProgramArguments();
    if (!arguments.empty()) {
        arguments.erase(arguments.begin());
    }
    return JoinCommandLine(arguments);
}

std::vector<std::string> EnvironmentStrings() {
    std::vector<std::string> strings;
    for (char** entry = environ; entry && *entry; ++entry) {
        strings.emplace_back(*entry);
    }
    return strings;
}

bool GetEnvironmentValue(const std::string& name, std::string* value) {
    const char* found = name.empty() ? nullptr : std::getenv(name.c_str());
    if (!found) {
        SetLastError(ENOENT);
        return false;
    }
    if (value) {
        *value = found;
    }
    return true;
}

} // namespace platform
