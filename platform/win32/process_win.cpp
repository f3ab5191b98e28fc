// Starting programs: not yet on Windows (see notyet_internal.h).
#include "platform/process.h"

#include "notyet_internal.h"
#include "platform/programstart.h"

namespace platform {

struct Process::State {};

Process::Process(std::uint32_t pid) : pid_(pid), state_(std::make_unique<State>()) {}

Process::~Process() = default;

WaitResult Process::Wait(std::uint32_t) {
    (void)win32::NotYet();
    return WaitResult::Failed;
}

bool Process::GetExitCode(std::uint32_t*) {
    return win32::NotYet();
}

// The system keeps whole exit codes: nothing to recognise.
std::uint32_t WindowsInstallerExitCode(std::uint32_t lowBits) {
    return lowBits;
}

bool ExecuteShellVerb(std::string_view, std::string_view, std::string_view, std::string_view,
                      std::shared_ptr<Process>*) {
    return win32::NotYet();
}

bool StartProgram(const ProgramStart&, std::shared_ptr<Process>*) {
    return win32::NotYet();
}

} // namespace platform
