// The arguments main() hands over, kept for ProgramCommandLine and ProgramParameters.
#include <mutex>

#include "platform/process.h"
#include "programarguments_internal.h"

namespace platform {

namespace {

// Guards programArguments, since it may be set and read on different threads.
std::mutex argumentsMutex;
// Empty when none were handed over; SetProgramArguments with argc <= 0 or a null argv resets it.
std::optional<std::vector<std::string>> programArguments;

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
        // A null entry becomes an empty string, so the count stays argc.
        arguments.emplace_back(argv[i] ? argv[i] : "");
    }
    programArguments = std::move(arguments);
}

std::optional<std::vector<std::string>> GivenProgramArguments() {
    std::lock_guard lock(argumentsMutex);
    // Returns a copy taken under the lock.
    return programArguments;
}

} // namespace platform
