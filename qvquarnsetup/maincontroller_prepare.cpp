// From the package on the computer to the package that is run: the sequence, the copies between
// the slots, the full check before the run, and the purge and restart after a bad package.
//
// The rule that holds it together: the installer is only ever handed the very file that passed the
// full check in this run. A package is checked in full before it is copied over another one, a copy
// that is to be run is checked itself, and a package that fails is purged and never chosen again.
#include <algorithm>
#include <string>

#include "maincontroller_messages.h"
#include "platform/file.h"
#include "qvaux/qvlogger.h"
#include "qvquarnsetup/maincontroller.h"
#include "runtime/messagecatalog.h"

namespace {

constexpr std::string_view kSource = "maincontroller";

} // namespace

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

// The current package is kept in the data directory, checked in full there; the installer is not
// started. Whatever keeps the package from getting there is reported as a failure.
bool MainController::FinishJustUpdateMsi() {
    PresentPackage& present = context_.presentPackage;
    if (present.location != PackageLocation::eLocationDataDir &&
        present.location != PackageLocation::eLocationNone) {
        if (CheckPresentPackage() != PackageCheck::eGood) {
            return false;
        }
        const PackageLocation from = present.location;
        const CopyOutcome copy = CopyPackage(from, PackageLocation::eLocationDataDir);
        if (copy.result != CopyResult::eCopied) {
            if (from == PackageLocation::eLocationLocal) {
                context_.deleteLocalCopyAtEnd = false;
            }
            ui_.ShowMessageBox(copy.message.empty() ? FormatCatalogText(SetupTexts::kMsiNotUpdated)
                                                    : SetupTexts::FailureText(
                                                          SetupTexts::kMsiNotUpdated, copy.message),
                               MessageBoxFlags::kIconError);
            return false;
        }
        present.location = PackageLocation::eLocationDataDir;
        present.validated = false;
    }
    if (CheckPresentPackage() != PackageCheck::eGood) {
        return false;
    }
    const std::string unchanged(UiInterface::TextUnchanged);
    ui_.UpdateTextAndProgress(unchanged, unchanged, 0);
    MsiFile kept;
    kept.SetPath(context_.setupCopyDirectory);
    ui_.ShowMessageBox(
        SetupTexts::WithPath(FormatCatalogText(SetupTexts::kMsiVersionIs, {present.version}) +
                                 std::string(SetupTexts::kParagraph) +
                                 FormatCatalogText(SetupTexts::kUpdateComplete),
                             kept.GetPackagePath()),
        MessageBoxFlags::kIconInformation);
    return true;
}

// A local package is also kept in the data directory; a package on a network or removable drive
// is run from a local copy. The package is checked in full before it is copied, so a damaged one
// never replaces a good one, and the slot that is run from afterwards is the present package's.
bool MainController::PlacePackageToRun() {
    PresentPackage& present = context_.presentPackage;
    const PackageLocation from = present.location;
    PackageLocation to = PackageLocation::eLocationNone;
    bool runFromCopy = false;
    if (from == PackageLocation::eLocationLocal) {
        if (context_.dataDirectory.empty()) {
            context_.deleteLocalCopyAtEnd = false;
            return true;
        }
        to = PackageLocation::eLocationDataDir;
        // Where the data directory is not on a fixed drive the local package stays the one run.
        runFromCopy = context_.dataDirOnFixedDrive;
    } else if (from == PackageLocation::eLocationDataDir && !context_.dataDirOnFixedDrive &&
               context_.uninstallMode != UninstallMode::eUninstallWithInstalledPackage) {
        to = PackageLocation::eLocationLocal;
        runFromCopy = true;
    } else {
        return true;
    }

    switch (CheckPresentPackage()) {
    case PackageCheck::eGood:
        break;
    case PackageCheck::eStopped:
        // The run ends with the package unchecked, not found bad: it stays.
        if (from == PackageLocation::eLocationLocal) {
            context_.deleteLocalCopyAtEnd = false;
        }
        return false;
    case PackageCheck::eBad:
        return false;
    }
    const CopyResult copied = CopyPackage(from, to).result;
    if (copied == CopyResult::eStopped) {
        if (from == PackageLocation::eLocationLocal) {
            context_.deleteLocalCopyAtEnd = false;
        }
        return false;
    }
    if (copied == CopyResult::eCopied && runFromCopy) {
        // The copy is what the installer gets, so the copy is what is checked before the run.
        present.location = to;
        present.validated = false;
    }
    return true;
}

bool MainController::CopySetupFile(PackageLocation from, PackageLocation to) {
    return CopyPackage(from, to).result != CopyResult::eStopped;
}

