// Which package is current: the signature block at the end of the published package, read from
// the update server, and what follows when this program or this Windows version is too old.
#include <memory>
#include <string>

#include "maincontroller_messages.h"
#include "platform/process.h"
#include "qvaux/qvlogger.h"
#include "qvquarnsetup/endoffiledownloader.h"
#include "qvquarnsetup/maincontroller.h"
#include "qvquarnsetup/msisignaturedata.h"
#include "runtime/messagecatalog.h"

#ifndef QUARN_HOME_PAGE_URL
#error "QUARN_HOME_PAGE_URL comes from the build settings"
#endif

namespace {

constexpr std::string_view kSource = "maincontroller";
constexpr std::string_view kHomePage = QUARN_HOME_PAGE_URL;

// Shows a web page in the user's browser.
void OpenWebPage(const std::string& address) {
    // No process object is asked for, so nothing waits on the browser; a failure is only logged
    // and the caller goes on.
    if (!platform::ExecuteShellVerb("open", address, {}, {}, nullptr)) {
        QVLOG(QVLOG_WARNING, kSource, "Could not open " + address);
    }
}

} // namespace

// Each round clears the cancel flag before asking the server, so a cancel from an earlier round
// cannot end this one; the loop leaves on success, cancel, offline mode, an outdated program or
// any answer other than retry.
bool MainController::LookForUpdatedSetup() {
    for (;;) {
        context_.cancelRequested = 0;
        if (context_.offline) {
            // Without the server every known cached package may remove the product.
            if (context_.uninstallMode == UninstallMode::eUninstallRequested &&
                !context_.installedLocalPackage.empty()) {
                // A requested removal turns into one with the installed package only when such a
                // package is known; otherwise the mode stays as it was.
                context_.uninstallMode = UninstallMode::eUninstallWithInstalledPackage;
            }
            return GoOn();
        }
        SetState(ControllerState::eGettingOnlineVersionInfo);
        std::string detail;
        if (!context_.presentPackage.version.empty()) {
            detail = FormatCatalogText(SetupTexts::kPresentSetupVersion) + ": " +
                     context_.presentPackage.version;
        }
        ui_.UpdateTextAndProgress(FormatCatalogText(SetupTexts::kLookingForUpdate), detail,
                                  UiInterface::ProgressMarquee);

        std::string message;
        bool outdated = false;
        // A cancel also goes on through GoOn, so no failure message is shown for it.
        if (GetOnlineVersionInfo(message, outdated) || context_.cancelRequested != 0) {
            return GoOn();
        }
        ClearDetailAndProgress(0);
        std::string status;
        if (outdated) {
            // A removal goes on with what is on the computer.
            if (context_.uninstallMode != UninstallMode::eUninstallNone) {
                // Marking the run offline makes the later steps use the packages already on the
                // computer instead of the server.
                context_.offline = true;
                return GoOn();
            }
            if (ui_.ShowMessageBox(message,
                                   MessageBoxFlags::kYesNo | MessageBoxFlags::kIconQuestion) ==
                MessageBoxResult::kYes) {
                OpenWebPage(context_.onlineInfo.NewSetupUrl);
                // Returns false without GoOn once the page for the new setup has been opened.
                return false;
            }
            status = FormatCatalogText(SetupTexts::kOnlineCheckFailed) +
                     std::string(SetupTexts::kParagraph) +
                     FormatCatalogText(SetupTexts::kSetupOutdated) + " " +
                     FormatCatalogText(SetupTexts::kNewSetupAddressHint,
                                       {context_.onlineInfo.NewSetupUrl});
        } else {
            // Other failures show their message first, then wait for the user's decision below.
            ui_.ShowMessageBox(message, MessageBoxFlags::kIconWarning);
            status = FormatCatalogText(SetupTexts::kOnlineCheckFailed) +
                     std::string(SetupTexts::kParagraph) +
                     FormatCatalogText(SetupTexts::kCheckConnectionAndRetry);
        }
        if (WaitAfterFailure(status, ControllerState::eFailedToGetOnlineVersionInfo) !=
            UserAction::eRetry) {
            return GoOn();
        }
    }
}

