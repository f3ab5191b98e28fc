#include "quarnmsiexec/installer.h"

#include <cerrno>
#include <cstdio>
#include <random>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/posix/elevation.h"
#include "platform/posix/sandbox.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/programstart.h"
#include "platform/registry.h"
#include "platform/sysinfo.h"
#include "platform/time.h"
#include "quarnmsiexec/installjournal.h"
#include "quarnmsiexec/installlog.h"
#include "quarnmsiexec/msipackage.h"
#include "qvaux/kolvlibutilitiesfiles.h"

namespace quarnmsiexec {
namespace {

namespace Files = CKOLVLib::Utilities::Files;
using platform::registry::RootKey;
using platform::registry::View;

constexpr char kSep = platform::kPathSeparator;
// The release whose basis settings the product expects.
constexpr char kReleaseId[] = "55";

std::string LastErrorText() {
    return platform::ErrorMessage(platform::GetLastError());
}

std::string RandomHex(int digits) {
    std::random_device random;
    std::string text;
    while (static_cast<int>(text.size()) < digits) {
        char part[16];
        std::snprintf(part, sizeof(part), "%08x", static_cast<unsigned>(random()));
        text += part;
    }
    text.resize(static_cast<std::size_t>(digits));
    return text;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string ParentOf(const std::string& folder) {
    std::string path = folder;
    while (path.size() > 1 && path.back() == kSep) {
        path.pop_back();
    }
    return path.substr(0, path.rfind(kSep) + 1);
}

std::string ReadValue(RootKey root, View view, const std::string& key, const std::string& name) {
    platform::registry::Key opened;
    platform::registry::ValueType type = platform::registry::ValueType::None;
    std::vector<std::uint8_t> data;
    if (platform::registry::Key::Open(root, key, view, platform::registry::Access::Read, &opened) !=
            0 ||
        opened.QueryValue(name, &type, &data) != 0) {
        return {};
    }
    std::string text(data.begin(), data.end());
    return text.substr(0, text.find('\0'));
}

std::string NowText() {
    const platform::LocalTime now = platform::GetLocalTime();
    char text[32];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", now.year, now.month, now.day,
                  now.hour, now.minute, now.second);
    return text;
}

// The topmost folder of `folder` that does not exist yet; empty when it exists.
std::string FirstMissingFolder(const std::string& folder) {
    std::string missing;
    std::string path = Files::WithBackslash(folder);
    while (path.size() > 1 && platform::GetPathKind(path) == platform::PathKind::None) {
        missing = path;
        path = ParentOf(path);
    }
    return missing;
}

} // namespace

std::string RegistrationKey(const std::string& packedProductCode) {
    return "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-"
           "18\\Products\\" +
           packedProductCode + "\\InstallProperties";
}

Installer::Installer(InstallLog& log, const std::atomic<bool>& cancelled)
    : log_(log), cancelled_(cancelled) {}

int Installer::Run(const InstallRequest& request) {
    std::string windowsFolder;
    if (!platform::GetSpecialFolder(platform::kCsidlWindows, platform::CreateFolder::IfMissing,
                                    &windowsFolder)) {
        log_.Line("error: no system folder below " + platform::SandboxRoot());
        return kExitFatal;
    }
    cacheFolder_ = windowsFolder + "Installer" + kSep;
    if (!Files::CreateDirectoryPath(cacheFolder_)) {
        log_.Line("error: cannot create the package cache " + cacheFolder_ + ": " +
                  LastErrorText());
        return kExitFatal;
    }
    // One installation at a time, as the system's installer allows.
    platform::File lock;
    if (!lock.Open(cacheFolder_ + "quarn-msiexec.lock", platform::FileAccess::ReadWrite,
                   platform::FileShare::None, platform::FileDisposition::OpenAlways)) {
        if (platform::GetLastError() == EBUSY) {
            log_.Line("error: another installation is running");
            return kExitAlreadyRunning;
        }
        log_.Line("error: cannot lock the package cache: " + LastErrorText());
        return kExitFatal;
    }
    InstallJournal journal(cacheFolder_ + "quarn-msiexec.journal", log_);
    journal.RecoverUnfinished();

    workFolder_ = platform::TempFolder() + "quarn-msiexec-" +
                  std::to_string(platform::CurrentProcessId()) + "-" + RandomHex(8) + kSep;
    if (!platform::MakeDirectory(workFolder_)) {
        log_.Line("error: cannot create the work folder " + workFolder_ + ": " + LastErrorText());
        return kExitFatal;
    }
    const int code = RunLocked(request, journal);
    (void)RemoveTree(workFolder_);
    return code;
}

int Installer::RunLocked(const InstallRequest& request, InstallJournal& journal) {
    std::string packagePath = request.packagePath;
    if (packagePath.front() == '-') {
        packagePath = std::string(".") + kSep + packagePath; // never an option of the tools
    }
    MsiPackage package;
    std::string error;
    if (!package.Open(packagePath, workFolder_, &error)) {
        log_.Line("error: " + error);
        return kExitFatal;
    }
    const std::string packedCode = PackedProductCode(package.ProductCode());
    log_.Line("Package " + package.Path() + ": " + package.ProductName() + " " +
              package.ProductVersion() + ", product code " + package.ProductCode());
    const Installed installed = ReadInstalled(packedCode);
    if (installed.present) {
        log_.Line("Installed: version " + installed.version + " in " + installed.location);
    }
    const InstallMode mode = request.Mode();
    log_.Line(std::string("Requested: ") + Name(mode));
    const int code = mode == InstallMode::Remove ? Remove(package, installed, journal)
                                                 : Install(request, package, installed, journal);
    if (code != kExitSuccess) {
        return code;
    }
    if (!journal.Commit()) {
        return Failed(journal);
    }
    if (std::uint32_t user = 0; platform::ElevatedOnBehalfOf(&user)) {
        // The sandbox root is the user's folder: what the installer wrote there stays the user's,
        // so the user's setup process can read (and lock) the hives and files afterwards.
        // Only what lies below the sandbox root: a DATADIR elsewhere is never handed over.
        const std::string root = platform::SandboxRoot();
        for (const std::string& path :
             {root + "registry", cacheFolder_, log_.Path(), dataDirectory_}) {
            if (path.empty() || !StartsWith(path, root) || path.find("/../") != std::string::npos) {
                continue;
            }
            if (!platform::GiveToUser(path, user)) {
                log_.Line("warning: cannot hand " + path + " back to the user: " + LastErrorText());
            }
        }
    }
    log_.Line(std::string("Finished: ") + Name(mode) + " of " + package.ProductVersion());
    // REBOOT=Force asks for a restart, as a package that replaces files in use would.
    if (request.Property("REBOOT") == "Force" || request.Property("REBOOT") == "F") {
        log_.Line("A restart is required to complete the installation.");
        return kExitRestartRequired;
    }
    return kExitSuccess;
}

Installer::Installed Installer::ReadInstalled(const std::string& packedCode) const {
    Installed installed;
    const std::string key = RegistrationKey(packedCode);
    installed.version = ReadValue(RootKey::LocalMachine, View::Registry64, key, "DisplayVersion");
    installed.localPackage =
        ReadValue(RootKey::LocalMachine, View::Registry64, key, "LocalPackage");
    installed.location = ReadValue(RootKey::LocalMachine, View::Registry64, key, "InstallLocation");
    installed.present = !installed.version.empty();
    return installed;
}

int Installer::Failed(InstallJournal& journal) {
    const bool cancelled = Cancelled();
    log_.Line(cancelled ? "Cancelled: rolling back." : "Failed: rolling back.");
    journal.Rollback();
    log_.Line("The previous state is restored.");
    return cancelled ? kExitUserCancel : kExitFatal;
}

bool Installer::StageFiles(const MsiPackage& package, InstallJournal& journal,
                           std::string* staged) {
    std::string programFiles;
    if (!platform::GetSpecialFolder(platform::kCsidlProgramFiles, platform::CreateFolder::IfMissing,
                                    &programFiles)) {
        log_.Line("error: no program folder: " + LastErrorText());
        return false;
    }
    // Staged on the program folder's own volume, so the switch is a rename.
    const std::string stage = programFiles + ".quarn-msiexec-stage-" + RandomHex(8) + kSep;
    if (!journal.WillUseTemporary(stage)) {
        return false;
    }
    if (!platform::MakeDirectory(stage)) {
        log_.Line("error: cannot create " + stage + ": " + LastErrorText());
        return false;
    }
    std::string error;
    if (!package.Extract(stage, &error)) {
        log_.Line("error: " + error);
        return false;
    }
    *staged = stage + package.InstallFolder();
    if (platform::GetPathKind(*staged) != platform::PathKind::Directory &&
        !Files::CreateDirectoryPath(*staged)) {
        log_.Line("error: cannot create " + *staged + ": " + LastErrorText());
        return false;
    }
    log_.Line("Files unpacked into " + stage);
    return true;
}

bool Installer::CachePackage(const MsiPackage& package, InstallJournal& journal,
                             std::string* cached) {
    *cached = cacheFolder_ + RandomHex(8) + ".msi";
    if (!journal.WillCreate(*cached)) {
        return false;
    }
    platform::File file;
    if (!platform::CopyFileTo(package.Path(), *cached, platform::CopyMode::FailIfExists) ||
        !file.Open(*cached, platform::FileAccess::Write, platform::FileShare::Read,
                   platform::FileDisposition::OpenExisting) ||
        !file.Flush()) {
        log_.Line("error: cannot keep the package as " + *cached + ": " + LastErrorText());
        return false;
    }
    log_.Line("Package kept as " + *cached);
    return true;
}

bool Installer::PrepareDataDirectory(const std::string& dataDirectory, const MsiPackage& package,
                                     InstallJournal& journal) {
    const std::string basis = dataDirectory + "Basis" + kSep;
    // The setup keeps its persistent copy and the product's package in the release's update
    // folder.
    const std::string updateFolder = basis + "versionsupdate" + kSep + "setup" + kReleaseId + kSep;
    if (const std::string missing = FirstMissingFolder(updateFolder); !missing.empty()) {
        if (!journal.WillCreate(missing)) {
            return false;
        }
        if (!Files::CreateDirectoryPath(updateFolder)) {
            log_.Line("error: cannot create " + updateFolder + ": " + LastErrorText());
            return false;
        }
    }
    const std::string settings = basis + "qv32gl.ini";
    const std::string history = basis + "history.ini";
    if (!journal.WillChangeFile(settings) || !journal.WillChangeFile(history)) {
        return false;
    }
    if (!platform::WriteProfileValue("INSTALL", "ReleaseID", kReleaseId, settings) ||
        !platform::WriteProfileValue(platform::ComputerName(), std::string("SETUP") + kReleaseId,
                                     NowText(), history)) {
        log_.Line("error: cannot write the settings files in " + basis + ": " + LastErrorText());
        return false;
    }
    log_.Line("Data directory " + dataDirectory + " (basis settings of " +
              package.ProductVersion() + ")");
    return true;
}

bool Installer::SwitchProgramDirectory(const std::string& staged,
                                       const std::string& programDirectory,
                                       InstallJournal& journal) {
    if (!Files::CreateDirectoryPath(ParentOf(programDirectory))) {
        log_.Line("error: cannot create the folder of " + programDirectory + ": " +
                  LastErrorText());
        return false;
    }
    return (platform::GetPathKind(programDirectory) == platform::PathKind::None ||
            journal.MoveAside(programDirectory)) &&
           journal.MoveInto(staged, programDirectory);
}

// The package the installed version was kept as goes once the new one is recorded.
bool Installer::RetireCachedPackage(const std::string& previous, const std::string& cached,
                                    InstallJournal& journal) {
    if (previous.empty() || previous == cached || !StartsWith(previous, cacheFolder_) ||
        platform::GetPathKind(previous) == platform::PathKind::None) {
        return true;
    }
    return journal.MoveAside(previous);
}

// The product's settings first, the installer's registration last: the version recorded there is
// what tells the setup the installation is complete.
bool Installer::RecordInstallation(const MsiPackage& package, const std::string& programDirectory,
                                   const std::string& dataDirectory, const std::string& cached,
                                   InstallJournal& journal) {
    const std::string key = RegistrationKey(PackedProductCode(package.ProductCode()));
    const RootKey machine = RootKey::LocalMachine;
    return journal.SetString(machine, View::Default, kProductSettingsKey, "Pfad",
                             programDirectory) &&
           journal.SetString(machine, View::Default, kProductSettingsKey, "Daten", dataDirectory) &&
           journal.SetString(machine, View::Default, kProductSettingsKey, "SetupVersionString",
                             package.ProductVersion()) &&
           journal.SetString(machine, View::Registry64, key, "DisplayName",
                             package.ProductName()) &&
           journal.SetString(machine, View::Registry64, key, "InstallLocation", programDirectory) &&
           journal.SetString(machine, View::Registry64, key, "LocalPackage", cached) &&
           journal.SetString(machine, View::Registry64, key, "DisplayVersion",
                             package.ProductVersion());
}

int Installer::Install(const InstallRequest& request, const MsiPackage& package,
                       const Installed& installed, InstallJournal& journal) {
    const bool upgrade = request.Mode() == InstallMode::MinorUpgrade;
    if (installed.present && installed.version != package.ProductVersion() && !upgrade) {
        log_.Line("error: version " + installed.version +
                  " of this product is installed; a minor upgrade needs REINSTALL=ALL");
        return kExitFatal;
    }
    if (upgrade && !installed.present) {
        log_.Line("The product is not installed: installing it.");
    }
    std::string programFiles;
    if (!platform::GetSpecialFolder(platform::kCsidlProgramFiles, platform::CreateFolder::IfMissing,
                                    &programFiles)) {
        log_.Line("error: no program folder: " + LastErrorText());
        return kExitFatal;
    }
    const std::string programDirectory = programFiles + package.InstallFolder();

    std::string dataDirectory = request.Property("DATADIR");
    if (dataDirectory.empty()) {
        dataDirectory =
            ReadValue(RootKey::LocalMachine, View::Default, kProductSettingsKey, "Daten");
    }
    if (dataDirectory.empty()) {
        std::string common;
        if (!platform::GetSpecialFolder(platform::kCsidlCommonAppData,
                                        platform::CreateFolder::IfMissing, &common)) {
            log_.Line("error: no common application data folder: " + LastErrorText());
            return kExitFatal;
        }
        dataDirectory = common + "Velmora" + kSep + "Quarn" + kSep + "Daten";
    }
    if (dataDirectory.front() != kSep) {
        log_.Line("error: DATADIR must be an absolute path: " + dataDirectory);
        return kExitFatal;
    }
    dataDirectory = Files::WithBackslash(dataDirectory);
    dataDirectory_ = dataDirectory;

    std::string staged;
    std::string cached;
    const bool done =
        !Cancelled() && StageFiles(package, journal, &staged) && !Cancelled() &&
        CachePackage(package, journal, &cached) && !Cancelled() &&
        PrepareDataDirectory(dataDirectory, package, journal) && !Cancelled() &&
        SwitchProgramDirectory(staged, programDirectory, journal) &&
        RetireCachedPackage(installed.localPackage, cached, journal) &&
        RecordInstallation(package, programDirectory, dataDirectory, cached, journal) &&
        !Cancelled();
    if (!done) {
        return Failed(journal);
    }
    log_.Line("Installed into " + programDirectory);
    return kExitSuccess;
}

int Installer::Remove(const MsiPackage& package, const Installed& installed,
                      InstallJournal& journal) {
    if (!installed.present) {
        log_.Line("error: " + package.ProductName() + " is not installed; nothing to remove");
        return kExitFatal;
    }
    // The recorded location is only trusted inside the sandbox.
    const std::string root = platform::SandboxRoot();
    const std::string key = RegistrationKey(PackedProductCode(package.ProductCode()));
    auto moveAsideIfBelowRoot = [&](const std::string& path) {
        return path.empty() || !StartsWith(path, root) || path.find("/../") != std::string::npos ||
               platform::GetPathKind(path) == platform::PathKind::None || journal.MoveAside(path);
    };
    bool done = !Cancelled() && moveAsideIfBelowRoot(installed.location) &&
                moveAsideIfBelowRoot(installed.localPackage);
    for (const char* name : {"DisplayVersion", "LocalPackage", "InstallLocation", "DisplayName"}) {
        done = done && journal.DeleteValue(RootKey::LocalMachine, View::Registry64, key, name);
    }
    for (const char* name : {"SetupVersionString", "Daten", "Pfad"}) {
        done = done &&
               journal.DeleteValue(RootKey::LocalMachine, View::Default, kProductSettingsKey, name);
    }
    done = done && !Cancelled();
    if (!done) {
        return Failed(journal);
    }
    log_.Line("Removed " + package.ProductName() + " " + installed.version +
              " (its data directory is kept)");
    return kExitSuccess;
}

} // namespace quarnmsiexec
