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

// How a program's exit code is read back. The system keeps only the low 8 bits of an exit code;
// the installer command ends with the Windows Installer's codes (1602, 1603, 3010, ...), which are
// recognised by those bits.
enum class ExitCodes { Plain, WindowsInstaller };

// The Windows Installer code whose low 8 bits these are; other values stay as they are.
std::uint32_t WindowsInstallerExitCode(std::uint32_t lowBits);

// A started program. Any number of threads may wait for it; it is collected exactly once. Letting
// go of it never leaves a finished program behind as a zombie; a running one goes on by itself.
class Process final : public Waitable {
public:
    WaitResult Wait(std::uint32_t timeoutMs) override;
    // False while the process runs. A process ended by a signal reports 128 + the signal number.
    bool GetExitCode(std::uint32_t* code);
    void SetExitCodes(ExitCodes kind) { exitCodes_ = kind; }
    std::uint32_t Id() const { return pid_; }
    ~Process() override;

    struct State;
    explicit Process(std::uint32_t pid);

private:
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
//  - "open" of an http:// or https:// address runs $QUARN_OPEN_URL (default "xdg-open") with the
//    address; "open" refuses (EACCES) anything else.
// The program gets the parameters split by SplitCommandLine ("open" passes only the address). Verbs
// are compared without regard to case; any other verb fails with EINVAL. A program that cannot be
// started fails the call with the error of the start. *process (optional) receives the process.
[[nodiscard]] bool ExecuteShellVerb(std::string_view verb, std::string_view file,
                                    std::string_view parameters, std::string_view directory,
                                    std::shared_ptr<Process>* process);

std::uint32_t CurrentProcessId();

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
