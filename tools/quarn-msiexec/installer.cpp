/*
 * Carries out one installer request against the sandboxed registry and files in two phases, driven
 * through an InstallJournal. Run sets up the package cache below the system folder, holds a lock
 * file there for the whole run, clears work folders left by killed runs and makes its own.
 * RunInWorkFolder finishes any unfinished earlier run from the journal before RunLocked opens the
 * package and reads the current registration. Install or Remove only prepare hidden files and plan
 * the visible changes. RunLocked then commits, or rolls back on failure or cancel, and hands files
 * below the sandbox root back to the user.
 */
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
// A run's work folder in the temporary folder: the tools' output and a copy of a kept package.
constexpr char kWorkFolderPrefix[] = "quarn-msiexec-";

// Text of the platform's last error, so it describes a failed call only when used straight after
// it.
std::string LastErrorText() {
    return platform::ErrorMessage(platform::GetLastError());
}

// Each random_device draw adds eight hex digits and the text is cut to the requested length:
// RandomHex(8) takes one draw, while RandomHex(12) takes two and cuts 16 characters to 12.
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

// Drops trailing separators (never the last character), then keeps everything up to the last
// separator left: /a/b/ and /a/b give /a/, /a gives /, and a name with no separator gives an empty
// string.
std::string ParentOf(const std::string& folder) {
    std::string path = folder;
    while (path.size() > 1 && path.back() == kSep) {
        path.pop_back();
    }
    return path.substr(0, path.rfind(kSep) + 1);
}

// Empty when the key or value cannot be opened or read; the data is cut at the first NUL, so a
// terminated string comes back without its terminator. The value's type is not checked.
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

// Local time as YYYY-MM-DD hh:mm:ss, taken when PlanSettingsFiles plans the history entry.
std::string NowText() {
    const platform::LocalTime now = platform::GetLocalTime();
    char text[32];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", now.year, now.month, now.day,
                  now.hour, now.minute, now.second);
    return text;
}

// The topmost folder of `folder` that does not exist yet; empty when it exists.
std::string FirstMissingFolder(const std::string& folder) {
    // Walks up while the path is missing: with /r/a/ present, /r/a/b/c checks /r/a/b/c/ and then
    // /r/a/b/, and returns /r/a/b/. A one-character path ends the walk, so the root is never
    // returned.
    std::string missing;
    std::string path = Files::WithBackslash(folder);
    while (path.size() > 1 && platform::GetPathKind(path) == platform::PathKind::None) {
        missing = path;
        path = ParentOf(path);
    }
    return missing;
}

} // namespace

// ReadInstalled reads DisplayVersion, LocalPackage and InstallLocation below this key, PlanRecord
// writes them with DisplayName, and Remove deletes all four.
std::string RegistrationKey(const std::string& packedProductCode) {
    return "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-"
           "18\\Products\\" +
           packedProductCode + "\\InstallProperties";
}

// Only references are kept, so the log and the cancel flag must outlive the Installer.
Installer::Installer(InstallLog& log, const std::atomic<bool>& cancelled)
    : log_(log), cancelled_(cancelled) {}

int Installer::Run(const InstallRequest& request) {
    std::string windowsFolder;
    if (!platform::GetSpecialFolder(platform::kCsidlWindows, platform::CreateFolder::IfMissing,
                                    &windowsFolder)) {
        log_.Line("error: no system folder below " + platform::SandboxRoot());
        return kExitFatal;
    }
    // The package cache also holds the lock file and the journal, so every run finds both at the
    // same place.
    cacheFolder_ = windowsFolder + "Installer" + kSep;
    if (!Files::CreateDirectoryPath(cacheFolder_)) {
        log_.Line("error: cannot create the package cache " + cacheFolder_ + ": " +
                  LastErrorText());
        return kExitFatal;
    }
    // One installation at a time, as the system's installer allows.
    platform::File lock;
    // Opened with no sharing and held until Run returns; an open failing with EBUSY exits 1618,
    // and any other open failure is fatal.
    if (!lock.Open(cacheFolder_ + "quarn-msiexec.lock", platform::FileAccess::ReadWrite,
                   platform::FileShare::None, platform::FileDisposition::OpenAlways)) {
        if (platform::GetLastError() == EBUSY) {
            log_.Line("error: another installation is running");
            return kExitAlreadyRunning;
        }
        log_.Line("error: cannot lock the package cache: " + LastErrorText());
        return kExitFatal;
    }
    RemoveLeftoverWorkFolders();
    // Named by process id and eight random hex digits under the common prefix, so the next run's
    // RemoveLeftoverWorkFolders finds it if this run is killed.
    workFolder_ = platform::TempFolder() + kWorkFolderPrefix +
                  std::to_string(platform::CurrentProcessId()) + "-" + RandomHex(8) + kSep;
    if (!platform::MakeDirectory(workFolder_)) {
        log_.Line("error: cannot create the work folder " + workFolder_ + ": " + LastErrorText());
        return kExitFatal;
    }
    // The work folder goes whatever the result; a failure to remove it is ignored and left to a
    // later run's cleanup.
    const int code = RunInWorkFolder(request);
    (void)RemoveTree(workFolder_);
    return code;
}

