// The installer stand-in run as the setup program runs it (the "msiexec.exe" of the process start),
// on the real demo packages, in a sandbox root.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/handle.h"
#include "platform/process.h"
#include "quarnmsiexec/installer.h"
#include "qvaux/kolvlibsystemregistry.h"
#include "qvaux/kolvlibutilitiesfiles.h"
#include "runtime/quarnruntime.h"
#include "testsupport/testsupport.h"

namespace quarnmsiexec {
namespace {

namespace Files = CKOLVLib::Utilities::Files;
using platform::registry::RootKey;

constexpr char kOld[] = "4.0.55.1";
constexpr char kNew[] = "4.0.55.2";
constexpr char kRegistration[] =
    "SOFTWARE\\WOW6464Node\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\"
    "Products\\EB5707385D92BE943A61CDBB18CE693C\\InstallProperties";
constexpr int kKilled = 128 + 9;

std::string DemoPackage(const std::string& version) {
    return std::string(QUARN_DEMO_DIR) + version + "/quarn.msi";
}

// Everything below the root that an installation consists of: files by content (the installer's
// own log, work folders and lock aside) and the registry values the setup and the product read.
using State = std::map<std::string, std::string>;

void CollectFiles(const std::string& root, const std::string& relative, State* state) {
    std::vector<platform::DirectoryEntry> entries;
    if (!platform::ListDirectory(root + relative, "*", &entries)) {
        return;
    }
    for (const auto& entry : entries) {
        const std::string path = relative + entry.name;
        if (path == "Temp" || path == "registry" || entry.name == "quarn-msiexec.lock") {
            continue;
        }
        if (entry.info.isDirectory) {
            (*state)[path + "/"] = "";
            CollectFiles(root, path + "/", state);
        } else {
            (*state)[path] = Files::ReadTextFile(root + path, 0, Files::Terminator::None);
        }
    }
}

State Snapshot(const std::string& root) {
    State state;
    CollectFiles(root, "", &state);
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

class QuarnMsiexecE2E : public ::testing::Test {
protected:
    QuarnMsiexecE2E()
        : installer_("QUARN_MSIEXEC", std::string(QUARN_MSIEXEC_PROGRAM)),
          elevate_("QUARN_ELEVATE", std::string()), fail_("QUARN_MSIEXEC_FAIL_AT", std::nullopt),
          kill_("QUARN_MSIEXEC_KILL_AT", std::nullopt) {}

    // Starts the installer the way the setup program does and waits for its exit code.
    static int Run(const std::string& parameters) {
        std::shared_ptr<platform::Process> process;
        if (!platform::ExecuteShellVerb("runas", "msiexec.exe", parameters, "", &process)) {
            return -1;
        }
        std::uint32_t code = 0;
        if (process->Wait(platform::kInfinite) != platform::WaitResult::Signaled ||
            !process->GetExitCode(&code)) {
            return -1;
        }
        return static_cast<int>(code);
    }
    // The platform reads the installer's exit code back whole.
    static int Code(int windowsCode) { return windowsCode; }

    static std::string InstallLine(const std::string& version) {
        return "/i \"" + DemoPackage(version) +
               "\" TAVINEINFO=\"\" QUARNSETUPEXEPATH=\"/opt/Quarn Setup/QuarnSetup\"";
    }
    static std::string UpgradeLine(const std::string& version) {
        return "/i \"" + DemoPackage(version) +
               "\" REINSTALL=ALL REINSTALLMODE=vomus IS_MINOR_UPGRADE=1 TAVINEINFO=\"B\" "
               "QUARNSETUPEXEPATH=\"/opt/QuarnSetup\"";
    }
    static std::string RemovalLine() {
        return "/i \"" + Value("LocalPackage") + "\" QVHUNINSTALL=1 QUARNSETUPEXEPATH=\"/opt/Q\"";
    }
    static std::string Value(const char* name) {
        return CKOLVLib::System::Registry::ReadString(RootKey::LocalMachine, kRegistration, name);
    }
    static std::string Setting(const char* name) {
        return CKOLVLib::System::Registry::ReadString(RootKey::LocalMachine, kProductSettingsKey,
                                                      name);
    }
    std::string ProgramFile(const char* name) const {
        return sandbox_ / (std::string("root/Program Files/Velmora/Quarn/") + name);
    }

    testsupport::Sandbox sandbox_;
    testsupport::ScopedEnv installer_;
    testsupport::ScopedEnv elevate_;
    testsupport::ScopedEnv fail_;
    testsupport::ScopedEnv kill_;
};

TEST_F(QuarnMsiexecE2E, InstallRecordsWhatTheSetupReads) {
    ASSERT_EQ(Run(InstallLine(kOld) + " DATADIR=\"" + (sandbox_ / "root/Meine Daten") + "\""),
              Code(kExitSuccess));

    EXPECT_EQ(testsupport::ReadFileOrFail(ProgramFile("version.txt")), std::string(kOld) + "\n");
    EXPECT_EQ(Files::GetPathKind(ProgramFile("Programm/qvautomat.ini")), Files::kPathIsFile);
    EXPECT_EQ(Value("DisplayVersion"), kOld);
    const std::string cached = Value("LocalPackage");
    EXPECT_EQ(cached.rfind(sandbox_ / "root/Windows/Installer/", 0), 0u) << cached;
    EXPECT_EQ(testsupport::ReadFileOrFail(cached), testsupport::ReadFileOrFail(DemoPackage(kOld)));
    EXPECT_EQ(Setting("Pfad"), sandbox_ / "root/Program Files/Velmora/Quarn/");
    EXPECT_EQ(Setting("Daten"), sandbox_ / "root/Meine Daten/");
    EXPECT_EQ(Setting("SetupVersionString"), kOld);
    const std::string basis = sandbox_ / "root/Meine Daten/Basis/";
    EXPECT_NE(testsupport::ReadFileOrFail(basis + "qv32gl.ini").find("ReleaseID=55"),
              std::string::npos);
    EXPECT_NE(testsupport::ReadFileOrFail(basis + "history.ini").find("SETUP55="),
              std::string::npos);
    EXPECT_EQ(Files::GetPathKind(basis + "versionsupdate/setup55"), Files::kPathIsDirectory);
    EXPECT_NE(testsupport::ReadFileOrFail(sandbox_ / "root/Temp/quarn-msiexec.log")
                  .find("Finished: install of 4.0.55.1"),
              std::string::npos);

    // An upgrade that names no data directory keeps the one the product has.
    ASSERT_EQ(Run(UpgradeLine(kNew)), Code(kExitSuccess));
    EXPECT_EQ(Setting("Daten"), sandbox_ / "root/Meine Daten/");
    EXPECT_EQ(Setting("SetupVersionString"), kNew);
}

// The product runtime - what the setup asks whether the product is installed - finds the
// installation, and no longer finds it after the removal.
TEST_F(QuarnMsiexecE2E, TheProductRuntimeFindsTheInstallation) {
    constexpr std::uint32_t kCurrentKey = 8;
    ASSERT_EQ(Run(InstallLine(kOld)), Code(kExitSuccess));
    {
        QuarnRuntime runtime(kCurrentKey);
        ASSERT_TRUE(runtime.Initialize());
        EXPECT_EQ(runtime.GetInstallationSource(), kCurrentKey);
        EXPECT_EQ(runtime.GetReleaseNumber(), 55);
        std::string basis;
        ASSERT_TRUE(runtime.TryGetBasisDirectory(basis));
        EXPECT_EQ(basis, Setting("Daten") + "Basis/");
    }
    ASSERT_EQ(Run(RemovalLine()), Code(kExitSuccess));
    QuarnRuntime runtime(kCurrentKey);
    ASSERT_TRUE(runtime.Initialize());
    std::string basis;
    EXPECT_FALSE(runtime.TryGetBasisDirectory(basis));
}

TEST_F(QuarnMsiexecE2E, OneInstallationAtATime) {
    ASSERT_EQ(Run(InstallLine(kOld)), Code(kExitSuccess));
    const State before = Snapshot(sandbox_.Root() + "root/");
    platform::File lock;
    ASSERT_TRUE(lock.Open(sandbox_ / "root/Windows/Installer/quarn-msiexec.lock",
                          platform::FileAccess::ReadWrite, platform::FileShare::None,
                          platform::FileDisposition::OpenExisting));
    EXPECT_EQ(Run(UpgradeLine(kNew)), Code(kExitAlreadyRunning));
    EXPECT_EQ(Snapshot(sandbox_.Root() + "root/"), before);
    lock.Close();
    EXPECT_EQ(Run(UpgradeLine(kNew)), Code(kExitSuccess));
}

TEST_F(QuarnMsiexecE2E, MinorUpgradeReplacesFilesAndCachedPackage) {
    ASSERT_EQ(Run(InstallLine(kOld)), Code(kExitSuccess));
    const std::string oldCached = Value("LocalPackage");

    // Without the upgrade properties another version is refused and nothing changes.
    const State before = Snapshot(sandbox_.Root() + "root/");
    EXPECT_EQ(Run(InstallLine(kNew)), Code(kExitFatal));
    EXPECT_EQ(Snapshot(sandbox_.Root() + "root/"), before);

    ASSERT_EQ(Run(UpgradeLine(kNew)), Code(kExitSuccess));
    EXPECT_EQ(testsupport::ReadFileOrFail(ProgramFile("version.txt")), std::string(kNew) + "\n");
    EXPECT_EQ(Value("DisplayVersion"), kNew);
    EXPECT_EQ(Setting("SetupVersionString"), kNew);
    EXPECT_NE(Value("LocalPackage"), oldCached);
    EXPECT_EQ(Files::GetPathKind(oldCached), Files::kPathMissing);
    // Nothing of the switch is left behind.
    std::vector<platform::DirectoryEntry> entries;
    ASSERT_TRUE(platform::ListDirectory(sandbox_ / "root/Program Files", "*", &entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "Velmora");
    ASSERT_TRUE(platform::ListDirectory(sandbox_ / "root/Windows/Installer", "*", &entries));
    EXPECT_EQ(entries.size(), 2u); // the package and the lock
}

TEST_F(QuarnMsiexecE2E, RemovalWithTheCachedPackageKeepsTheData) {
    ASSERT_EQ(Run(InstallLine(kOld)), Code(kExitSuccess));
    const std::string daten = Setting("Daten");
    ASSERT_EQ(Run(RemovalLine()), Code(kExitSuccess));

    EXPECT_EQ(Files::GetPathKind(ProgramFile("version.txt")), Files::kPathMissing);
    for (const char* name : {"DisplayVersion", "LocalPackage"}) {
        EXPECT_EQ(Value(name), "") << name;
    }
    for (const char* name : {"Pfad", "Daten", "SetupVersionString"}) {
        EXPECT_EQ(Setting(name), "") << name;
    }
    EXPECT_EQ(Files::GetPathKind(daten + "Basis/qv32gl.ini"), Files::kPathIsFile);
    // A second removal has nothing to remove.
    EXPECT_EQ(Run("/i \"" + DemoPackage(kOld) + "\" QVHUNINSTALL=1"), Code(kExitFatal));
}

TEST_F(QuarnMsiexecE2E, RefusesWhatIsNotAPackage) {
    ASSERT_EQ(Run(InstallLine(kOld)), Code(kExitSuccess));
    const State before = Snapshot(sandbox_.Root() + "root/");
    const std::string text = sandbox_ / "not-a-package.msi";
    testsupport::WriteFileOrFail(text, "MZ this is no installer package");
    const struct {
        const char* label;
        std::string parameters;
        int code;
    } cases[] = {
        {"text file", "/i \"" + text + "\"", kExitFatal},
        {"missing file", "/i \"" + (sandbox_ / "missing.msi") + "\"", kExitFatal},
        {"no /i", "\"" + DemoPackage(kOld) + "\"", kExitBadCommandLine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Run(c.parameters), Code(c.code));
        EXPECT_EQ(Snapshot(sandbox_.Root() + "root/"), before);
    }
}

// Every step of an upgrade that fails - or is killed and followed by another run - leaves the
// installed version exactly as it was.
TEST_F(QuarnMsiexecE2E, FailureOrKillAtAnyStepLeavesThePreviousInstallation) {
    ASSERT_EQ(Run(InstallLine(kOld)), Code(kExitSuccess));
    const State before = Snapshot(sandbox_.Root() + "root/");
    const std::string notAPackage = sandbox_ / "junk.msi";
    testsupport::WriteFileOrFail(notAPackage, "junk");

    int steps = 0;
    for (int step = 1; step < 64; ++step) {
        SCOPED_TRACE("journal write " + std::to_string(step));
        {
            testsupport::ScopedEnv fail("QUARN_MSIEXEC_FAIL_AT", std::to_string(step));
            const int code = Run(UpgradeLine(kNew));
            ASSERT_NE(code, Code(kExitSuccess)) << "the commit point was never reached";
            EXPECT_EQ(code, Code(kExitFatal));
            EXPECT_EQ(Snapshot(sandbox_.Root() + "root/"), before);
        }
        {
            testsupport::ScopedEnv kill("QUARN_MSIEXEC_KILL_AT", std::to_string(step));
            EXPECT_EQ(Run(UpgradeLine(kNew)), kKilled);
        }
        // The next run, whatever it is asked, first undoes the unfinished one.
        EXPECT_EQ(Run("/i \"" + notAPackage + "\""), Code(kExitFatal));
        const State after = Snapshot(sandbox_.Root() + "root/");
        if (after.at("reg:DisplayVersion") == kNew) {
            // Killed after the commit point: the upgrade is complete, nothing else is left.
            EXPECT_EQ(testsupport::ReadFileOrFail(ProgramFile("version.txt")),
                      std::string(kNew) + "\n");
            EXPECT_EQ(Files::GetPathKind(sandbox_ / "root/Windows/Installer/quarn-msiexec.journal"),
                      Files::kPathMissing);
            steps = step;
            break;
        }
        EXPECT_EQ(after, before);
    }
    EXPECT_GT(steps, 5);
}

// An interrupt (the user's cancel) in the middle of the upgrade rolls it back and says so.
TEST_F(QuarnMsiexecE2E, CancelRollsBackAndReportsTheUsersCancel) {
    ASSERT_EQ(Run(InstallLine(kOld)), Code(kExitSuccess));
    const State before = Snapshot(sandbox_.Root() + "root/");
    testsupport::ScopedEnv cancel("QUARN_MSIEXEC_INTERRUPT_AT", "3");
    EXPECT_EQ(Run(UpgradeLine(kNew)), Code(kExitUserCancel));
    EXPECT_EQ(Snapshot(sandbox_.Root() + "root/"), before);
}

TEST_F(QuarnMsiexecE2E, RestartRequestedByTheCommandLine) {
    EXPECT_EQ(Run(InstallLine(kOld) + " REBOOT=Force"), Code(kExitRestartRequired));
    EXPECT_EQ(Value("DisplayVersion"), kOld);
}

} // namespace
} // namespace quarnmsiexec
