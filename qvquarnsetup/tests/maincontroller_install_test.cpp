// The installer's command lines, the elevated start, the wait and the exit codes.
#include "platform/folders.h"
#include "qvquarnsetup/brandinginformation.h"
#include "setupflowfixture.h"

namespace flowtest {
namespace {

using Calls = std::vector<std::vector<std::string>>;
// Drives MainController::RunMsiexec on a package that SetUp places in the data directory's setup
// copy slot and checks in full. Each recorded installer command line is then compared with one
// built by Line. Before each call, a test sets fields of the shared context_: the last installed
// setup version, the uninstall mode, the extra command line or the program path. Afterwards it
// reads back the installer calls, message boxes, UI events and deleteLocalCopyAtEnd. That flag
// stays true where the run is waited for, and is false for removals and for a program started from
// the update folder. The exit codes handed to programs_ decide retries, warnings and whether a
// removal may follow an update.
constexpr auto kNone = UninstallMode::eUninstallNone;
constexpr auto kRequested = UninstallMode::eUninstallRequested;
constexpr auto kCached = UninstallMode::eUninstallWithInstalledPackage;

// Its SetUp leaves a fully checked package and empty UI records, so each test sees only what
// RunMsiexec itself reports.
class InstallTest : public SetupFlowTest {
protected:
    // Returns early when the base fixture has skipped the test, before anything is installed or
    // asserted.
    void SetUp() override {
        SetupFlowTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        Install();
        PlaceInSlot(SetupCopyDirectory(), current_);
        // steps_ refers to the controller Discovered returns; CommandLines builds a fresh
        // controller per case through Controller() instead.
        steps_ = &Discovered();
        // With the data directory on a fixed drive the package is run from the setup copy slot,
        // which is why package_ names that slot's quarn.msi.
        context_.dataDirOnFixedDrive = true;
        exe_ = context_.exePath;
        package_ = SetupCopyDirectory() + "quarn.msi";
        // The package as preparation leaves it: found and checked in full.
        ASSERT_TRUE(steps_->FindMostRecentCustomerMsi());
        ASSERT_TRUE(steps_->ValidateBeforeRun());
        // Preparation has already recorded states, events and updates; clearing them lets tests
        // compare event lists and the first update from RunMsiexec alone.
        ui_.states.clear();
        ui_.events.clear();
        ui_.updates.clear();
    }
    // Builds the expected argument list: /i, then the package (package_ when none is given), then
    // the properties, then an empty TAVINEINFO= unless branding is false, and last the program
    // path. For example, Line(kUpdate) gives /i, package_, REINSTALL=ALL, REINSTALLMODE=vomus,
    // IS_MINOR_UPGRADE=1, TAVINEINFO= and QUARNSETUPEXEPATH= followed by exe_. The entries are the
    // parsed arguments, without the quotes that appear in the logged form.
    std::vector<std::string> Line(const std::vector<std::string>& properties,
                                  const std::string& package = {}, bool branding = true) const {
        std::vector<std::string> line{"/i", package.empty() ? package_ : package};
        line.insert(line.end(), properties.begin(), properties.end());
        if (branding) {
            // Without a branding block in the program the property is passed with nothing after
            // the equals sign; BrandingOfTheProgramIsPassedOn shows the filled form.
            line.push_back("TAVINEINFO=");
        }
        line.push_back("QUARNSETUPEXEPATH=" + exe_);
        return line;
    }

