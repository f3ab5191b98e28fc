// Starting programs the way the system shell does ("open" and "runas"), without ever using a
// command interpreter; this process's arguments and environment.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/commandline.h"
#include "platform/handle.h"

namespace platform {

// How a program's exit code is read back. The system keeps only the low 8 bits of an exit code,
// too few for the Windows Installer's codes (1602, 1603, 3010, ...). The installer command
// therefore reports its whole code itself (ReportInstallerExitCode); a program that ends without
// that report, or whose exit does not match it, keeps the code the system gives (so a killed
// installer reads 137, never an installer code).
enum class ExitCodes { Plain, WindowsInstaller };

// The installer command's side of that report, written to its standard output when that is the
// starter's report pipe (on a terminal nothing is written): once at its start, and its whole exit
// code right before it ends with it. A starter that went away costs nothing (SIGPIPE is ignored
// from the first report on).
void ReportInstallerStarted();
void ReportInstallerExitCode(std::uint32_t code);
// The report lines, for stand-ins written as scripts: the exit code follows the second in
// decimal, each line ends with a line feed.
inline constexpr char kInstallerStartedReport[] = "installer-report: started";
inline constexpr char kInstallerExitCodeReport[] = "installer-report: exit-code ";

struct ProcessInternals;

// A started program. Any number of threads may wait for it; it is collected exactly once. Letting
// go of it never leaves a finished program behind as a zombie; a running one goes on by itself.
class Process final : public Waitable {
public:
    WaitResult Wait(std::uint32_t timeoutMs) override;
    // False while the process runs. A process ended by a signal reports 128 + the signal number.
    // For ExitCodes::WindowsInstaller: the code the program reported, when it ended with it.
    bool GetExitCode(std::uint32_t* code);
    void SetExitCodes(ExitCodes kind) { exitCodes_ = kind; }
    std::uint32_t Id() const { return pid_; }
    ~Process() override;

    struct State;
    explicit Process(std::uint32_t pid);

private:
    friend struct ProcessInternals;

    std::uint32_t pid_;
    std::unique_ptr<State> state_;
    ExitCodes exitCodes_ = ExitCodes::Plain;
};

// The shell's execute: verb "open" or "runas", a file, its parameters (one Windows command-line
// text) and a working directory (empty: the current one).
//  - The file "msiexec.exe" (any case) is the installer command: $QUARN_MSIEXEC, or "quarn-msiexec"
//    beside this program.
//  - "runas" runs the program through the elevation command $QUARN_ELEVATE (default "pkexec" when
//    not root; nothing when root or when the variable is set but empty). The default passes the
//    sandbox root on, which pkexec would otherwise drop with the rest of the environment.
//  - The installer's exit code reads back as the Windows Installer's code (ExitCodes).
//  - "runas" of the installer through an elevation command returns once the installer reports its
//    start, as the system's elevation prompt returns once it is answered. When the elevation
//    command ends without starting it, with 126 (the user dismissed the request) or 127 (not
//    authorized, or the authorization could not be obtained, as pkexec documents it), the start
//    fails: ECANCELED or EACCES.
//  - "open" of an http:// or https:// address runs $QUARN_OPEN_URL (default "xdg-open") with the
//    address; "open" refuses (EACCES) anything else.
// The program gets the parameters split by SplitCommandLine ("open" passes only the address). Verbs
// are compared without regard to case; any other verb fails with EINVAL. A program that cannot be
// started fails the call with the error of the start. *process (optional) receives the process.
[[nodiscard]] bool ExecuteShellVerb(std::string_view verb, std::string_view file,
                                    std::string_view parameters, std::string_view directory,
                                    std::shared_ptr<Process>* process);

std::uint32_t CurrentProcessId();
// Ends this process at once with `code`: no static destructor and no exit handler runs, since a
// thread that could not be stopped may still use what they would destroy.
[[noreturn]] void EndThisProcess(int code);

// main() hands its arguments over once; ProgramCommandLine gives them back as one Windows command
// line (program path first), ProgramParameters without the program path. Until then (or after
// SetProgramArguments(0, nullptr)) they are the arguments the system started the process with.
void SetProgramArguments(int argc, const char* const* argv);
std::string ProgramCommandLine();
std::string ProgramParameters();

// The environment strings of the process ("NAME=value"), in the order the system keeps them.
std::vector<std::string> EnvironmentStrings();
// The value of an environment variable; false when it is not set (kErrorNotFound), or when its
// value cannot be given as a narrow text (kErrorNoTranslation).
bool GetEnvironmentValue(const std::string& name, std::string* value);
// Sets a variable (an empty value is a value) or, with nullopt, removes it, for this process and
// the programs it starts. For tests and tools: the program itself never changes its environment.
[[nodiscard]] bool SetEnvironmentValue(const std::string& name,
                                       const std::optional<std::string>& value);

} // namespace platform
