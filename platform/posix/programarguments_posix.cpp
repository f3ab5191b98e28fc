// This process: its id, and the arguments it was started with as one Windows command line.
#include "platform/process.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include <unistd.h>

#include "platform/commandline.h"

namespace platform {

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

} // namespace platform
