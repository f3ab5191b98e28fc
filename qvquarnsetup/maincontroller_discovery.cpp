// Where the run stands: the program's own folder, the installation and its data directory, the
// local working folders, the installed product, and the best package already on the computer.
#include <string>
#include <vector>

#include "maincontroller_messages.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "qvaux/kolvlibsystemos.h"
#include "qvaux/kolvlibsystemregistry.h"
#include "qvaux/kolvlibutilitiesfiles.h"
#include "qvaux/qvlogger.h"
#include "qvaux/textutil.h"
#include "qvquarnsetup/maincontroller.h"
#include "runtime/messagecatalog.h"
#include "runtime/quarnruntime.h"

namespace {

constexpr std::string_view kSource = "maincontroller";
constexpr std::string_view kUnknownVersion = "unknown";
// Matches the width of kFileVersionFormat, so any real version compares greater as text.
constexpr std::string_view kNoFileVersion = "00000.00000.00000.00000";
// Zero-padding each part to five digits makes string comparison order versions numerically, for
// example "00002.00010" after "00002.00009".
constexpr std::string_view kFileVersionFormat = "%05d.%05d.%05d.%05d";

namespace Files = CKOLVLib::Utilities::Files;

std::string Folder(std::string_view name) {
    return std::string(name) + platform::kPathSeparator;
}

// The common application data folder, or the temporary folder when there is none; empty when
// neither can be had.
std::string LocalBaseFolder() {
    std::string folder =
        CKOLVLib::System::Os::GetSpecialFolderPath(platform::kCsidlCommonAppData, true);
    if (folder.empty()) {
        // The temporary folder gets a trailing backslash here, like the other paths built from
        // this base.
        folder = platform::TempFolder();
        Files::AppendBackslash(folder);
    }
    return folder;
}

// Components of a dotted version; empty components are dropped.
std::vector<std::string_view> VersionComponents(std::string_view version) {
    // Example: "1..2.3." gives {"1", "2", "3"}.
    std::vector<std::string_view> components;
    while (!version.empty()) {
        const std::size_t dot = version.find('.');
        const std::string_view component = version.substr(0, dot);
        if (!component.empty()) {
            components.push_back(component);
        }
        version = dot == std::string_view::npos ? std::string_view{} : version.substr(dot + 1);
    }
    return components;
}

// The leading decimal digits as an unsigned number; none give 0.
std::uint32_t LeadingNumber(std::string_view text) {
    // Stops at the first non-digit, so "12b" gives 12 and "b" gives 0.
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value;
}

} // namespace

bool MainController::DetermineDirectories() {
    context_.exePath = platform::ModulePath();
    std::string name;
    Files::SplitPath(context_.exePath, context_.exeDirectory, name);
    Files::AppendBackslash(context_.exeDirectory);
    // Without the program's folder the run stops with code 3.2.
    if (context_.exeDirectory.empty()) {
        ui_.ShowMessageBox(FormatCatalogText(SetupTexts::kInitializationError) + " (Code 3.2)",
                           MessageBoxFlags::kIconError);
        return false;
    }

    // A failed lookup counts as no installation, and the clear discards any partial result.
    if (!runtime_->TryGetBasisDirectory(context_.dataDirectory)) {
        context_.dataDirectory.clear();
    }
    if (!context_.dataDirectory.empty()) {
        QVLOG(QVLOG_INFO, kSource, "Quarn data directory found at: " + context_.dataDirectory);
        // Example: the data directory plus "versionsupdate\setup<release>\". Without an
        // installation setupCopyDirectory stays empty, and UpdateExeInDataDir then does nothing.
        context_.setupCopyDirectory = context_.dataDirectory + Folder("versionsupdate") +
                                      Folder("setup" + std::string(kReleaseNumber));
        // A setup copy on a fixed drive makes FindMostRecentCustomerMsi skip the local folder.
        if (platform::IsOnFixedDrive(context_.setupCopyDirectory)) {
            context_.dataDirOnFixedDrive = true;
            QVLOG(QVLOG_INFO, kSource, "Quarn data directory is on a local volume.");
        }
    } else {
        QVLOG(QVLOG_INFO, kSource, "No Quarn installation found.");
        // Without an installation Run deletes no local setup files at the end.
        context_.deleteLocalCopyAtEnd = false;
        // Updating only the installer package needs an installation, so the run stops here.
        if (context_.justUpdateMsi) {
            ui_.ShowMessageBox(FormatCatalogText(SetupTexts::kInstallationNotFound) + " " +
                                   FormatCatalogText(SetupTexts::kMsiNotUpdated),
                               MessageBoxFlags::kIconError);
            return false;
        }
    }

    context_.localDirectory = LocalBaseFolder();
    if (context_.localDirectory.empty()) {
        ui_.ShowMessageBox(FormatCatalogText(SetupTexts::kNoTempDirectory),
                           MessageBoxFlags::kIconError);
        return false;
    }
    // The local working folder sits under a fixed product path inside the base folder, and the
    // download folder sits inside it.
    context_.localDirectory +=
        Folder("Velmora") + Folder("Quarn") + Folder("SetupV" + std::string(kMajorVersion));
    context_.downloadDirectory = context_.localDirectory + Folder("Download");
    // The local folder is created first because the download folder lies within it.
    for (const std::string* directory : {&context_.localDirectory, &context_.downloadDirectory}) {
        if (!Files::CreateDirectoryPath(*directory)) {
            ui_.ShowMessageBox(FormatCatalogText(SetupTexts::kTempDirectoryNotPrepared) + " (" +
                                   *directory + ").",
                               MessageBoxFlags::kIconError);
            return false;
        }
    }

    QVLOG(QVLOG_DEBUG2, kSource, "Working with the following directories:");
    QVLOG(QVLOG_DEBUG2, kSource, "Exe=" + context_.exeDirectory);
    QVLOG(QVLOG_DEBUG2, kSource, "Download=" + context_.downloadDirectory);
    QVLOG(QVLOG_DEBUG2, kSource, "Local=" + context_.localDirectory);
    QVLOG(QVLOG_DEBUG2, kSource, "Quarn setup copy=" + context_.setupCopyDirectory);
    return true;
}

