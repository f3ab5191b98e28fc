#include "standinfixture.h"

#include <memory>
#include <vector>

#include "platform/file.h"
#include "platform/handle.h"
#include "platform/process.h"
#include "quarnmsiexec/installer.h"
#include "qvaux/kolvlibsystemregistry.h"
#include "qvaux/kolvlibutilitiesfiles.h"
#include "testsupport/files.h"

namespace quarnmsiexec::testing {
namespace {

namespace Files = CKOLVLib::Utilities::Files;
using platform::registry::RootKey;

// This is the folder below the root where the kept package lies; Comparable masks the name of any
// .msi file under it.
constexpr char kCacheFolder[] = "Windows/Installer/";
// This is the key in history.ini whose time stamp Comparable cuts off.
constexpr char kHistoryKey[] = "SETUP55=";

std::string ReadWhole(const std::string& path) {
    return Files::ReadTextFile(path, 0, Files::Terminator::None);
}

// A package by the demo version it is, so a difference reads as a version, not as bytes.
std::string PackageName(const std::string& content) {
    // Each call reads both demo packages again and compares whole contents. Any other package is
    // described by its size alone, e.g. "package (12345 bytes)".
    for (const char* version : {kOld, kNew}) {
        if (content == ReadWhole(DemoPackage(version))) {
            return std::string("package ") + version;
        }
    }
    return "package (" + std::to_string(content.size()) + " bytes)";
}

bool IsPackage(const std::string& content) {
    // rfind at position 0 only tests whether the content starts with these four bytes. Files that
    // do are summarised by PackageName instead of being stored whole.
    return content.rfind("\xD0\xCF\x11\xE0", 0) == 0;
}

// Recurses depth first. A folder that cannot be listed is skipped silently, so a missing root
// gives an empty state. Folders become keys ending in '/' with empty content, so an empty folder
// still differs from no folder.
void CollectFiles(const std::string& root, const std::string& relative, State* state) {
    std::vector<platform::DirectoryEntry> entries;
    if (!platform::ListDirectory(root + relative, "*", &entries)) {
        return;
    }
    for (const auto& entry : entries) {
        const std::string path = relative + entry.name;
        // Temp and registry are excluded only at the top level, because path carries the relative
        // prefix. A lock file is skipped at any depth, because the check compares entry.name.
        if (path == "Temp" || path == "registry" || entry.name == "quarn-msiexec.lock") {
            continue;
        }
        if (entry.info.isDirectory) {
            (*state)[path + "/"] = "";
            CollectFiles(root, path + "/", state);
        } else {
            const std::string content = ReadWhole(root + path);
            (*state)[path] = IsPackage(content) ? PackageName(content) : content;
        }
    }
}

std::string TrimmedLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

} // namespace

std::string DemoPackage(const std::string& version) {
    return std::string(QUARN_DEMO_DIR) + version + "/quarn.msi";
}

State Snapshot(const std::string& root) {
    State state;
    CollectFiles(root, "", &state);
    // All seven registry names are always inserted as keys, whatever ReadString returns, so a
    // value that appears or vanishes shows up as a changed entry rather than a missing key.
    for (const char* name : {"DisplayVersion", "LocalPackage", "InstallLocation", "DisplayName"}) {
        state[std::string("reg:") + name] =
            CKOLVLib::System::Registry::ReadString(RootKey::LocalMachine, kRegistration, name);
    }
    for (const char* name : {"Pfad", "Daten", "SetupVersionString"}) {
        state[std::string("reg:") + name] = CKOLVLib::System::Registry::ReadString(
            RootKey::LocalMachine, kProductSettingsKey, name);
    }
    return state;
}

State Comparable(const State& state) {
    // Three rewrites are tried in order for each entry. A path under Windows/Installer/ ending in
    // .msi becomes Windows/Installer/<kept>.msi. A non-empty LocalPackage value becomes
    // "<kept>.msi". In a file ending in history.ini, everything from the first "SETUP55=" on
    // becomes "SETUP55=<time>\n", dropping any later lines. Two kept packages collapse into one
    // key, and the later one in map order wins.
    State comparable;
    for (const auto& [name, text] : state) {
        std::string path = name;
        std::string content = text;
        if (path.rfind(kCacheFolder, 0) == 0 && path.size() > 4 &&
            path.compare(path.size() - 4, 4, ".msi") == 0) {
            path = std::string(kCacheFolder) + "<kept>.msi";
        } else if (path == "reg:LocalPackage" && !content.empty()) {
            content = "<kept>.msi";
        } else if (const std::size_t at = content.find(kHistoryKey);
                   path.ends_with("history.ini") && at != std::string::npos) {
            content = content.substr(0, at) + kHistoryKey + "<time>\n";
        }
        comparable[path] = content;
    }
    return comparable;
}

SetupView ReadSetupView(const std::string& root) {
    SetupView view;
    view.setupVersion = CKOLVLib::System::Registry::ReadString(
        RootKey::LocalMachine, kProductSettingsKey, "SetupVersionString");
    view.displayVersion = CKOLVLib::System::Registry::ReadString(RootKey::LocalMachine,
                                                                 kRegistration, "DisplayVersion");
    view.localPackage = CKOLVLib::System::Registry::ReadString(RootKey::LocalMachine, kRegistration,
                                                               "LocalPackage");
    // An empty LocalPackage leaves keptPackage empty, which Describe prints as "none". A named
    // file that is absent gives "missing".
    if (!view.localPackage.empty()) {
        view.keptPackage = testsupport::PathExists(view.localPackage)
                               ? PackageName(ReadWhole(view.localPackage))
                               : "missing";
    }
    // version.txt is read from the fixed product folder below root and trimmed of line ends.
    const std::string version = root + "Program Files/Velmora/Quarn/version.txt";
    view.programVersion =
        testsupport::PathExists(version) ? TrimmedLine(ReadWhole(version)) : "missing";
    return view;
}

std::string Describe(const SetupView& view) {
    return "SetupVersionString " + view.setupVersion + ", DisplayVersion " + view.displayVersion +
           ", LocalPackage " + (view.keptPackage.empty() ? "none" : view.keptPackage) +
           ", program folder " + view.programVersion;
}

StandInTest::StandInTest()
    : installer_("QUARN_MSIEXEC", std::string(QUARN_MSIEXEC_PROGRAM)),
      elevate_("QUARN_ELEVATE", std::string()), fail_("QUARN_MSIEXEC_FAIL_AT", std::nullopt),
      kill_("QUARN_MSIEXEC_KILL_AT", std::nullopt),
      interrupt_("QUARN_MSIEXEC_INTERRUPT_AT", std::nullopt) {}

int StandInTest::Run(const std::string& parameters) {
    std::shared_ptr<platform::Process> process;
    if (!platform::ExecuteShellVerb("runas", "msiexec.exe", parameters, "", &process)) {
        return -1;
    }
    std::uint32_t code = 0;
    // Waits with no time limit. Failing to start, a wait that ends other than Signaled, or an
    // unreadable exit code gives -1; otherwise the code is returned as int, for comparison with
    // values such as kKilled.
    if (process->Wait(platform::kInfinite) != platform::WaitResult::Signaled ||
        !process->GetExitCode(&code)) {
        return -1;
    }
    return static_cast<int>(code);
}

std::string StandInTest::InstallLine(const std::string& version) {
    // This is the first-install line of the command-line tests, with an empty TAVINEINFO and a
    // setup path that contains a blank and is therefore quoted.
    return "/i \"" + DemoPackage(version) +
           "\" TAVINEINFO=\"\" QUARNSETUPEXEPATH=\"/opt/Quarn Setup/QuarnSetup\"";
}

std::string StandInTest::UpgradeLine(const std::string& version) {
    // This is the minor-upgrade line; its IS_MINOR_UPGRADE=1 is what gives MinorUpgrade mode in
    // the command-line tests.
    return "/i \"" + DemoPackage(version) +
           "\" REINSTALL=ALL REINSTALLMODE=vomus IS_MINOR_UPGRADE=1 TAVINEINFO=\"B\" "
           "QUARNSETUPEXEPATH=\"/opt/QuarnSetup\"";
}

std::string StandInTest::RemovalLine(const std::string& cachedPackage) {
    // The package path is taken as given, so a test can pass the cached copy that LocalPackage
    // names.
    return "/i \"" + cachedPackage + "\" QVHUNINSTALL=1 QUARNSETUPEXEPATH=\"/opt/Q\"";
}

std::string StandInTest::SetupLine(const SetupView& view, const std::string& version) {
    return view.setupVersion != version ? UpgradeLine(version) : InstallLine(version);
}

std::string StandInTest::Value(const char* name) {
    // Reads a value of the product's registration below the local machine root; Setting reads the
    // product settings key instead.
    return CKOLVLib::System::Registry::ReadString(RootKey::LocalMachine, kRegistration, name);
}

std::string StandInTest::Setting(const char* name) {
    return CKOLVLib::System::Registry::ReadString(RootKey::LocalMachine, kProductSettingsKey, name);
}

std::string StandInTest::ProgramFile(const char* name) const {
    // The result lies in the same product folder whose version.txt ReadSetupView reads.
    return sandbox_ / (std::string("root/Program Files/Velmora/Quarn/") + name);
}

std::string StandInTest::Log() const {
    // The log lies in the root's Temp folder, which Snapshot leaves out.
    return ReadWhole(Root() + "Temp/quarn-msiexec.log");
}

std::vector<std::string> StandInTest::WorkFolders() const {
    std::vector<std::string> folders;
    for (const std::string& name : testsupport::FolderNames(Root() + "Temp")) {
        // Only names beginning with "quarn-msiexec-" count, so other entries in Temp are ignored.
        if (name.rfind("quarn-msiexec-", 0) == 0) {
            folders.push_back(name);
        }
    }
    return folders;
}

} // namespace quarnmsiexec::testing