bool MainController::GetOnlineVersionInfo(std::string& message, bool& outdated) {
    message.clear();
    outdated = false;
    const std::string url = context_.baseUrl + std::string(kPublishedPackageName);

    auto downloader = std::make_unique<EndOfFileDownloader>();
    downloader->SetCancelFlag(&context_.cancelRequested);
    bool succeeded = false;
    // Only the last kOnlineBlockBytes of the published package are fetched, which is where the
    // signature block sits.
    if (downloader->Download(url, kOnlineBlockBytes, context_.proxy)) {
        // The parser writes into context_.onlineInfo, and the outdated branch below reads
        // NewSetupUrl from it, so that field must already be filled when the unsupported-version
        // result comes back.
        MsiSignatureData parser(context_.onlineInfo);
        const std::vector<std::uint8_t>& data = downloader->GetData();
        const MsiSignatureData::Result result = parser.ParseAndVerify(data.data(), data.size());
        if (result == MsiSignatureData::Result::eSuccess) {
            context_.onlineRawBlock = parser.GetRawBlock();
            QVLOG(QVLOG_INFO, kSource,
                  "Version available for download: " + context_.onlineInfo.Version);
            succeeded = true;
        } else if (result == MsiSignatureData::Result::eUnsupportedVersionError) {
            message = FormatCatalogText(SetupTexts::kSetupOutdated) + " " +
                      FormatCatalogText(SetupTexts::kOpenNewSetupAddress) +
                      std::string(SetupTexts::kParagraph) + context_.onlineInfo.NewSetupUrl;
            outdated = true;
        } else {
            // The numeric parse result is appended so the message tells which check failed.
            message = FormatCatalogText(SetupTexts::kNoValidOnlineData) +
                      SetupTexts::CodeSuffix(static_cast<int>(result));
        }
    } else {
        message = downloader->GetMessage() + "\n\nURL:\n" + url;
    }

    // A request still running after a cancel may call back into the downloader.
    if (!downloader->IsFinished()) {
        downloader->SetCancelFlag(nullptr);
        // The downloader is handed over instead of being destroyed at the end of this function,
        // and it no longer sees the context's cancel flag.
        KeepPendingDownloader(std::move(downloader));
    }
    if (!succeeded) {
        // Every failure message, whichever branch built it, is wrapped with the failed step and
        // the "Reason:" heading.
        message = SetupTexts::FailureText(SetupTexts::kOnlineCheckFailed, message);
    }
    return succeeded;
}

void MainController::ReportBlacklistedWindows() {
    if (context_.cancelRequested != 0) {
        // After a cancel the refusal is not reported at all.
        return;
    }
    ClearDetailAndProgress(0);
    const std::string reason =
        FormatCatalogText(SetupTexts::kWindowsVersionRefused, {context_.onlineInfo.Version});
    if (ui_.ShowMessageBox(reason + std::string(SetupTexts::kParagraph) +
                               FormatCatalogText(SetupTexts::kOpenHomePage),
                           MessageBoxFlags::kYesNo | MessageBoxFlags::kIconWarning) ==
        MessageBoxResult::kYes) {
        // Answering yes opens the home page and returns without the failure wait.
        OpenWebPage(std::string(kHomePage));
        return;
    }
    // The only way on is to end the setup.
    WaitAfterFailure(FormatCatalogText(SetupTexts::kOnlineCheckFailed) +
                         std::string(SetupTexts::kParagraph) + reason,
                     ControllerState::eWindowsIsBlacklisted);
    // A retry answer cannot lead anywhere here, so the loop keeps waiting until the user cancels
    // or the cancel flag is set.
    while (WaitForDecision() != UserAction::eCancel && context_.cancelRequested == 0) {
        ui_.WaitForUserAction();
    }
}