// Under the lock no other run is alive: every work folder in the temporary folder is left over by
// a run that was killed.
void Installer::RemoveLeftoverWorkFolders() {
    const std::string temp = platform::TempFolder();
    std::vector<platform::DirectoryEntry> entries;
    // An unreadable temporary folder is skipped silently.
    if (!platform::ListDirectory(temp, std::string(kWorkFolderPrefix) + "*", &entries)) {
        return;
    }
    for (const auto& entry : entries) {
        // Entries of unknown kind and plain files are left alone; a folder that cannot be removed
        // only draws a warning.
        if (entry.infoKnown && entry.info.isDirectory) {
            log_.Line("Removing " + temp + entry.name + ", left by an earlier run");
            if (!RemoveTree(temp + entry.name)) {
                log_.Line("warning: cannot remove " + temp + entry.name + ": " + LastErrorText());
            }
        }
    }
}

int Installer::RunInWorkFolder(const InstallRequest& request) {
    std::string packagePath = request.packagePath;
    // front() relies on ParseCommandLine having refused an empty /i argument; a leading '-' gets
    // ./ in front so the msitools programs cannot take the path as an option.
    if (packagePath.front() == '-') {
        packagePath = std::string(".") + kSep + packagePath; // never an option of the tools
    }
    // The unfinished run that is finished first may retire a kept package, and it may be the one
    // the setup read from the registration before: read it from a copy of our own.
    std::string folder;
    std::string name;
    Files::SplitPath(packagePath, folder, name);
    // Only a package inside the cache folder is copied; any other path is read in place.
    if (!folder.empty() && platform::IsSameFile(folder, cacheFolder_)) {
        const std::string copy = workFolder_ + "package.msi";
        if (!platform::CopyFileTo(packagePath, copy, platform::CopyMode::FailIfExists)) {
            log_.Line("error: cannot read the package " + packagePath + ": " + LastErrorText());
            return kExitFatal;
        }
        packagePath = copy;
    }
    // The journal lives in the cache folder and is used only under the lock, so a killed run is
    // recovered before this run prepares anything.
    InstallJournal journal(cacheFolder_ + "quarn-msiexec.journal", log_);
    if (!journal.RecoverUnfinished()) {
        log_.Line("error: the earlier installation cannot be finished");
        return kExitFatal;
    }
    return RunLocked(request, packagePath, journal);
}

int Installer::RunLocked(const InstallRequest& request, const std::string& packagePath,
                         InstallJournal& journal) {
    MsiPackage package;
    std::string error;
    if (!package.Open(packagePath, workFolder_, &error)) {
        log_.Line("error: " + error);
        return kExitFatal;
    }
    // The packed form of the product code selects the registration key ReadInstalled reads.
    const std::string packedCode = PackedProductCode(package.ProductCode());
    log_.Line("Package " + request.packagePath + ": " + package.ProductName() + " " +
              package.ProductVersion() + ", product code " + package.ProductCode());
    const Installed installed = ReadInstalled(packedCode);
    if (installed.present) {
        log_.Line("Installed: version " + installed.version + " in " + installed.location);
    }
    const InstallMode mode = request.Mode();
    log_.Line(std::string("Requested: ") + Name(mode));
    // Install and Remove only prepare and plan, so nothing anyone reads has changed when they
    // return; a failure from them has already been logged, and rolled back once preparation began.
    const int code = mode == InstallMode::Remove ? Remove(package, installed, journal)
                                                 : Install(request, package, installed, journal);
    if (code != kExitSuccess) {
        return code;
    }
    // The last moment a cancel or a failure can still undo everything.
    if (Cancelled()) {
        return Failed(journal);
    }
    // NotCommitted is rolled back like any failure; Unfinished leaves the rest of the plan in the
    // journal for the next run's RecoverUnfinished and exits 1603.
    switch (journal.Commit()) {
    case CommitResult::NotCommitted:
        return Failed(journal);
    case CommitResult::Unfinished:
        log_.Line("Failed after the commit: the next installer run finishes the changes.");
        return kExitFatal;
    case CommitResult::Done:
        break;
    }
    // Runs only when elevated on behalf of a user. Each path is handed over only if it is
    // non-empty, starts with the sandbox root and holds no /../; dataDirectory_ is set only by
    // Install, so after a removal it is empty and skipped.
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
    // DisplayVersion alone decides presence. PlanRecord writes it after the other registration
    // values and Remove deletes it first, so a registration half written or half removed reads as
    // not installed.
    installed.present = !installed.version.empty();
    return installed;
}