    // Cases compare lastInstalledSetupVersion with version 4.3.20. An equal value gives the plain
    // line; any other value, including unknown, gives the update line.
    const Package current_ = MakePackage("0004.0003.0020", "4.3.20", 1);
    MainController* steps_ = nullptr;
    std::string exe_;
    std::string package_;
};

// Added when the recorded setup version differs from the package's, and as the first run of a
// removal of another version.
const std::vector<std::string> kUpdate{"REINSTALL=ALL", "REINSTALLMODE=vomus",
                                       "IS_MINOR_UPGRADE=1"};
// Marks a removal run; for another installed version it comes in a second run after kUpdate.
const std::vector<std::string> kRemoval{"QVHUNINSTALL=1"};

TEST_F(InstallTest, CommandLines) {
    struct Case {
        const char* name;
        bool installed;
        const char* lastInstalled;
        UninstallMode mode;
        const char* remainder;
        // Exit codes returned by the installer runs in turn.
        std::vector<int> exitCodes;
        // What the installer records as installed after its first run.
        const char* recordedVersion;
        std::vector<std::vector<std::string>> properties; // per installer run
        // Expected deleteLocalCopyAtEnd after the run: true where RunMsiexec waited for the
        // installer.
        bool waited;
    };
    // The stand-in installer ends with the installer's own codes; the platform reads them back
    // whole.
    const Case cases[] = {
        {"same version", true, "4.3.20", kNone, "", {}, "", {{}}, true},
        {"no installation", false, "", kNone, "", {}, "", {{}}, true},
        {"update to another version", true, "4.3.19", kNone, "", {}, "", {kUpdate}, true},
        {"installed version unknown", true, "unknown", kNone, "", {}, "", {kUpdate}, true},
        {"removal of the same version, not waited for",
         true,
         "4.3.20",
         kRequested,
         "",
         {3},
         "",
         {kRemoval},
         false},
        {"removal of another version: update, then removal",
         true,
         "4.3.19",
         kRequested,
         "",
         {0},
         "4.3.20",
         {kUpdate, kRemoval},
         false},
        {"removal of another version: update needing a restart, then removal",
         true,
         "4.3.19",
         kRequested,
         "",
         {3010},
         "4.3.20",
         {kUpdate, kRemoval},
         false},
        {"update cancelled in the installer is no error",
         true,
         "4.3.19",
         kNone,
         "",
         {1602},
         "",
         {kUpdate},
         true},
        {"restart started by the installer is no error",
         true,
         "4.3.20",
         kNone,
         "",
         {1641},
         "",
         {{}},
         true},
    };
    // Take "removal of another version: update, then removal". The installed 4.3.19 differs from
    // 4.3.20, so the update runs first and exits 0. The installer then records 4.3.20, which
    // matches the package, so a second run with QVHUNINSTALL=1 follows. Exit code 3010 leads to
    // the same two runs.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty call directory, so the calls read back belong to this
        // case only.
        testsupport::RemoveTree(sandbox_ / "installer-calls");
        testsupport::MakeDirectories(sandbox_ / "installer-calls");
        programs_.SetExitCodes(c.exitCodes);
        SetInstalledSetupVersion(c.recordedVersion);
        // A fresh controller per case, attached to the runtime before its first step, carries
        // nothing over from the case before.
        SetupFlowTest::controller_.reset();
        MainController& controller = Controller();
        ASSERT_TRUE(controller.AttachRuntime());
        // No installation means an empty data directory; the result is the same plain /i line as
        // for the same version.
        context_.dataDirectory = c.installed ? DataDirectory() : "";
        context_.lastInstalledSetupVersion = c.lastInstalled;
        context_.uninstallMode = c.mode;
        context_.commandLine = c.remainder;
        // Set to true before every run, so a false afterwards can only come from this run.
        context_.deleteLocalCopyAtEnd = true;

        controller.RunMsiexec();

        Calls expected;
        for (const auto& properties : c.properties) {
            expected.push_back(Line(properties));
        }
        // Runs that are not waited for may still be going when RunMsiexec returns, so the calls
        // are awaited up to the expected count.
        EXPECT_EQ(programs_.WaitForInstallerCalls(expected.size()), expected);
        EXPECT_EQ(context_.deleteLocalCopyAtEnd, c.waited);
        EXPECT_EQ(context_.state.load(), ControllerState::eMsiExecRunning);
        // Even the same-version removal shows no box, though its exit code 3 is rejected by
        // InstallerExitMeansSuccess: that removal is not waited for, so its code is never read.
        EXPECT_TRUE(ui_.boxes.empty());
    }
}

TEST_F(InstallTest, RemovalThatCannotFollowTheUpdateIsReported) {
    // The package does not record its setup version, so after the update the installation still
    // names the old one: another update would change nothing, and the removal cannot follow.
    SetInstalledSetupVersion("4.3.19");
    // The installation and the recorded version are both 4.3.19. The update runs once, and a
    // warning appears instead of the removal.
    context_.lastInstalledSetupVersion = "4.3.19";
    context_.uninstallMode = kRequested;
    testsupport::LogCapture log;
    steps_->RunMsiexec();

    EXPECT_EQ(programs_.WaitForInstallerCalls(1), Calls{Line(kUpdate)});
    ASSERT_EQ(ui_.boxes.size(), 1u);
    // The warning names the package version 4.3.20, which the installation did not take on.
    EXPECT_EQ(ui_.boxes[0].text, Text(16931, {"4.3.20"}));
    EXPECT_EQ(ui_.boxes[0].flags, MessageBoxFlags::kIconWarning);
    EXPECT_TRUE(log.Contains("the removal cannot follow"));
}

TEST_F(InstallTest, ValuesAreQuotedSoNothingChangesTheirMeaning) {
    // A branding that ends in a backslash, and a program folder with a double quote in its name.
    exe_ = sandbox_ / "a \"b\" QVHUNINSTALL=1 c/QuarnSetup";
    testsupport::MakeDirectories(sandbox_ / "a \"b\" QVHUNINSTALL=1 c");
    testsupport::WriteFileOrFail(exe_, std::string(300, 'x') +
                                           Branding::MakeBlock("BrandingBlz:1*PID:2\\"));
    context_.exePath = exe_;
    context_.lastInstalledSetupVersion = "4.3.20";
    // The quoted DATADIR value comes back as a single argument with its space, placed after the
    // program path.
    context_.commandLine = "DATADIR=\"/x y\"";
    steps_->RunMsiexec();
    // The branding keeps its trailing backslash and stays one argument, so the backslash did not
    // swallow the closing quote.
    EXPECT_EQ(programs_.InstallerCalls(),
              (Calls{{"/i", package_, "TAVINEINFO=BrandingBlz:1*PID:2\\",
                      "QUARNSETUPEXEPATH=" + exe_, "DATADIR=/x y"}}));
}

TEST_F(InstallTest, TheKeyIsHiddenInTheLog) {
    context_.lastInstalledSetupVersion = "4.3.20";
    context_.commandLine = "/KEY:Geheim-4711 DATADIR=/x";
    testsupport::LogCapture log;
    steps_->RunMsiexec();
    ASSERT_EQ(programs_.InstallerCalls().size(), 1u);
    // The line still ends with DATADIR=/x. The log records the parameters without the key's value.
    EXPECT_EQ(programs_.InstallerCalls()[0].back(), "DATADIR=/x");
    EXPECT_TRUE(log.Contains("Msiexec parameters: /i"));
    EXPECT_FALSE(log.Contains("Geheim-4711"));
}

TEST_F(InstallTest, RemovalWithTheCachedPackage) {
    context_.uninstallMode = kCached;
    context_.installedLocalPackage = sandbox_ / "root/Windows/Installer/1a2b.msi";
    context_.commandLine = "DATADIR=\"/data dir\" EXTRA=1";
    testsupport::LogCapture log;
    steps_->RunMsiexec();

    // The cached package replaces package_ and no TAVINEINFO entry is added. The extra command
    // line follows the program path as two separate arguments.
    std::vector<std::string> expected =
        Line(kRemoval, context_.installedLocalPackage, /*branding=*/false);
    expected.push_back("DATADIR=/data dir");
    expected.push_back("EXTRA=1");
    EXPECT_EQ(programs_.WaitForInstallerCalls(1), Calls{expected});
    // The logged form quotes the package, the program path and the DATADIR value, and has two
    // spaces where the branding property is left out.
    EXPECT_TRUE(log.Contains("Msiexec parameters: /i \"" + context_.installedLocalPackage +
                             "\" QVHUNINSTALL=1  QUARNSETUPEXEPATH=\"" + exe_ +
                             "\" DATADIR=\"/data dir\" EXTRA=1"));
    EXPECT_FALSE(context_.deleteLocalCopyAtEnd) << "not waited for";
}

TEST_F(InstallTest, BrandingOfTheProgramIsPassedOn) {
    exe_ = sandbox_ / "branded/QuarnSetup.exe";
    testsupport::MakeDirectories(sandbox_ / "branded");
    // The text of the program's branding block becomes the TAVINEINFO value verbatim.
    testsupport::WriteFileOrFail(exe_, std::string(300, 'x') +
                                           Branding::MakeBlock("BrandingBlz:12345678*PID:42"));
    context_.exePath = exe_;
    context_.lastInstalledSetupVersion = "4.3.20";
    steps_->RunMsiexec();
    EXPECT_EQ(programs_.InstallerCalls(),
              (Calls{{"/i", package_, "TAVINEINFO=BrandingBlz:12345678*PID:42",
                      "QUARNSETUPEXEPATH=" + exe_}}));
}

TEST_F(InstallTest, ProgramInTheUpdateFolderDoesNotWait) {
    // A program inside the u000.0 folder under the program folder does not wait for the installer.
    exe_ = sandbox_ /
           ("Programme/Quarn/u000.0/quarnsetup" + std::string(platform::kProgramFileSuffix));
    context_.exePath = exe_;
    context_.lastInstalledSetupVersion = "4.3.20";
    // Exit code 3 would be an error if it were read; here it never is, so no box appears and
    // deleteLocalCopyAtEnd is cleared.
    programs_.SetExitCodes({3});
    testsupport::LogCapture log;
    steps_->RunMsiexec();
    EXPECT_EQ(programs_.WaitForInstallerCalls(1), Calls{Line({})});
    EXPECT_TRUE(log.Contains("Started from U000.0. Not waiting for msiexec result."));
    EXPECT_FALSE(context_.deleteLocalCopyAtEnd);
    EXPECT_TRUE(ui_.boxes.empty()) << "the exit code is never seen";
}

TEST(InstallerExitCodes, SuccessErrorAndRestart) {
    // Exact values are checked: 1603 next to 1602 and 3011 next to 3010 are rejected.
    for (const std::uint32_t code : {0u, 1602u, 1641u, 3010u}) {
        EXPECT_TRUE(MainController::InstallerExitMeansSuccess(code)) << code;
    }
    for (const std::uint32_t code : {1u, 3u, 67u, 1603u, 1618u, 1639u, 3011u}) {
        EXPECT_FALSE(MainController::InstallerExitMeansSuccess(code)) << code;
    }
}

TEST_F(InstallTest, SuccessfulRunIsWaitedFor) {
    context_.lastInstalledSetupVersion = "4.3.20";
    testsupport::LogCapture log;
    steps_->RunMsiexec();
    EXPECT_EQ(programs_.InstallerCalls().size(), 1u);
    EXPECT_TRUE(log.Contains("Msiexec terminated with exit code 0"));
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_TRUE(context_.deleteLocalCopyAtEnd);
    // The last update hides the progress bar, and the first one names the package version.
    EXPECT_EQ(ui_.updates.back().progress, UiInterface::ProgressHidden);
    EXPECT_EQ(ui_.updates.front().text1, Text(16925, {"4.3.20"}));
}

TEST_F(InstallTest, ErrorExitIsRetriedWithTheSameCommandLine) {
    context_.lastInstalledSetupVersion = "4.3.20";
    // The first run fails with 1603, and the retry succeeds with 0.
    programs_.SetExitCodes({1603, 0});
    ui_.decisions = {{UserAction::eRetry, {}}};
    steps_->RunMsiexec();

    // The retry repeats the command line unchanged.
    EXPECT_EQ(programs_.InstallerCalls(), (Calls{Line({}), Line({})}));
    const std::string message = Text(16924, {1603});
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].text, message);
    EXPECT_EQ(ui_.boxes[0].flags, MessageBoxFlags::kIconWarning);
    // After the warning message, the status text adds two more texts and the package path.
    EXPECT_TRUE(
        ui_.SawMain(message + "\n\n" + Text(16919) + "\n\n" + Text(16918) + "\n" + package_));
    // The box comes before the failure state, and the scripted decision is awaited before the
    // second start.
    EXPECT_EQ(ui_.events,
              (std::vector<std::string>{"state:eStartingMsiExec", "state:eMsiExecRunning", "box",
                                        "state:eFailedToStartMsiExec", "wait",
                                        "state:eStartingMsiExec", "state:eMsiExecRunning"}));
}

