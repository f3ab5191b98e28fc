// Hands the package to the installer: its command line, the elevated start, the wait and the
// meaning of its exit code.
#include <memory>
#include <string>

#include "maincontroller_messages.h"
#include "platform/commandline.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "qvaux/kolvlibsystemos.h"
#include "qvaux/kolvlibsystemthreads.h"
#include "qvaux/qvlogger.h"
#include "qvaux/textutil.h"
#include "qvquarnsetup/brandinginformation.h"
#include "qvquarnsetup/maincontroller.h"
#include "runtime/messagecatalog.h"

namespace {

constexpr std::string_view kSource = "maincontroller";
constexpr std::string_view kInstallerFile = "msiexec.exe";
constexpr std::string_view kElevatingVerb = "runas";
constexpr std::string_view kUpdateProperties =
    "REINSTALL=ALL REINSTALLMODE=vomus IS_MINOR_UPGRADE=1 ";
constexpr std::string_view kRemovalProperty = "QVHUNINSTALL=1 ";

// The product's update folder starts the setup and goes on without waiting for the installer.
bool RunsFromUpdateFolder(const std::string& exePath) {
    const std::string tail = std::string(1, platform::kPathSeparator) + "U000.0" +
                             platform::kPathSeparator + "QuarnSetup" +
                             std::string(platform::kProgramFileSuffix);
    return textutil::EndsWithNoCase(exePath, tail);
}

} // namespace

bool MainController::InstallerExitMeansSuccess(std::uint32_t exitCode) {
    return exitCode == 0 || exitCode == 1602 || exitCode == 1641 || exitCode == 3010;
}

struct MainController::InstallerCall {
    std::string parameters;
    std::string packagePath; // named in the messages
    // A removal of another version: that version is installed first, then removed.
    bool upgradeFirst = false;
};

MainController::InstallerCall MainController::BuildInstallerCall() {
    InstallerCall call;
    call.parameters = "/i ";
    if (context_.uninstallMode == UninstallMode::eUninstallWithInstalledPackage) {
        call.packagePath = context_.installedLocalPackage;
        call.parameters +=
            platform::QuoteValue(call.packagePath) + " " + std::string(kRemovalProperty);
    } else {
        // The package that preparation placed and checked in full; choosing again here could
        // pick a file that was never checked, or undo the server's choice of version.
        call.packagePath = PackagePath(context_.presentPackage.location);
        call.parameters += platform::QuoteValue(call.packagePath) + " ";
        if (!context_.dataDirectory.empty() &&
            context_.lastInstalledSetupVersion != context_.presentPackage.version) {
            call.parameters += kUpdateProperties;
            call.upgradeFirst = context_.uninstallMode != UninstallMode::eUninstallNone;
        } else if (context_.uninstallMode != UninstallMode::eUninstallNone) {
            call.parameters += kRemovalProperty;
        }
        call.parameters +=
            "TAVINEINFO=" + platform::QuoteValue(ReadBrandingInformation(context_.exePath));
    }
    call.parameters +=
        " QUARNSETUPEXEPATH=" + platform::QuoteValue(context_.exePath) + " " + context_.commandLine;
    call.parameters = std::string(textutil::Trim(call.parameters));
    return call;
}

// After the preliminary update of a removal the removal itself follows, once per run.
bool MainController::RemovalFollowsUpdate(const InstallerCall& call, std::uint32_t exitCode) {
    if (!call.upgradeFirst || (exitCode != 0 && exitCode != 3010) || removalAfterUpdateStarted_) {
        return false;
    }
    removalAfterUpdateStarted_ = true;
    return true;
}

void MainController::RunMsiexec() {
    const InstallerCall call = BuildInstallerCall();
    if (call.upgradeFirst && removalAfterUpdateStarted_) {
        // The update ran, yet the installation still names another version: the package does not
        // record it, and another update would change nothing.
        QVLOG(QVLOG_WARNING, kSource,
              "The installation does not record its setup version after the update to " +
                  context_.presentPackage.version + "; the removal cannot follow.");
        ui_.ShowMessageBox(FormatCatalogText(SetupTexts::kRemovalAfterUpdateImpossible,
                                             {context_.presentPackage.version}),
                           MessageBoxFlags::kIconWarning);
        return;
    }
    // The parameters carry on what the user passed, a key among it.
    QVLOG(QVLOG_DEBUG2, kSource, "Msiexec parameters: " + QvLogMaskKeyParameter(call.parameters));
    const bool noWait =
        RunsFromUpdateFolder(context_.exePath) ||
        (context_.uninstallMode != UninstallMode::eUninstallNone && !call.upgradeFirst);

    for (;;) {
        // Also before a retry, which may come much later: the file is still the one checked.
        if (context_.uninstallMode != UninstallMode::eUninstallWithInstalledPackage &&
            CheckPresentPackage() != PackageCheck::eGood) {
            return;
        }
        context_.cancelRequested = 0;
        SetState(ControllerState::eStartingMsiExec);
        ui_.UpdateTextAndProgress(
            FormatCatalogText(SetupTexts::kStartingInstallation, {context_.presentPackage.version}),
            FormatCatalogText(SetupTexts::kInstallerStarting), UiInterface::ProgressMarquee);

        std::shared_ptr<platform::Process> process;
        std::string message;
        std::string detail;
        if (platform::ExecuteShellVerb(kElevatingVerb, kInstallerFile, call.parameters, {},
                                       &process)) {
            SetState(ControllerState::eMsiExecRunning);
            ui_.UpdateTextAndProgress({}, {}, UiInterface::ProgressHidden);
            if (noWait) {
                QVLOG(QVLOG_INFO, kSource, "Started from U000.0. Not waiting for msiexec result.");
                // The installer may still read the local package.
                context_.deleteLocalCopyAtEnd = false;
                return;
            }
            CKOLVLib::System::Threads::WaitForHandle(
                process, 0, CKOLVLib::System::Threads::MessageProcessing::PaintOnly);
            std::uint32_t exitCode = 0;
            if (!process->GetExitCode(&exitCode)) {
                exitCode = 0;
            }
            QVLOG(QVLOG_DEBUG2, kSource,
                  "Msiexec terminated with exit code " + std::to_string(exitCode));
            process.reset();
            if (InstallerExitMeansSuccess(exitCode)) {
                if (RemovalFollowsUpdate(call, exitCode)) {
                    DetermineInstalledMsi();
                    RunMsiexec();
                }
                return;
            }
            message = FormatCatalogText(SetupTexts::kInstallerExitCode, {exitCode});
            detail = message;
        } else {
            const platform::ErrorCode error = platform::GetLastError();
            message = SetupTexts::FailureText(SetupTexts::kInstallerStartFailed,
                                              CKOLVLib::System::Os::FormatErrorCode(error));
            detail = FormatCatalogText(SetupTexts::kInstallerStartFailed);
            ClearDetailAndProgress(UiInterface::ProgressHidden);
        }
        detail += std::string(SetupTexts::kParagraph) +
                  FormatCatalogText(SetupTexts::kRetryInstallerStart) +
                  std::string(SetupTexts::kParagraph) +
                  FormatCatalogText(SetupTexts::kUsedPackagePath) + "\n" + call.packagePath;
        if (ReportFailureAndWait(message, detail, ControllerState::eFailedToStartMsiExec) ==
            UserAction::eCancel) {
            return;
        }
    }
}
