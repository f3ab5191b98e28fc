// This process: its id, its immediate end, and the arguments it was started with as one Windows
// command line.
#include "platform/process.h"

#include <fstream>
#include <iterator>
#include <optional>

#include <unistd.h>

#include "platform/commandline.h"
#include "programarguments_internal.h"

namespace platform {

// Not called directly is `getpid`; skip if unneeded.
std::uint32_t CurrentProcessId() {
    return static_cast<std::uint32_t>(::getpid());
}

// `_exit` ends the process at once: atexit handlers and static destructors do not run and stdio
// buffers are not flushed.
void EndThisProcess(int code) {
    ::_exit(code);
}

namespace {

// Arguments registered through GivenProgramArguments win. Otherwise they come from
// /proc/self/cmdline, where each argument is followed by a zero byte.
std::vector<std::string> ProgramArguments() {
    if (std::optional<std::vector<std::string>> given = GivenProgramArguments()) {
        return std::move(*given);
    }
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(cmdline)),
                              std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::size_t start = 0;
    // Example: "a\0-x\0" gives a and -x. A final piece without its zero is still taken, and an
    // empty file gives no arguments.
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

std::string ProgramCommandLine() {
    return JoinCommandLine(ProgramArguments());
}

// Drops the program name, the first argument. With no arguments at all the join gets an empty
// list.
std::string ProgramParameters() {
    std::vector<std::string> arguments = ProgramArguments();
    if (!arguments.empty()) {
        arguments.erase(arguments.begin());
    }
    return JoinCommandLine(arguments);
}

} // namespace platform