TEST_F(InstallTest, ErrorExitAndCancelEndsTheStep) {
    context_.lastInstalledSetupVersion = "4.3.20";
    // Cancel after the failing first run leaves the 0 unused, and the state stays
    // eFailedToStartMsiExec.
    programs_.SetExitCodes({3, 0});
    ui_.decisions = {{UserAction::eCancel, {}}};
    steps_->RunMsiexec();
    EXPECT_EQ(programs_.InstallerCalls().size(), 1u);
    EXPECT_EQ(context_.state.load(), ControllerState::eFailedToStartMsiExec);
}

TEST_F(InstallTest, FailedStartNamesTheReasonAndThePackage) {
    context_.lastInstalledSetupVersion = "4.3.20";
    // The installer cannot be started at all, so there is no exit code to read.
    programs_.BreakInstaller();
    ui_.decisions = {{UserAction::eUsePresentSetup, {}}, {UserAction::eCancel, {}}};
    steps_->RunMsiexec();

    ASSERT_EQ(ui_.boxes.size(), 2u) << "every decision but Cancel tries again";
    const std::string& message = ui_.boxes[0].text;
    // The message opens with the start failure text and the reason heading, followed by the reason
    // itself.
    EXPECT_EQ(message.rfind(Text(16917) + "\n\n" + Text(9625) + "\n", 0), 0u) << message;
    EXPECT_TRUE(
        ui_.SawMain(Text(16917) + "\n\n" + Text(16919) + "\n\n" + Text(16918) + "\n" + package_));
    // eMsiExecRunning is never entered when the start fails.
    EXPECT_FALSE(ui_.SawState(ControllerState::eMsiExecRunning));
    EXPECT_EQ(context_.state.load(), ControllerState::eFailedToStartMsiExec);
}

} // namespace
} // namespace flowtest