MainController::CopyOutcome MainController::CopyPackage(PackageLocation from, PackageLocation to) {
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
            return {CopyResult::eCopied, {}};
        }
        if (context_.cancelRequested != 0) {
            return {CopyResult::eStopped, {}};
        }
        // The data directory only keeps a copy; the run goes on without it.
        if (to == PackageLocation::eLocationDataDir) {
            return {CopyResult::eNotCopied, message};
        }
        ClearDetailAndProgress(0);
        const std::string detail = FormatCatalogText(SetupTexts::kSetupFileNotLoaded) +
                                   std::string(SetupTexts::kParagraph) + secondMessage;
        if (ReportFailureAndWait(SetupTexts::FailureText(SetupTexts::kSetupFileNotLoaded, message),
                                 detail, ControllerState::eFailedToPrepareFileToExecute) ==
            UserAction::eCancel) {
            return {CopyResult::eStopped, {}};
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

std::string MainController::PackagePath(PackageLocation location) const {
    MsiFile slot;
    slot.SetPath(GetLocationDirectory(location));
    return slot.GetPackagePath();
}

void MainController::RecordVerifiedPackage() {
    PresentPackage& present = context_.presentPackage;
    present.validated =
        platform::GetFileIdentity(PackagePath(present.location), &present.verifiedFile);
}

bool MainController::VerifiedPackageUnchanged() const {
    const PresentPackage& present = context_.presentPackage;
    platform::FileIdentity now;
    return present.validated && platform::GetFileIdentity(PackagePath(present.location), &now) &&
           now == present.verifiedFile;
}

bool MainController::IsRejected(const std::string& packagePath) const {
    platform::FileIdentity identity;
    return platform::GetFileIdentity(packagePath, &identity) &&
           std::find(rejectedPackages_.begin(), rejectedPackages_.end(), identity) !=
               rejectedPackages_.end();
}

MsiFileState MainController::ValidateSetupFile(PackageLocation location) {
    PresentPackage& present = context_.presentPackage;
    if (location == present.location && present.validated) {
        if (VerifiedPackageUnchanged()) {
            return MsiFileState::eGoodSignature;
        }
        QVLOG(QVLOG_WARNING, kSource,
              "The package " + PackagePath(location) +
                  " has changed since its check and is checked again.");
        present.validated = false;
    }
    MsiFile package;
    package.SetPath(GetLocationDirectory(location));
    package.CheckFile(CheckMode::eFull, &context_.cancelRequested);
    const MsiFileState state = package.GetState();
    if (state == MsiFileState::eGoodSignature && location == present.location) {
        RecordVerifiedPackage();
    } else if (state != MsiFileState::eGoodSignature && state != MsiFileState::eCancelledByUser) {
        // A file that failed is never chosen again in this run, even where it cannot be deleted.
        platform::FileIdentity identity;
        if (platform::GetFileIdentity(package.GetPackagePath(), &identity)) {
            rejectedPackages_.push_back(identity);
        }
    }
    return state;
}

bool MainController::ValidateBeforeRun() {
    // The installed product's cached package is used as it is.
    if (context_.uninstallMode == UninstallMode::eUninstallWithInstalledPackage) {
        return true;
    }
    return CheckPresentPackage() == PackageCheck::eGood;
}

MainController::PackageCheck MainController::CheckPresentPackage() {
    context_.cancelRequested = 0;
    PresentPackage& present = context_.presentPackage;
    if (present.validated && VerifiedPackageUnchanged()) {
        return PackageCheck::eGood;
    }
    SetState(ControllerState::eValidatingFileToExecute);
    ui_.UpdateTextAndProgress(FormatCatalogText(SetupTexts::kCheckingSetupFile),
                              FormatCatalogText(SetupTexts::kPresentSetupVersion) + ": " +
                                  present.version,
                              UiInterface::ProgressMarquee);
    const MsiFileState state = ValidateSetupFile(present.location);
    if (WaitForDecision() == UserAction::eCancel || state == MsiFileState::eCancelledByUser) {
        return PackageCheck::eStopped;
    }
    if (state == MsiFileState::eGoodSignature) {
        return PackageCheck::eGood;
    }
    PurgeAndRestart();
    return PackageCheck::eBad;
}

// A bad package is purged and the sequence starts again, once per slot; the inner run does
// whatever is still possible, so the one that found the bad package ends. Only the slot that failed
// is purged: a good package elsewhere is what the restart may still use.
void MainController::PurgeAndRestart() {
    PackageLocation failed = context_.presentPackage.location;
    bool* retried = &retriedAfterBadDataDir_;
    if (failed == PackageLocation::eLocationLocal) {
        retried = &retriedAfterBadLocal_;
    } else if (failed == PackageLocation::eLocationExeDir) {
        retried = &retriedAfterBadExeDir_;
    } else if (failed == PackageLocation::eLocationNone) {
        // No package at all: whatever lies in the data directory slot is of no use either.
        failed = PackageLocation::eLocationDataDir;
    }
    if (!*retried) {
        *retried = true;
        DeleteSetupFiles(failed);
        PrepareAndInstall();
        return;
    }
    ReportNoAuthenticPackage();
}

void MainController::ReportNoAuthenticPackage() {
    const std::string unchanged(UiInterface::TextUnchanged);
    ui_.UpdateTextAndProgress(unchanged, unchanged, 0);
    ui_.ShowMessageBox(FormatCatalogText(SetupTexts::kNoAuthenticSetupData) +
                           std::string(SetupTexts::kParagraph) +
                           FormatCatalogText(SetupTexts::kInstallationImpossible),
                       MessageBoxFlags::kIconError);
}

void MainController::DeleteSetupFiles(PackageLocation location) {
    MsiFile slot;
    slot.SetPath(GetLocationDirectory(location));
    slot.RemoveFiles();
}
