// The shell's verbs: which program "open" and "runas" start, and with what.
#include "platform/posix/sandbox.h"
#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <optional>

#include <unistd.h>

#include "platform/asciitext.h"
#include "platform/error.h"
#include "platform/folders.h"
#include "platform/programstart.h"
#include "process_internal.h"

namespace platform {

namespace {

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
    const std::string lower = AsciiLowercase(address.substr(0, 8));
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

// "open": the desktop's opener with a web address, and nothing else.
bool OpenCommand(std::string_view address, std::vector<std::string>* argv) {
    if (!IsWebAddress(address)) {
        SetLastError(EACCES);
        return false;
    }
    std::string opener = EnvironmentValue("QUARN_OPEN_URL").value_or("");
    if (opener.empty()) {
        opener = "xdg-open";
    }
    *argv = {opener, std::string(address)};
    return true;
}

// The program a file names: "msiexec.exe" is the installer command.
bool ProgramOf(std::string_view file, std::string* program) {
    if (AsciiLowercase(file) != "msiexec.exe") {
        *program = std::string(file);
        return true;
    }
    *program = EnvironmentValue("QUARN_MSIEXEC").value_or("");
    if (program->empty()) {
        const std::string self = SelfPath();
        if (self.empty()) {
            SetLastError(ENOENT);
            return false;
        }
        *program = self.substr(0, self.rfind('/') + 1) + "quarn-msiexec";
    }
    return true;
}

// "runas": the elevation command, the program and its parameters split by the Windows rules.
// *elevated tells whether an elevation command stands in front.
bool RunasCommand(std::string_view file, std::string_view parameters,
                  std::vector<std::string>* argv, bool* elevated) {
    if (file.empty()) {
        SetLastError(ENOENT);
        return false;
    }
    argv->clear();
    if (std::optional<std::string> elevate = EnvironmentValue("QUARN_ELEVATE")) {
        *argv = SplitCommandLine(*elevate);
    } else if (::geteuid() != 0) {
        // pkexec starts the program with a fresh environment: hand the sandbox root on.
        *argv = {"pkexec", "env", "QUARN_ROOT=" + SandboxRoot()};
    }
    *elevated = !argv->empty();
    std::string program;
    if (!ProgramOf(file, &program)) {
        return false;
    }
    // The elevation command would take a leading dash for an option of its own.
    if (program.front() == '-') {
        SetLastError(EINVAL);
        return false;
    }
    const std::string path = ProgramPath(program);
    // A program that cannot run fails before anyone is asked for elevation, and with its own
    // reason: the elevation command's codes for it would read as a refusal.
    if (*elevated && path.find('/') != std::string::npos && ::access(path.c_str(), X_OK) != 0) {
        SetLastError(static_cast<ErrorCode>(errno));
        return false;
    }
    argv->push_back(path);
    std::vector<std::string> arguments = SplitCommandLine(parameters);
    std::move(arguments.begin(), arguments.end(), std::back_inserter(*argv));
    return true;
}

// What the elevation command's own exit codes say when it ends without starting the program:
// 126 the user dismissed the request, 127 not authorized (or no authorization to be had).
ErrorCode ElevationRefusal(std::uint32_t exitCode) {
    switch (exitCode) {
    case 126:
        return ECANCELED;
    case 127:
        return EACCES;
    default:
        return 0;
    }
}

// Waits for the elevated installer to report its start. False (with the refusal as the error)
// when the elevation command ended without starting it.
bool ElevatedStartConfirmed(Process& process) {
    if (ProcessInternals::WaitForReportedStart(process)) {
        return true;
    }
    // A program that does not report its start has ended by now; it ran unless the elevation
    // command refused.
    const std::optional<std::uint32_t> code = ProcessInternals::SystemExitCode(process);
    const ErrorCode refusal = code ? ElevationRefusal(*code) : 0;
    if (refusal != 0) {
        SetLastError(refusal);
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
    const std::string lowerVerb = AsciiLowercase(verb);
    std::vector<std::string> argv;
    bool elevated = false;
    if (lowerVerb == "open") {
        if (!OpenCommand(file, &argv)) {
            return false;
        }
    } else if (lowerVerb == "runas") {
        if (!RunasCommand(file, parameters, &argv, &elevated)) {
            return false;
        }
    } else {
        SetLastError(EINVAL);
        return false;
    }
    ProgramStart start;
    start.arguments = std::move(argv);
    start.directory = std::string(directory);
    const bool installer = AsciiLowercase(file) == "msiexec.exe";
    if (installer) {
        start.exitCodes = ExitCodes::WindowsInstaller;
    }
    std::shared_ptr<Process> started;
    if (!StartProgram(start, &started)) {
        return false;
    }
    if (installer && elevated && !ElevatedStartConfirmed(*started)) {
        return false;
    }
    if (process) {
        *process = std::move(started);
    }
    return true;
}

} // namespace platform