int Installer::Failed(InstallJournal& journal) {
    // The cancel flag is read once, so the log line and the exit code agree: 1602 for a cancel,
    // 1603 otherwise.
    const bool cancelled = Cancelled();
    log_.Line(cancelled ? "Cancelled: rolling back." : "Failed: rolling back.");
    journal.Rollback();
    log_.Line("The previous state is restored.");
    return cancelled ? kExitUserCancel : kExitFatal;
}

// Creates the topmost missing folder of `folder` and everything below it, recorded so that a
// rollback removes them again.
bool Installer::CreateFolders(const std::string& folder, InstallJournal& journal) {
    // Only the topmost missing folder is recorded, because a rollback removes it with everything
    // inside. It is recorded before it is created, so a kill in between leaves nothing unrecorded.
    const std::string missing = FirstMissingFolder(folder);
    if (missing.empty()) {
        return true;
    }
    if (!journal.WillCreate(missing)) {
        return false;
    }
    if (!Files::CreateDirectoryPath(Files::WithBackslash(folder))) {
        log_.Line("error: cannot create " + folder + ": " + LastErrorText());
        return false;
    }
    return true;
}

bool Installer::StageFiles(const MsiPackage& package, const std::string& programFiles,
                           InstallJournal& journal, std::string* staged) {
    // Staged on the program folder's own volume, so the switch is a rename.
    const std::string stage = programFiles + ".quarn-msiexec-stage-" + RandomHex(8) + kSep;
    // Recorded as temporary: a rollback removes the stage, and after the commit it goes once the
    // plan has moved the staged program folder out of it.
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
    // The copy is reopened for writing and flushed, so a failure to get it written out is reported
    // here, before the commit records it.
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

// The setup keeps its persistent copy and the product's package in the release's update folder
// of the data directory.
bool Installer::PrepareDataDirectory(const std::string& dataDirectory, InstallJournal& journal) {
    // For the data directory /d/Daten/ this creates /d/Daten/Basis/versionsupdate/setup55/ and
    // every missing folder above it.
    return CreateFolders(dataDirectory + "Basis" + kSep + "versionsupdate" + kSep + "setup" +
                             kReleaseId + kSep,
                         journal);
}

// The product reads its release from the basis settings.
void Installer::PlanSettingsFiles(const std::string& dataDirectory, InstallJournal& journal) {
    const std::string basis = dataDirectory + "Basis" + kSep;
    // Only planned; the files change after the commit. history.ini gets a section named after the
    // computer, with the key SETUP55 holding the planning time.
    journal.PlanProfileString(basis + "qv32gl.ini", "INSTALL", "ReleaseID", kReleaseId);
    journal.PlanProfileString(basis + "history.ini", platform::ComputerName(),
                              std::string("SETUP") + kReleaseId, NowText());
}

// Where the previous program folder waits during the switch: /p/App/ gives
// /p/App.quarn-msiexec-previous.
std::string Installer::ProgramAside(const std::string& programDirectory) {
    std::string path = programDirectory;
    while (path.size() > 1 && path.back() == kSep) {
        path.pop_back();
    }
    return path + ".quarn-msiexec-previous";
}

// The product's settings first, the installer's registration next and the setup's version last:
// the version the setup reads is what tells it that the installation is complete.
void Installer::PlanRecord(const MsiPackage& package, const std::string& programDirectory,
                           const std::string& dataDirectory, const std::string& cached,
                           InstallJournal& journal) {
    const std::string key = RegistrationKey(PackedProductCode(package.ProductCode()));
    const RootKey machine = RootKey::LocalMachine;
    // The product's values use the default registry view and the installer's registration uses the
    // 64-bit view, the same views ReadInstalled and Install read back.
    journal.PlanSetString(machine, View::Default, kProductSettingsKey, "Pfad", programDirectory);
    journal.PlanSetString(machine, View::Default, kProductSettingsKey, "Daten", dataDirectory);
    journal.PlanSetString(machine, View::Registry64, key, "DisplayName", package.ProductName());
    journal.PlanSetString(machine, View::Registry64, key, "InstallLocation", programDirectory);
    journal.PlanSetString(machine, View::Registry64, key, "LocalPackage", cached);
    journal.PlanSetString(machine, View::Registry64, key, "DisplayVersion",
                          package.ProductVersion());
    journal.PlanSetString(machine, View::Default, kProductSettingsKey, "SetupVersionString",
                          package.ProductVersion());
}

int Installer::Install(const InstallRequest& request, const MsiPackage& package,
                       const Installed& installed, InstallJournal& journal) {
    const bool upgrade = request.Mode() == InstallMode::MinorUpgrade;
    // Reinstalling the same version needs nothing; a different installed version is refused unless
    // REINSTALL is set, and REINSTALL with nothing installed simply installs.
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

    // The data directory comes from DATADIR, else from the Daten value an earlier installation
    // recorded, else from a default below the common application data folder.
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
    // It must begin with the separator; it then gets a trailing one and is kept in dataDirectory_
    // for the hand-back after the commit.
    if (dataDirectory.front() != kSep) {
        log_.Line("error: DATADIR must be an absolute path: " + dataDirectory);
        return kExitFatal;
    }
    dataDirectory = Files::WithBackslash(dataDirectory);
    dataDirectory_ = dataDirectory;

    // Prepared where nobody looks yet; a failure or cancel up to the commit undoes it.
    std::string staged;
    std::string cached;
    // Stops at the first failed step, with the cancel flag checked between steps. The program
    // folder's parent is created so that the switch's renames have a place to land.
    const bool prepared = !Cancelled() && StageFiles(package, programFiles, journal, &staged) &&
                          !Cancelled() && CachePackage(package, journal, &cached) && !Cancelled() &&
                          PrepareDataDirectory(dataDirectory, journal) &&
                          CreateFolders(ParentOf(programDirectory), journal) && !Cancelled();
    if (!prepared) {
        return Failed(journal);
    }
    // From the commit on, in this order: the program folder, the settings files, the registry
    // values, and what is left over.
    journal.PlanRemove(ProgramAside(programDirectory));
    journal.PlanSwitch(staged, programDirectory, ProgramAside(programDirectory));
    PlanSettingsFiles(dataDirectory, journal);
    PlanRecord(package, programDirectory, dataDirectory, cached, journal);
    // The package the installed version was kept as goes once the new one is recorded.
    if (!installed.localPackage.empty() && installed.localPackage != cached &&
        StartsWith(installed.localPackage, cacheFolder_)) {
        journal.PlanRemove(installed.localPackage);
    }
    journal.PlanRemove(ProgramAside(programDirectory));
    log_.Line("Prepared the installation of " + package.ProductVersion() + " into " +
              programDirectory + " with the data directory " + dataDirectory);
    return kExitSuccess;
}

int Installer::Remove(const MsiPackage& package, const Installed& installed,
                      InstallJournal& journal) {
    // With no DisplayVersion recorded, removal fails with 1603 before anything is planned.
    if (!installed.present) {
        log_.Line("error: " + package.ProductName() + " is not installed; nothing to remove");
        return kExitFatal;
    }
    // The recorded location is only trusted inside the sandbox.
    const std::string root = platform::SandboxRoot();
    const auto belowRoot = [&root](const std::string& path) {
        return !path.empty() && StartsWith(path, root) && path.find("/../") == std::string::npos;
    };
    // The program folder is moved aside and later removed only when its recorded path lies below
    // the sandbox root without /../; otherwise only the registry values go.
    if (belowRoot(installed.location)) {
        journal.PlanRemove(ProgramAside(installed.location));
        journal.PlanRename(installed.location, ProgramAside(installed.location));
    }
    const std::string key = RegistrationKey(PackedProductCode(package.ProductCode()));
    // DisplayVersion is deleted first here, and SetupVersionString first among the product's
    // values, reversing the install order, so an interrupted removal no longer reads as installed.
    for (const char* name : {"DisplayVersion", "LocalPackage", "InstallLocation", "DisplayName"}) {
        journal.PlanDeleteValue(RootKey::LocalMachine, View::Registry64, key, name);
    }
    for (const char* name : {"SetupVersionString", "Daten", "Pfad"}) {
        journal.PlanDeleteValue(RootKey::LocalMachine, View::Default, kProductSettingsKey, name);
    }
    if (belowRoot(installed.location)) {
        journal.PlanRemove(ProgramAside(installed.location));
    }
    if (belowRoot(installed.localPackage)) {
        journal.PlanRemove(installed.localPackage);
    }
    log_.Line("Prepared the removal of " + package.ProductName() + " " + installed.version +
              " (its data directory is kept)");
    return kExitSuccess;
}

} // namespace quarnmsiexec
