// Test helper started by the process tests.
//
// Default: writes its working folder and its arguments (each ended by a NUL byte) to the file named
// by QUARN_ARGV_ECHO_OUTPUT, then acts on the options among its arguments: "--sleep-ms=N",
// "--signal=N" (raises it), "--exit=N" (exit code, default 0), "--report-start" and
// "--report-exit=N" (the installer's reports), "--stdout-bytes=N" (writes N bytes to its standard
// output).
// "--shell-execute VERB FILE PARAMETERS": starts a program with platform::ExecuteShellVerb, waits
// for it and exits with its exit code (100 when it cannot be started).
// "--report-parameters": writes platform::ProgramParameters() to QUARN_ARGV_ECHO_OUTPUT.
// "--start-child PIDFILE independent|ends-with-starter": starts a copy of itself that sleeps for a
// minute, with that lifetime, writes the copy's process id to PIDFILE and sleeps for a minute.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "platform/handle.h"
#include "platform/process.h"
#include "platform/programstart.h"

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

int StartChild(int argc, char** argv) {
    if (argc != 4) {
        return 101;
    }
    platform::ProgramStart start;
    start.arguments = {argv[0], "--sleep-ms=60000"};
    start.lifetime = std::string_view(argv[3]) == "ends-with-starter"
                         ? platform::ProgramLifetime::EndsWithStarter
                         : platform::ProgramLifetime::Independent;
    std::shared_ptr<platform::Process> child;
    if (!platform::StartProgram(start, &child)) {
        return 100;
    }
    const std::string pidFile = argv[2];
    std::ofstream(pidFile + ".new") << child->Id();
    std::filesystem::rename(pidFile + ".new", pidFile);
    std::this_thread::sleep_for(std::chrono::minutes(1));
    return 0;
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
    if (argc >= 2 && std::string_view(argv[1]) == "--start-child") {
        return StartChild(argc, argv);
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
        } else if (arg == "--report-start") {
            platform::ReportInstallerStarted();
        } else if (arg.starts_with("--report-exit=")) {
            platform::ReportInstallerExitCode(static_cast<std::uint32_t>(value("--report-exit=")));
        } else if (arg.starts_with("--stdout-bytes=")) {
            std::cout << std::string(static_cast<std::size_t>(value("--stdout-bytes=")), 'x')
                      << std::endl;
        }
    }
    return exitCode;
}
