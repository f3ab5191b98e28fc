/*
 * Starts another program, either through posix_spawn or, when its lifetime must end with the
 * starting thread, through fork and exec, and lets a root process find and serve the user who
 * asked for it. StartProgram checks the request and may open a pipe whose write end becomes the
 * child's standard output. It then picks Spawn or StartEndingWithStarter and wraps the pid in a
 * Process that receives the pipe's read end. Both paths give the child default signal handling, an
 * empty signal mask, the output file or pipe as standard output, the working directory and no
 * inherited descriptors above 2. Failures come back as error numbers that StartProgram stores with
 * SetLastError.
 */
#include "platform/programstart.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/error.h"
#include "platform/posix/elevation.h"
#include "process_internal.h"
#include "scopedfd_internal.h"

extern char** environ;

namespace platform {
namespace {

// Owns the attributes and file actions for one posix_spawn call. Each is destroyed only if its
// init succeeded, and Prepare must return 0 before Attributes and Actions are handed to the call.
class SpawnSetup {
public:
    SpawnSetup() {
        attrOk_ = ::posix_spawnattr_init(&attr_) == 0;
        actionsOk_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    }
    ~SpawnSetup() {
        if (attrOk_) {
            ::posix_spawnattr_destroy(&attr_);
        }
        if (actionsOk_) {
            ::posix_spawn_file_actions_destroy(&actions_);
        }
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // Returns 0 or an error number, ENOMEM when an init failed. File actions run in the child in
    // the order added, so the report pipe is duplicated onto standard output before descriptors
    // from 3 up are closed, which would otherwise take the pipe's own descriptor with it.
    int Prepare(const ProgramStart& start, int reportFd) {
        if (!attrOk_ || !actionsOk_) {
            return ENOMEM;
        }
        sigset_t all;
        sigset_t none;
        sigfillset(&all);
        sigemptyset(&none);
        // Every signal goes back to its default action and none stays blocked, the same state
        // RunChild sets up by hand.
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
        if (!start.outputFile.empty()) {
            if (int error = ::posix_spawn_file_actions_addopen(
                    &actions_, STDOUT_FILENO, start.outputFile.c_str(),
                    O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600)) {
                return error;
            }
        }
        // StartProgram refuses an output file together with a report pipe, so at most one of these
        // actions replaces standard output.
        if (reportFd >= 0) {
            if (int error =
                    ::posix_spawn_file_actions_adddup2(&actions_, reportFd, STDOUT_FILENO)) {
                return error;
            }
        }
        if (int error = ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3)) {
            return error;
        }
        // The directory change is added after the open, so a relative outputFile is resolved
        // against the starter's working directory, not the new one.
        if (!start.directory.empty()) {
            if (int error =
                    ::posix_spawn_file_actions_addchdir_np(&actions_, start.directory.c_str())) {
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
    bool attrOk_ = false;
    bool actionsOk_ = false;
};

// Reads a decimal user id from an environment variable. Unset, empty, trailing text, overflow, 0
// and anything above 0xFFFFFFFE are refused; 0xFFFFFFFF is (uid_t)-1, which lchown reads as leave
// unchanged. Example: "1000" gives 1000, "1000x" gives false.
bool ReadUserId(const char* name, std::uint32_t* userId) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long id = std::strtoul(value, &end, 10);
    if (errno != 0 || *end != '\0' || id == 0 || id > 0xFFFFFFFEul) {
        return false;
    }
    *userId = static_cast<std::uint32_t>(id);
    return true;
}

// Builds the null-terminated argv that spawn and exec take. The pointers point into arguments,
// which must stay alive and unchanged until the call has used them.
std::vector<char*> ArgumentPointers(const std::vector<std::string>& arguments) {
    std::vector<char*> pointers;
    pointers.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) {
        pointers.push_back(const_cast<char*>(argument.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Without a slash in the program name posix_spawnp searches PATH; with one, the name is used as
// given. The child gets this process's environment.
int Spawn(const ProgramStart& start, int reportFd, pid_t* pid) {
    SpawnSetup spawn;
    if (int error = spawn.Prepare(start, reportFd)) {
        return error;
    }
    std::vector<char*> pointers = ArgumentPointers(start.arguments);
    const std::string& program = start.arguments.front();
    return program.find('/') == std::string::npos
               ? ::posix_spawnp(pid, program.c_str(), spawn.Actions(), spawn.Attributes(),
                                pointers.data(), environ)
               : ::posix_spawn(pid, program.c_str(), spawn.Actions(), spawn.Attributes(),
                               pointers.data(), environ);
}

// Where a program name is looked for, in order, as the spawn call's search does.
std::vector<std::string> ProgramCandidates(const std::string& program) {
    // A name with a slash is tried only as given. Otherwise PATH is split at colons, an empty
    // entry meaning the current directory, and /bin:/usr/bin stands in when PATH is unset.
    // Example: PATH "/usr/bin::/bin" and "ls" give /usr/bin/ls, ./ls, /bin/ls.
    if (program.find('/') != std::string::npos) {
        return {program};
    }
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "/bin:/usr/bin";
    std::vector<std::string> candidates;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = folders.find(':', begin);
        const std::string folder = folders.substr(begin, end - begin);
        candidates.push_back((folder.empty() ? std::string(".") : folder) + "/" + program);
        if (end == std::string::npos) {
            return candidates;
        }
        begin = end + 1;
    }
}

// Everything the started child needs, prepared before the fork: after it, in a process with other
// threads, the child may only make plain system calls.
struct ChildPlan {
    std::vector<std::string> candidates;
    std::vector<char*> argv;
    // Null when no output file is wanted; otherwise points into the ProgramStart's string.
    const char* outputFile = nullptr;
    const char* directory = nullptr;
    int reportFd = -1;
    // Write end of the error pipe, opened close-on-exec.
    int errorFd = -1;
    // The starter's pid, which the child compares with getppid.
    pid_t parent = 0;
};

// Sends the error number to the parent, retrying on EINTR, then exits with 127 without running
// exit handlers. The parent treats a complete int as a failed start.
[[noreturn]] void FailChild(int errorFd, int error) {
    ssize_t ignored;
    do {
        ignored = ::write(errorFd, &error, sizeof(error));
    } while (ignored < 0 && errno == EINTR);
    ::_exit(127);
}

// Runs in the forked child with every signal blocked. It resets handlers, arms the death signal,
// unblocks, redirects, changes directory and execs, and reports each failure through plan.errorFd.
[[noreturn]] void RunChild(const ChildPlan& plan) {
    // The spawn call's start: default signal handling, nothing blocked.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) {
            (void)::sigaction(signal, &defaultAction, nullptr);
        }
    }
    // Ended with the starting thread; when that is already gone, the program is not started.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        FailChild(plan.errorFd, errno);
    }
    // A different parent means the starter ended before prctl took effect and no death signal will
    // come, so the child exits without starting the program.
    if (::getppid() != plan.parent) {
        ::_exit(127);
    }
    // Unblocked only once every handler is the default, so no signal reaches a handler inherited
    // from the starter.
    sigset_t none;
    sigemptyset(&none);
    (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (plan.outputFile) {
        const int fd = ::open(plan.outputFile, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
        if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) {
            FailChild(plan.errorFd, errno);
        }
        ::close(fd);
    }
    if (plan.reportFd >= 0 && ::dup2(plan.reportFd, STDOUT_FILENO) < 0) {
        FailChild(plan.errorFd, errno);
    }
    // As in Prepare, the output file was opened before this change of directory.
    if (plan.directory && ::chdir(plan.directory) != 0) {
        FailChild(plan.errorFd, errno);
    }
    // No handles but the standard ones (the error pipe closes with the exec).
    if (::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
        // When close_range fails, each descriptor up to 65535 is marked close-on-exec one by one.
        for (int fd = 3; fd < 65536; ++fd) {
            (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    // Missing files and directories move the search on, EACCES is remembered and the search
    // continues, and any other error stops at once. Example: candidates a (EACCES) and b (ENOENT)
    // report EACCES; an empty list reports ENOENT.
    int error = ENOENT;
    bool denied = false;
    for (const std::string& candidate : plan.candidates) {
        ::execve(candidate.c_str(), plan.argv.data(), environ);
        error = errno;
        if (error == EACCES) {
            denied = true;
        } else if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ENODEV &&
                   error != ETIMEDOUT) {
            FailChild(plan.errorFd, error);
        }
    }
    FailChild(plan.errorFd, denied ? EACCES : error);
}

// A start that the kernel ties to the starting thread (PR_SET_PDEATHSIG), which the spawn call
// cannot set up: fork, set it, and exec; the child reports a failed exec through a pipe that the
// exec closes.
int StartEndingWithStarter(const ProgramStart& start, int reportFd, pid_t* pid) {
    // Close-on-exec keeps the pipe out of the started program, so the parent's read sees end of
    // file once the child has exec'd or exited.
    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        return errno;
    }
    ScopedFd errorRead(errorPipe[0]);
    ScopedFd errorWrite(errorPipe[1]);
    // Everything that allocates is done here before fork; the child only reads the plan, whose
    // pointers refer to strings in start.
    ChildPlan plan;
    plan.candidates = ProgramCandidates(start.arguments.front());
    plan.argv = ArgumentPointers(start.arguments);
    plan.outputFile = start.outputFile.empty() ? nullptr : start.outputFile.c_str();
    plan.directory = start.directory.empty() ? nullptr : start.directory.c_str();
    plan.reportFd = reportFd;
    plan.errorFd = errorWrite.Get();
    plan.parent = ::getpid();

    // No handler of this process may run in the child before it has reset them.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t child = ::fork();
    if (child == 0) {
        RunChild(plan);
    }
    // errno is saved before pthread_sigmask can change it.
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (child < 0) {
        return forkError;
    }
    // The parent's copy of the write end must be closed, or the read below would never see end of
    // file.
    errorWrite.Reset();
    int childError = 0;
    ssize_t got;
    do {
        got = ::read(errorRead.Get(), &childError, sizeof(childError));
    } while (got < 0 && errno == EINTR);
    // A full int means the exec failed and the child is exiting, so it is reaped and its error
    // returned; end of file means the program is running.
    if (got == static_cast<ssize_t>(sizeof(childError))) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return childError;
    }
    *pid = child;
    return 0;
}

} // namespace

// Clears *process first, so it stays empty on every failure. A missing or empty program name fails
// with ENOENT.
bool StartProgram(const ProgramStart& start, std::shared_ptr<Process>* process) {
    if (process) {
        process->reset();
    }
    if (start.arguments.empty() || start.arguments.front().empty()) {
        SetLastError(ENOENT);
        return false;
    }
    ScopedFd reportRead;
    ScopedFd reportWrite;
    // For ExitCodes::WindowsInstaller the program's standard output becomes a pipe, which cannot
    // be combined with an output file (EINVAL).
    if (start.exitCodes == ExitCodes::WindowsInstaller) {
        if (!start.outputFile.empty()) {
            SetLastError(EINVAL);
            return false;
        }
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            SetLastError(static_cast<ErrorCode>(errno));
            return false;
        }
        reportRead.Reset(ends[0]);
        reportWrite.Reset(ends[1]);
    }
    pid_t pid = 0;
    // EndsWithStarter takes the fork path; any other lifetime uses posix_spawn.
    const int error = start.lifetime == ProgramLifetime::EndsWithStarter
                          ? StartEndingWithStarter(start, reportWrite.Get(), &pid)
                          : Spawn(start, reportWrite.Get(), &pid);
    // On failure both ScopedFd objects close their pipe ends as they go out of scope.
    if (error != 0) {
        SetLastError(static_cast<ErrorCode>(error));
        return false;
    }
    auto started = std::make_shared<Process>(static_cast<std::uint32_t>(pid));
    started->SetExitCodes(start.exitCodes);
    if (reportRead.IsValid()) {
        // Only the program holds the writing end now: the pipe ends when it (and whatever
        // inherited its output) has ended.
        reportWrite.Reset();
        (void)::fcntl(reportRead.Get(), F_SETFL, O_NONBLOCK);
        ProcessInternals::AttachReport(*started, reportRead.Release());
    }
    if (process) {
        *process = std::move(started);
    }
    return true;
}

// True only with effective user id 0 and a valid id in one of the variables, which is then written
// to *userId.
bool ElevatedOnBehalfOf(std::uint32_t* userId) {
    if (::geteuid() != 0) {
        return false;
    }
    // pkexec names the user who asked; sudo does the same under its own name.
    return ReadUserId("PKEXEC_UID", userId) || ReadUserId("SUDO_UID", userId);
}

// Changes the owner of path and, when path itself is a directory rather than a link to one, of
// everything below it, leaving groups unchanged (-1). lchown changes links rather than their
// targets, and the iterator does not follow directory links by default. The first failure stops
// the walk and is stored with SetLastError.
bool GiveToUser(const std::string& path, std::uint32_t userId) {
    const auto uid = static_cast<uid_t>(userId);
    const auto gid = static_cast<gid_t>(-1);
    if (::lchown(path.c_str(), uid, gid) != 0) {
        SetLastError(static_cast<ErrorCode>(errno));
        return false;
    }
    std::error_code error;
    // If the status cannot be read, the path counts as not a directory and the call succeeds after
    // the first lchown.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, error))) {
        return true;
    }
    std::filesystem::recursive_directory_iterator it(path, error);
    for (const std::filesystem::recursive_directory_iterator end; !error && it != end;
         it.increment(error)) {
        if (::lchown(it->path().c_str(), uid, gid) != 0) {
            SetLastError(static_cast<ErrorCode>(errno));
            return false;
        }
    }
    if (error) {
        SetLastError(static_cast<ErrorCode>(error.value()));
        return false;
    }
    return true;
}

} // namespace platform
