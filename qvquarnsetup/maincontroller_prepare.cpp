// From the package on the computer to the package that is run: the sequence, the copies between
// the slots, the full check before the run, and the purge and restart after a bad package.
#include <string>

#include "maincontroller_messages.h"
#include "platform/file.h"
#include "qvquarnsetup/maincontroller.h"
#include "runtime/messagecatalog.h"

bool MainController::PrepareAndInstall() {
    if (!FindMostRecentCustomerMsi() || !ConfirmLegals() || !LookForUpdatedSetup()) {
        return false;
    }
    if (context_.uninstallMode == UninstallMode::eUninstallRequested &&
        IsCurrentUninstallMsiUsable()) {
        context_.uninstallMode = UninstallMode::eUninstallWithInstalledPackage;
    }
    if (!DownloadMsiIfNeeded()) {
        return false;
    }
    if (context_.justUpdateMsi) {
        return FinishJustUpdateMsi();
    }
    if (!PlacePackageToRun()) {
        return false;
    }
    if (ValidateBeforeRun()) {
        RunMsiexec();
    }
    return true;
}

// The package is kept in the data directory; the installer is not started.
bool MainController::FinishJustUpdateMsi() {
    if (context_.presentPackage.location == PackageLocation::eLocationLocal &&
        !CopySetupFile(PackageLocation::eLocationLocal, PackageLocation::eLocationDataDir)) {
        ui_.ShowMessageBox(FormatCatalogText(SetupTexts::kMsiNotUpdated),
                           MessageBoxFlags::kIconError);
        return false;
    }
    const std::string unchanged(UiInterface::TextUnchanged);
    ui_.UpdateTextAndProgress(unchanged, unchanged, 0);
    MsiFile kept;
    kept.SetPath(context_.setupCopyDirectory);
    ui_.ShowMessageBox(SetupTexts::WithPath(
                           FormatCatalogText(SetupTexts::kMsiVersionIs, {kept.GetInfo().Version}) +
                               std::string(SetupTexts::kParagraph) +
                               FormatCatalogText(SetupTexts::kUpdateComplete),
                           kept.GetPackagePath()),
                       MessageBoxFlags::kIconInformation);
    return true;
}

// A local package is also kept in the data directory; a package on a network or removable drive
// is run from a local copy.
bool MainController::PlacePackageToRun() {
    switch (context_.presentPackage.location) {
    case PackageLocation::eLocationLocal:
        if (context_.dataDirectory.empty()) {
            context_.deleteLocalCopyAtEnd = false;
        } else if (!CopySetupFile(PackageLocation::eLocationLocal,
                                  PackageLocation::eLocationDataDir)) {
            context_.deleteLocalCopyAtEnd = false;
            return false;
        }
        return true;
    case PackageLocation::eLocationDataDir:
        if (!context_.dataDirOnFixedDrive &&
            context_.uninstallMode != UninstallMode::eUninstallWithInstalledPackage) {
            return CopySetupFile(PackageLocation::eLocationDataDir,
                                 PackageLocation::eLocationLocal);
        }
        return true;
    default:
        return true;
    }
}

bool MainController::CopySetupFile(PackageLocation from, PackageLocation to) {
    for (;;) {
        context_.cancelRequested = 0;
        const std::string version = context_.onlineInfo.Version;
        if (to == PackageLocation::eLocationDataDir) {
            SetState(ControllerState::eSavingMsiToDataDir);
            ui_.UpdateTextAndProgress(FormatCatalogText(SetupTexts::kDownloadingSetup, {version}),
                                      FormatCatalogText(SetupTexts::kSavingToDataDirectory), 0);
        } else {
            SetState(ControllerState::ePreparingFileToExecute);
            ui_.UpdateTextAndProgress(
                FormatCatalogText(SetupTexts::kPreparingInstallation, {version}),
                FormatCatalogText(SetupTexts::kLoadingSetupFile), 0);
        }

        MsiFile source;
        source.SetPath(GetLocationDirectory(from));
        std::string message;
        std::string secondMessage;
        if (source.CopyFile(GetLocationDirectory(to), this, message, secondMessage,
                            &context_.cancelRequested)) {
            return true;
        }
        if (context_.cancelRequested != 0) {
            return false;
        }
        // The data directory only keeps a copy; the run goes on without it.
        if (to == PackageLocation::eLocationDataDir) {
            return true;
        }
        ClearDetailAndProgress(0);
        const std::string detail = FormatCatalogText(SetupTexts::kSetupFileNotLoaded) +
                                   std::string(SetupTexts::kParagraph) + secondMessage;
        if (ReportFailureAndWait(SetupTexts::FailureText(SetupTexts::kSetupFileNotLoaded, message),
                                 detail, ControllerState::eFailedToPrepareFileToExecute) ==
            UserAction::eCancel) {
            return false;
        }
    }
}

