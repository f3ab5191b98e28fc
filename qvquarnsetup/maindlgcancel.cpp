#include "qvquarnsetup/maindlgcancel.h"

#include "qvaux/textutil.h"
#include "qvquarnsetup/uiinterface.h"
#include "runtime/messagecatalog.h"

namespace maindlg {

namespace {

// Catalog texts of the cancel questions.
constexpr std::uint16_t kTextStopping = 9681;              // "Stopping operation..."
constexpr std::uint16_t kTextBePatient = 8588;             // "Please be patient..."
constexpr std::uint16_t kTextReallyExitSetup = 16889;      // "Really exit the Quarn setup?"
constexpr std::uint16_t kTextReallyCancelDownload = 16897; // "Do you really want to cancel..."
constexpr std::uint16_t kTextCheckFailed = 16890;          // "The setup could not check..."
constexpr std::uint16_t kTextDownloadFailed = 16899;       // "No updated version ... downloaded."
constexpr std::uint16_t kTextUsePresentInstall = 16891;    // "However you can use the present..."
constexpr std::uint16_t kTextContinueSetup = 16882;        // "Continue Setup\n%s will be installed"
constexpr std::uint16_t kTextExitSetup = 16892;            // "Exit Setup"
constexpr std::uint16_t kTextDownloadNotDone = 16893;      // "The download ... not been completed"
constexpr std::uint16_t kTextRecommendLatest = 16894;      // "We recommend using the latest..."
constexpr std::uint16_t kTextResumeDownload = 16895;       // "Resume Download (recommended)"
constexpr std::uint16_t kTextBeingDownloaded = 16896;      // "%s is being downloaded"
constexpr std::uint16_t kTextReallyExitUninstall = 17277; // "Really exit the Quarn deinstallation?"
constexpr std::uint16_t kTextUsePresentUninstall = 17278; // "However you can use the present..."
constexpr std::uint16_t kTextRecommendRecent = 17279;     // "We recommend using a more recent..."
constexpr std::uint16_t kTextContinueUninstall = 17280;   // "Continue Deinstallation\n..."
constexpr std::uint16_t kTextExitUninstall = 17281;       // "Exit Deinstallation"

// The questions name no icon (they are logged as plain information); the box shows the question
// mark that a Yes/No box without icon gets.
constexpr std::uint32_t kYesNoQuestion = MessageBoxFlags::kYesNo;

std::string Joined(std::initializer_list<std::uint16_t> ids) {
    std::string text;
    for (const std::uint16_t id : ids) {
        if (!text.empty()) {
            text += ' ';
        }
        text += LoadCatalogText(id);
    }
    return text;
}

bool CanUsePresentPackage(const SetupContext& context) {
    return !context.presentPackage.packageId.empty() && !context.justUpdateMsi;
}

TaskDialogButton ResumeDownloadButton(const SetupContext& context) {
    return {kButtonResumeDownload,
            LoadCatalogText(kTextResumeDownload) + "\n" +
                FormatCatalogText(kTextBeingDownloaded, {context.onlineInfo.Version})};
}

TaskDialogButton ContinueSetupButton(const SetupContext& context) {
    return {kButtonUsePresent,
            FormatCatalogText(kTextContinueSetup, {context.presentPackage.version})};
}

// The online check or the download failed, and a package is at hand.
UserAction AskUsePresentAfterFailure(const SetupContext& context, CancelQuestions& questions) {
    const bool checkFailed = context.state == ControllerState::eFailedToGetOnlineVersionInfo;
    TaskDialogRequest request;
    request.mainInstruction = LoadCatalogText(kTextReallyExitSetup);
    request.content =
        Joined({checkFailed ? kTextCheckFailed : kTextDownloadFailed, kTextUsePresentInstall});
    request.buttons = {ContinueSetupButton(context),
                       {kButtonExit, LoadCatalogText(kTextExitSetup)}};
    request.commonCancel = true;
    switch (questions.AskTaskDialog(request)) {
    case kButtonUsePresent:
        return UserAction::eUsePresentSetup;
    case kButtonExit:
        return UserAction::eCancel;
    default: // back to the failed state
        return UserAction::eRetry;
    }
}

// The download runs and a package to install is at hand.
UserAction AskStopDownloadForInstall(const SetupContext& context, CancelQuestions& questions) {
    TaskDialogRequest request;
    request.mainInstruction = LoadCatalogText(kTextReallyExitSetup);
    request.content = Joined({kTextDownloadNotDone, kTextUsePresentInstall, kTextRecommendLatest});
    request.buttons = {ResumeDownloadButton(context),
                       ContinueSetupButton(context),
                       {kButtonExit, LoadCatalogText(kTextExitSetup)}};
    request.commonCancel = false;
    switch (questions.AskTaskDialog(request)) {
    case kButtonResumeDownload:
        return UserAction::eRetry;
    case kButtonUsePresent:
        return UserAction::eUsePresentSetup;
    default:
        return UserAction::eCancel;
    }
}

// The download runs for an uninstallation, and the installed product left its package behind.
UserAction AskStopDownloadForUninstall(SetupContext& context, CancelQuestions& questions) {
    TaskDialogRequest request;
    request.mainInstruction = LoadCatalogText(kTextReallyExitUninstall);
    request.content =
        Joined({kTextDownloadNotDone, kTextUsePresentUninstall, kTextRecommendRecent});
    request.buttons = {ResumeDownloadButton(context),
                       {kButtonUsePresent, LoadCatalogText(kTextContinueUninstall)},
                       {kButtonExit, LoadCatalogText(kTextExitUninstall)}};
    request.commonCancel = false;
    switch (questions.AskTaskDialog(request)) {
    case kButtonResumeDownload:
        return UserAction::eRetry;
    case kButtonUsePresent:
        context.uninstallMode = UninstallMode::eUninstallWithInstalledPackage;
        return UserAction::eUsePresentSetup;
    default:
        return UserAction::eCancel;
    }
}

UserAction ConfirmCancelDownload(SetupContext& context, CancelQuestions& questions) {
    if (questions.AskMessageBox(LoadCatalogText(kTextReallyCancelDownload), kYesNoQuestion) !=
        MessageBoxResult::kYes) {
        return UserAction::eRetry;
    }
    if (context.uninstallMode != UninstallMode::eUninstallNone) {
        return context.installedLocalPackage.empty()
                   ? UserAction::eCancel
                   : AskStopDownloadForUninstall(context, questions);
    }
    return CanUsePresentPackage(context) ? AskStopDownloadForInstall(context, questions)
                                         : UserAction::eCancel;
}

} // namespace

bool StopsWhatRuns(UserAction action) {
    return action == UserAction::eCancel || action == UserAction::eUsePresentSetup;
}

std::string StoppingText() {
    return LoadCatalogText(kTextStopping);
}

std::string CancellationUnderWayText() {
    std::string text = LoadCatalogText(kTextStopping) + "\n\n" + LoadCatalogText(kTextBePatient);
    textutil::ReplaceAll(text, "...", ".");
    return text;
}

UserAction ConfirmCancel(SetupContext& context, CancelQuestions& questions) {
    if (context.cancelRequested != 0) {
        questions.AskMessageBox(CancellationUnderWayText(), MessageBoxFlags::kIconInformation);
        return UserAction::eCancel;
    }
    using enum ControllerState;
    switch (context.state.load()) {
    case eWorkingOnSomething:
    case ePreparingFileToExecute:
    case eValidatingFileToExecute:
    case eSavingMsiToDataDir:
        return questions.AskMessageBox(LoadCatalogText(kTextReallyExitSetup), kYesNoQuestion) ==
                       MessageBoxResult::kYes
                   ? UserAction::eCancel
                   : UserAction::eRetry;
    case eGettingOnlineVersionInfo:
    case eWindowsIsBlacklisted:
    case eFailedToPrepareFileToExecute:
    case eFailedToStartMsiExec:
        return UserAction::eCancel;
    case eFailedToGetOnlineVersionInfo:
    case eFailedToDownloadMsi:
        return CanUsePresentPackage(context) ? AskUsePresentAfterFailure(context, questions)
                                             : UserAction::eCancel;
    case eDownloadingMsi:
        return ConfirmCancelDownload(context, questions);
    case eRequestingLegalsConfirmation:
    case eFinishedLegalsConfirmation:
    case eStartingMsiExec:
    case eMsiExecRunning:
        return UserAction::eRetry;
    }
    // A state this dialog does not know: carry on.
    return UserAction::eRetry;
}

} // namespace maindlg