void MainController::DetermineInstalledMsi() {
    // The last installed setup version is read only with an installation. The registry values
    // below are read in every case, and IsCurrentUninstallMsiUsable treats empty values as
    // unusable.
    if (!context_.dataDirectory.empty()) {
        context_.lastInstalledSetupVersion =
            runtime_->ReadSettingString("SetupVersionString", kUnknownVersion);
        QVLOG(QVLOG_INFO, kSource, "Last installed MSI: " + context_.lastInstalledSetupVersion);
    }
    namespace Registry = CKOLVLib::System::Registry;
    context_.installedDisplayVersion = Registry::ReadString(
        platform::registry::RootKey::LocalMachine, kInstallerRegistrationKey, "DisplayVersion");
    context_.installedLocalPackage = Registry::ReadString(
        platform::registry::RootKey::LocalMachine, kInstallerRegistrationKey, "LocalPackage");
}

bool MainController::FindMostRecentCustomerMsi() {
    PresentPackage& present = context_.presentPackage;
    // Starts from an empty result, so a run that finds nothing leaves packageId empty.
    present = PresentPackage{};

    // Candidates are skipped when their size check fails or they were rejected earlier in this
    // run. A package with its signature still appended is accepted only where
    // externalSignatureOnly is false, and only after FinishInterruptedSplit succeeds.
    const auto consider = [&](PackageLocation location, bool externalSignatureOnly) {
        MsiFile candidate;
        candidate.SetPath(GetLocationDirectory(location));
        if (candidate.GetState() != MsiFileState::eGoodFileSize) {
            return;
        }
        if (IsRejected(candidate.GetPackagePath())) {
            QVLOG(QVLOG_INFO, kSource,
                  "Ignoring " + candidate.GetPackagePath() + ": it failed its check in this run.");
            return;
        }
        if (candidate.GetSignatureLocation() !=
                MsiSignatureFile::SignatureLocation::eExternalSignature &&
            (externalSignatureOnly || !FinishInterruptedSplit(candidate))) {
            return;
        }
        // Only a strictly newer package replaces one found earlier.
        if (present.location != PackageLocation::eLocationNone &&
            present.packageId >= candidate.GetInfo().PackageId) {
            return;
        }
        present.location = location;
        present.packageId = candidate.GetInfo().PackageId;
        present.version = candidate.GetInfo().Version;
    };
    // Order: local folder (unless the setup copy is on a fixed drive), then the setup copy, then
    // the program's folder.
    if (!context_.dataDirOnFixedDrive) {
        consider(PackageLocation::eLocationLocal, false);
    }
    consider(PackageLocation::eLocationDataDir, false);
    // A package beside the program counts only with its signature file beside it.
    consider(PackageLocation::eLocationExeDir, true);

    if (!present.packageId.empty()) {
        QVLOG(QVLOG_INFO, kSource,
              "Most recent MSI file is \"" + present.version + "\" located at " +
                  GetLocationDirectory(present.location));
    } else {
        QVLOG(QVLOG_INFO, kSource, "No valid MSI file found on computer or in Quarn installation.");
    }
    return GoOn();
}