void MainController::OnProgress(std::uint32_t copied, std::uint32_t total) {
    const std::string unchanged(UiInterface::TextUnchanged);
    if (copied <= total && total != 0) {
        ui_.UpdateTextAndProgress(unchanged, unchanged, static_cast<int>(copied * 1000.0 / total));
    } else {
        ui_.UpdateTextAndProgress(unchanged, {}, 100);
    }
}

MsiFileState MainController::ValidateSetupFile(PackageLocation location) {
    PresentPackage& present = context_.presentPackage;
    if (location == present.location && present.validated) {
        return MsiFileState::eGoodSignature;
    }
    MsiFile package;
    package.SetPath(GetLocationDirectory(location));
    package.CheckFile(CheckMode::eFull, &context_.cancelRequested);
    const MsiFileState state = package.GetState();
    if (state == MsiFileState::eGoodSignature && location == present.location) {
        present.validated = true;
    }
    return state;
}

bool MainController::ValidateBeforeRun() {
    // The installed product's cached package is used as it is.
    if (context_.uninstallMode == UninstallMode::eUninstallWithInstalledPackage) {
        return true;
    }
    context_.cancelRequested = 0;
    PresentPackage& present = context_.presentPackage;
    if (present.validated) {
        return true;
    }
    SetState(ControllerState::eValidatingFileToExecute);
    ui_.UpdateTextAndProgress(FormatCatalogText(SetupTexts::kCheckingSetupFile),
                              FormatCatalogText(SetupTexts::kPresentSetupVersion) + ": " +
                                  present.version,
                              UiInterface::ProgressMarquee);
    const MsiFileState state = ValidateSetupFile(present.location);
    if (WaitForDecision() == UserAction::eCancel || state == MsiFileState::eCancelledByUser) {
        return false;
    }
    if (state == MsiFileState::eGoodSignature) {
        return true;
    }

    // A bad package is purged and the sequence starts again, once per kind of slot; the inner
    // run does whatever is still possible, so this one ends here.
    if (present.location == PackageLocation::eLocationLocal && !retriedAfterBadLocal_) {
        retriedAfterBadLocal_ = true;
        DeleteSetupFiles(PackageLocation::eLocationLocal);
        PrepareAndInstall();
        return false;
    }
    if (!retriedAfterBadDataDir_) {
        retriedAfterBadDataDir_ = true;
        DeleteSetupFiles(PackageLocation::eLocationDataDir);
        if (!context_.dataDirOnFixedDrive) {
            DeleteSetupFiles(PackageLocation::eLocationLocal);
        }
        PrepareAndInstall();
        return false;
    }
    const std::string unchanged(UiInterface::TextUnchanged);
    ui_.UpdateTextAndProgress(unchanged, unchanged, 0);
    ui_.ShowMessageBox(FormatCatalogText(SetupTexts::kNoAuthenticSetupData) +
                           std::string(SetupTexts::kParagraph) +
                           FormatCatalogText(SetupTexts::kInstallationImpossible),
                       MessageBoxFlags::kIconError);
    return false;
}

void MainController::DeleteSetupFiles(PackageLocation location) {
    MsiFile slot;
    slot.SetPath(GetLocationDirectory(location));
    if (slot.GetState() == MsiFileState::eInvalidPath) {
        return;
    }
    // What cannot be deleted now is found bad again on the next run.
    (void)platform::RemoveFile(slot.GetPackagePath());
    (void)platform::RemoveFile(slot.GetSignaturePath());
}
