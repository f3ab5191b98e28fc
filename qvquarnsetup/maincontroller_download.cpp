// Whether the current package has to be downloaded, and the download with its retry loop.
#include <string>

#include "maincontroller_messages.h"
#include "qvaux/qvlogger.h"
#include "qvquarnsetup/maincontroller.h"
#include "qvquarnsetup/msidownloadcontroller.h"
#include "runtime/messagecatalog.h"

bool MainController::DownloadMsiIfNeeded() {
    if (context_.uninstallMode == UninstallMode::eUninstallWithInstalledPackage ||
        WaitForDecision() == UserAction::eUsePresentSetup) {
        return true;
    }
    // The present package is the current one (also when neither is known).
    if (context_.presentPackage.packageId == context_.onlineInfo.PackageId) {
        return true;
    }
    if (WindowsVersionIsBlacklisted(context_.onlineInfo.WindowsBlacklist)) {
        // A removal, or an installation that has a package already, goes on with that package.
        if ((context_.justUpdateMsi || context_.presentPackage.packageId.empty()) &&
            context_.uninstallMode != UninstallMode::eUninstallRequested) {
            ReportBlacklistedWindows();
            return false;
        }
        return true;
    }

    context_.cancelRequested = 0;
    bool resumingByItself = false;
    while (!context_.offline) {
        if (!resumingByItself) {
            SetState(ControllerState::eDownloadingMsi);
            ui_.UpdateTextAndProgress(
                FormatCatalogText(SetupTexts::kDownloadingSetup, {context_.onlineInfo.Version}),
                FormatCatalogText(SetupTexts::kConnecting), UiInterface::ProgressMarquee);
        }
        MsiDownloadController download(*this, context_, ui_);
        if (download.Run() || context_.cancelRequested != 0) {
            break;
        }
        // A line that drops the connection now and then: the download carries on by itself, with
        // the progress shown as it was, as long as every attempt adds to the valid part of the
        // download file. That part only grows and is bounded by the package's length, so these
        // rounds end; the first attempt that adds nothing (the server is gone, refuses, or sends
        // nothing usable) asks the user, as every failure did before. The request engine has by
        // then tried a failed connection three times.
        resumingByItself = download.BroughtNewBytes();
        if (resumingByItself) {
            QVLOG_FN(QVLOG_INFO, "maincontroller", "MainController::DownloadMsiIfNeeded",
                     "Download interrupted, resuming automatically at byte " +
                         std::to_string(download.ValidBytes()));
            continue;
        }
        ClearDetailAndProgress(0);
        if (ReportFailureAndWait(download.MessageText(), download.DetailText(),
                                 ControllerState::eFailedToDownloadMsi) != UserAction::eRetry) {
            break;
        }
        context_.cancelRequested = 0;
    }
    return GoOn();
}
