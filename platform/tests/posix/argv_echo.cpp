// Test helper started by the process tests.
//
// Default: writes its working folder and its arguments (each ended by a NUL byte) to the file named
// by QUARN_ARGV_ECHO_OUTPUT, then acts on the options among its arguments: "--sleep-ms=N",
// "--signal=N" (raises it), "--exit=N" (exit code, default 0).
// "--shell-execute VERB FILE PARAMETERS": starts a program with platform::ExecuteShellVerb, waits
// for it and exits with its exit code (100 when it cannot be started).
// "--report-parameters": writes platform::ProgramParameters() to QUARN_ARGV_ECHO_OUTPUT.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "platform/handle.h"
#include "platform/process.h"

namespace {

int ShellExecute(int argc, char** argv) {
    if (argc != 5) {
        return 101;
    }
    std::shared_ptr<platform::Process> process;
    if (!platform::ExecuteShellVerb(argv[2], argv[3], argv[4], "", &process)) {
        return 100;
    }
    if (process->Wait(platform::kInfinite) != platform::WaitResult::Signaled) {
        return 102;
    }
    std::uint32_t code = 0;
    return process->GetExitCode(&code) ? static_cast<int>(code) : 103;
}

std::ofstream OpenOutput() {
    const char* path = std::getenv("QUARN_ARGV_ECHO_OUTPUT");
    return std::ofstream(path ? path : "/dev/null", std::ios::binary | std::ios::trunc);
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "--shell-execute") {
        return ShellExecute(argc, argv);
    }
    if (argc >= 2 && std::string_view(argv[1]) == "--report-parameters") {
        OpenOutput() << platform::ProgramParameters();
        return 0;
    }
    {
        std::ofstream out = OpenOutput();
        std::error_code ec;
        out << std::filesystem::current_path(ec).string() << '\0';
        for (int i = 0; i < argc; ++i) {
            out << argv[i] << '\0';
        }
    }
    int exitCode = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&](std::string_view prefix) { return std::atoi(argv[i] + prefix.size()); };
        if (arg.starts_with("--sleep-ms=")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(value("--sleep-ms=")));
        } else if (arg.starts_with("--signal=")) {
            std::raise(value("--signal="));
        } else if (arg.starts_with("--exit=")) {
            exitCode = value("--exit=");
        }
    }
    return exitCode;
}
