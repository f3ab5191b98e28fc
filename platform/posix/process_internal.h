// What the process start and the shell's verbs need of a started process beyond its public
// interface: the pipe on which an installer reports its start and its whole exit code.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/process.h"

namespace platform {

struct ProcessInternals {
    // The process object takes the read end of the program's report pipe.
    static void AttachReport(Process& process, int readFd);
    // Blocks until the program reports its start (true) or has ended without reporting it
    // (false).
    static bool WaitForReportedStart(Process& process);
    // The status the system gives for an ended process (128 + signal for a signal), whatever the
    // program reported; empty while it runs or when it is not ours to collect.
    static std::optional<std::uint32_t> SystemExitCode(Process& process);
};

} // namespace platform
