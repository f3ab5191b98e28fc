/*
 * Drives the setup on the worker thread. Run attaches the runtime, loads proxy settings, finds the
 * directories and then runs the install steps in order, closing the dialog on every path. SetState
 * redraws the dialog only on a real change. The failure helpers show the text, switch to the
 * failed state and block until the user decides, and WaitForDecision keeps waiting while the
 * cancel question is open.
 */
#include "qvquarnsetup/maincontroller.h"

#include <chrono>
#include <thread>

#include "maincontroller_messages.h"
#include "qvaux/qvlogger.h"
#include "runtime/messagecatalog.h"
#include "runtime/proxysettings.h"
#include "runtime/quarnruntime.h"
#include "runtime/qvrt.h"

namespace {

constexpr std::string_view kSource = "maincontroller";
// How often WaitForDecision looks whether the dialog's cancel question has been answered.
constexpr auto kDecisionPollInterval = std::chrono::milliseconds(250);

} // namespace

void MainController::Run() {
    // Every later step uses runtime_, and the steps after DetermineDirectories rely on the
    // directories it fills.
    if (AttachRuntime()) {
        // Without stored settings the requests go out directly, which is what the user gets.
        (void)LoadProxySettings(context_.proxy, 0);
        if (DetermineDirectories()) {
            DetermineInstalledMsi();
            UpdateExeInDataDir();
            PrepareAndInstall();
            if (context_.deleteLocalCopyAtEnd) {
                DeleteSetupFiles(PackageLocation::eLocationLocal);
            }
        }
    }
    // Also after an early failure: its message has been shown, and an empty dialog would only
    // wait for the user to close it.
    ui_.Close();
}

bool MainController::AttachRuntime() {
    runtime_ = GetRuntime();
    if (runtime_ == nullptr) {
        ui_.ShowMessageBox(FormatCatalogText(SetupTexts::kInitializationError) + " (Code 3.1)",
                           MessageBoxFlags::kIconError);
        return false;
    }
    return true;
}

void MainController::SetState(ControllerState state) {
    // An unchanged state neither logs nor redraws. ShowState is synchronous, so the controls match
    // the new state when SetState returns.
    const ControllerState old = context_.state.load();
    if (state == old) {
        return;
    }
    QVLOG(QVLOG_DEBUG2, kSource, "Changed state from " + Name(old) + " to " + Name(state));
    context_.state = state;
    ui_.ShowState();
}

UserAction MainController::WaitForDecision() {
    UserAction action = context_.userAction.load();
    // WaitForUserAction may return while the cancel question is still open, so this polls every
    // 250 ms until another action is stored.
    while (action == UserAction::eCancelQuestionOpen) {
        std::this_thread::sleep_for(kDecisionPollInterval);
        action = context_.userAction.load();
    }
    return action;
}

std::string MainController::GetLocationDirectory(PackageLocation location) const {
    switch (location) {
    case PackageLocation::eLocationLocal:
        return context_.localDirectory;
    case PackageLocation::eLocationDownload:
        return context_.downloadDirectory;
    // The data-directory location is the setup copy folder inside the data directory, not the data
    // directory itself.
    case PackageLocation::eLocationDataDir:
        return context_.setupCopyDirectory;
    case PackageLocation::eLocationExeDir:
        return context_.exeDirectory;
    case PackageLocation::eLocationNone:
        break;
    }
    return {};
}

UserAction MainController::ReportFailureAndWait(const std::string& message,
                                                const std::string& detail,
                                                ControllerState failedState) {
    ui_.ShowMessageBox(message, MessageBoxFlags::kIconWarning);
    return WaitAfterFailure(detail, failedState);
}

UserAction MainController::WaitAfterFailure(const std::string& detail,
                                            ControllerState failedState) {
    // The detail is shown with the bar hidden before the state changes, and the controls are then
    // set for the failure before the thread blocks.
    ui_.UpdateTextAndProgress(detail, {}, UiInterface::ProgressHidden);
    SetState(failedState);
    ui_.WaitForUserAction();
    return WaitForDecision();
}

void MainController::ClearDetailAndProgress(int progress) {
    // Leaves the first text as it is and clears the second.
    ui_.UpdateTextAndProgress(std::string(UiInterface::TextUnchanged), {}, progress);
}
