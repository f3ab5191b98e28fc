// Starting helper programs (the installer stand-in's archive tools, servers in tests) directly,
// with an argument list and never through a command interpreter.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"

namespace platform {

// Whether a started program outlives the thread that started it.
enum class ProgramLifetime {
    Independent,
    // Killed (SIGKILL) when the starting thread or its process ends, however it ends: a helper
    // whose work is useless without its starter never runs on alone.
    EndsWithStarter,
};

struct ProgramStart {
    // arguments[0] is the program; it is searched in PATH when it holds no separator.
    std::vector<std::string> arguments;
    // Working folder; empty: the caller's.
    std::string directory;
    // The program's standard output goes into this file (created or emptied, readable by its owner
    // only); empty: the caller's standard output. Not with ExitCodes::WindowsInstaller, whose
    // standard output carries the program's report (EINVAL).
    std::string outputFile;
    ExitCodes exitCodes = ExitCodes::Plain;
    ProgramLifetime lifetime = ProgramLifetime::Independent;
};

// Starts the program with the standard signal handling and no handles but the standard ones. A
// program that cannot be started fails the call with the error of the start.
[[nodiscard]] bool StartProgram(const ProgramStart& start, std::shared_ptr<Process>* process);

} // namespace platform
