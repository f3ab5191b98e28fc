// This process: its id, its immediate end, and its command line as the system keeps it.
#include "platform/process.h"

#include <optional>

#include <windows.h>

#include "platform/commandline.h"
#include "platform/diagnostics.h"
#include "programarguments_internal.h"
#include "text_internal.h"

namespace platform {

std::uint32_t CurrentProcessId() {
    return ::GetCurrentProcessId();
}

void EndThisProcess(int code) {
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
    // Not reached: the call ends this very process.
    ::ExitProcess(static_cast<UINT>(code));
}

namespace {

// The command line as typed. One the code page cannot hold is refused whole: a parameter with
// stand-in characters would name another file.
std::string SystemCommandLine() {
    std::string text;
    if (!win32::WideToNarrow(::GetCommandLineW(), &text)) {
        ReportDiagnostic("programarguments", "platform::ProgramCommandLine",
                         "The command line holds characters the ANSI code page cannot represent");
        return {};
    }
    return text;
}

// Where the parameters begin: the program name ends at the first blank outside quotes (it knows
// no backslash rules), and the blanks after it are skipped.
std::size_t ParametersStart(std::string_view commandLine) {
    std::size_t at = 0;
    bool quoted = false;
    for (; at < commandLine.size(); ++at) {
        const char c = commandLine[at];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            break;
        }
    }
    while (at < commandLine.size() && (commandLine[at] == ' ' || commandLine[at] == '\t')) {
        ++at;
    }
    return at;
}

} // namespace

std::string ProgramCommandLine() {
    if (const std::optional<std::vector<std::string>> given = GivenProgramArguments()) {
        return JoinCommandLine(*given);
    }
    return SystemCommandLine();
}

std::string ProgramParameters() {
    if (std::optional<std::vector<std::string>> given = GivenProgramArguments()) {
        given->erase(given->begin());
        return JoinCommandLine(*given);
    }
    const std::string commandLine = SystemCommandLine();
    return commandLine.substr(ParametersStart(commandLine));
}

} // namespace platform