// A package moved into its slot keeps its signature appended until it is split; a run that ended
// in between left it so. The installer must get the bare package, so the split is finished here,
// after the full check the appended signature allows.
bool MainController::FinishInterruptedSplit(MsiFile& candidate) {
    QVLOG(QVLOG_INFO, kSource,
          "The package " + candidate.GetPackagePath() +
              " still carries its signature; it is checked and split.");
    // A cancelled check neither rejects nor removes the package, so a later call considers it
    // again.
    candidate.CheckFile(CheckMode::eFull, &context_.cancelRequested);
    const MsiFileState state = candidate.GetState();
    if (state == MsiFileState::eCancelledByUser) {
        return false;
    }
    if (state != MsiFileState::eGoodSignature) {
        // The identity is read before the files are removed and lets IsRejected skip this package
        // for the rest of the run.
        platform::FileIdentity identity;
        if (platform::GetFileIdentity(candidate.GetPackagePath(), &identity)) {
            rejectedPackages_.push_back(identity);
        }
        candidate.RemoveFiles();
        return false;
    }
    if (!candidate.SeparateSignature()) {
        QVLOG(QVLOG_WARNING, kSource,
              "The signature of " + candidate.GetPackagePath() + " could not be split off.");
        return false;
    }
    // The quick check confirms that the split left a package of good size with a separate
    // signature. Only then is the candidate usable.
    candidate.CheckFile(CheckMode::eQuick);
    return candidate.GetState() == MsiFileState::eGoodFileSize &&
           candidate.GetSignatureLocation() ==
               MsiSignatureFile::SignatureLocation::eExternalSignature;
}

bool MainController::IsCurrentUninstallMsiUsable() {
    if (context_.installedDisplayVersion.empty() || context_.installedLocalPackage.empty()) {
        return false;
    }
    const std::vector<std::string_view> installed =
        VersionComponents(context_.installedDisplayVersion);
    const std::vector<std::string_view> required =
        VersionComponents(context_.onlineInfo.MinUninstallVersion);
    // An installed version with fewer components is refused, and extra installed components are
    // ignored.
    if (installed.size() < required.size()) {
        return false;
    }
    // Every component must reach the required one; a greater one does not settle the comparison.
    for (std::size_t i = 0; i < required.size(); ++i) {
        // Each component is compared on its own. "5.2.10" against "5.1.3" passes, but "6.0"
        // against "5.1" fails on 0 < 1.
        if (LeadingNumber(installed[i]) < LeadingNumber(required[i])) {
            QVLOG(QVLOG_INFO, kSource,
                  "Local MSI (version " + context_.installedDisplayVersion +
                      ") is unacceptable for safe deinstallation. Required version: " +
                      context_.onlineInfo.MinUninstallVersion);
            return false;
        }
    }
    QVLOG(QVLOG_INFO, kSource,
          "Local MSI (version " + context_.installedDisplayVersion +
              ") can be used for deinstallation.");
    // Success also selects removal with the installed package.
    context_.uninstallMode = UninstallMode::eUninstallWithInstalledPackage;
    return true;
}

void MainController::UpdateExeInDataDir() {
    // Does nothing without an installation, or when the program already runs from the setup copy
    // folder (compared without case).
    if (context_.setupCopyDirectory.empty() ||
        textutil::EqualsNoCase(context_.setupCopyDirectory, context_.exeDirectory)) {
        return;
    }
    std::string ownVersion;
    if (!Files::GetFileVersionText(context_.exePath, ownVersion, kFileVersionFormat)) {
        return;
    }
    const std::string target = context_.setupCopyDirectory + std::string(kPersistentCopyName);
    std::string targetVersion;
    if (!Files::GetFileVersionText(target, targetVersion, kFileVersionFormat)) {
        // A missing or unreadable target counts as the lowest version, so it is replaced.
        targetVersion = kNoFileVersion;
    }
    // Only a strictly newer own version is copied. A failed copy is logged and the run goes on.
    if (targetVersion >= ownVersion) {
        return;
    }
    std::string error;
    if (!Files::CopyFile(context_.exePath, target, platform::CopyMode::ReplaceExisting, &error)) {
        QVLOG(QVLOG_WARNING, kSource, "Could not update persistent QuarnSetup.exe. " + error);
    }
}
