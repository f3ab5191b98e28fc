// quarn-msiexec: the installer stand-in the setup program starts as "msiexec.exe". It takes the
// command line the setup writes (/i "package" NAME=value ...), reads the package with msitools,
// installs, upgrades or removes the product below the sandbox root and answers with the
// installer's exit codes, reported whole to the setup.

#include <atomic>
#include <csignal>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "platform/process.h"
#include "quarnmsiexec/commandline.h"
#include "quarnmsiexec/installer.h"
#include "quarnmsiexec/installlog.h"
#include "qvaux/qvlogger.h"
#include "qvaux/readattribute.h"

namespace {

std::atomic<bool> g_cancelled{false};

extern "C" void OnCancel(int) {
    g_cancelled.store(true);
}

// The system keeps 8 bits of an exit code: the whole code goes to the setup through the report.
int Exit(quarnmsiexec::InstallLog& log, int code) {
    log.Line("Exit code " + std::to_string(code));
    platform::ReportInstallerExitCode(static_cast<std::uint32_t>(code));
    return code;
}

} // namespace

int main(int argc, char** argv) {
    // First of all: the setup's elevated start returns once it knows the installer runs.
    platform::ReportInstallerStarted();
    platform::SetProgramArguments(argc, argv);
    // Interrupting the installer is the user's cancel: it rolls back and reports it.
    std::signal(SIGINT, OnCancel);
    std::signal(SIGTERM, OnCancel);
    std::signal(SIGHUP, OnCancel);

    quarnmsiexec::InstallLog log(platform::TempFolder() + "quarn-msiexec.log");
    // What the setup passes on from its own command line may hold a key.
    const std::string parameters = platform::ProgramParameters();
    log.Hide(ReadAttribute(parameters, "/KEY:", ""));
    log.Line("Command line: " + QvLogMaskKeyParameter(parameters));
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    quarnmsiexec::InstallRequest request;
    std::string error;
    if (!quarnmsiexec::ParseCommandLine(arguments, &request, &error)) {
        log.Line("error: " + error);
        return Exit(log, quarnmsiexec::kExitBadCommandLine);
    }
    quarnmsiexec::Installer installer(log, g_cancelled);
    return Exit(log, installer.Run(request));
}
