// Whole runs of the controller: the machine, the update server and the installer are real; the
// dialog is scripted.
#include "setupflowfixture.h"

namespace flowtest {
namespace {

using State = ControllerState;

// The installer's arguments for a package: "/i", the package and the properties.
std::vector<std::string> InstallArguments(const std::string& package,
                                          const std::vector<std::string>& properties,
                                          const std::string& exePath) {
    // The tests compare whole argument lists, so the order matters: "/i" and the package path,
    // then the caller's properties, then TAVINEINFO with an empty value, and the program's path
    // last.
    std::vector<std::string> arguments{"/i", package};
    arguments.insert(arguments.end(), properties.begin(), properties.end());
    arguments.push_back("TAVINEINFO=");
    arguments.push_back("QUARNSETUPEXEPATH=" + exePath);
    return arguments;
}

// GET requests without a range: downloads of the whole package.
std::size_t FullDownloads(const UpdateServer& server) {
    std::size_t count = 0;
    for (const UpdateServer::Seen& seen : server.Requests()) {
        // Only a GET with an empty range counts. Ranged GETs and any other method are left out, so
        // a run that only reads part of the package gives zero here.
        count += seen.method == "GET" && seen.range.empty() ? 1 : 0;
    }
    return count;
}

class RunTest : public SetupFlowTest {
protected:
    // When the base fixture skips the test, the context is left alone and the test body does not
    // run.
    void SetUp() override {
        SetupFlowTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        // Points the controller at this test's local update server rather than any real address.
        context_.baseUrl = server_.BaseUrl();
    }
    UpdateServer server_;
};

// There is no installation on this machine and the server has one signed package, so the whole run
// happens, from the agreement to the installer.
TEST_F(RunTest, FreshComputerDownloadsChecksAndInstalls) {
    const Package current = MakePackage("0004.0003.0020", "4.3.20", 1);
    server_.Publish(current.Signed());

    Controller().Run();

    EXPECT_EQ(ui_.legalsCalls, 1) << "no installation: the agreement is asked";
    // The states shown must come in exactly this order, with nothing between them.
    EXPECT_EQ(ui_.states,
              (std::vector<State>{State::eRequestingLegalsConfirmation,
                                  State::eFinishedLegalsConfirmation,
                                  State::eGettingOnlineVersionInfo, State::eDownloadingMsi,
                                  State::eStartingMsiExec, State::eMsiExecRunning}));
    // The streamed message is evaluated only when the check fails, so front() is called only when
    // at least one box exists.
    EXPECT_TRUE(ui_.boxes.empty()) << ui_.BoxTexts().front();
    EXPECT_EQ(ui_.closes, 1);
    // Exactly one full download of the package.
    EXPECT_EQ(FullDownloads(server_), 1u);
    EXPECT_EQ(context_.presentPackage.packageId, current.packageId);

    // Kept in the local slot, without its block, with the block beside it.
    EXPECT_EQ(sigtest::ReadBytes(LocalDirectory() + "quarn.msi"), current.payload);
    EXPECT_EQ(sigtest::ReadBytes(LocalDirectory() + "quarn-msi.info"), current.block);
    EXPECT_FALSE(context_.deleteLocalCopyAtEnd) << "no installation to keep a copy in";
    // One installer call, from the local slot, with no extra properties, because nothing is being
    // upgraded.
    EXPECT_EQ(programs_.InstallerCalls(),
              (std::vector<std::vector<std::string>>{
                  InstallArguments(LocalDirectory() + "quarn.msi", {}, context_.exePath)}));
}

// The installed version, the package in the data directory and the server's offer are all 4.3.20,
// so the present package is checked and run as it is.
TEST_F(RunTest, CurrentPackageInTheDataDirectoryIsCheckedAndRunWithoutDownload) {
    Install();
    SetInstalledSetupVersion("4.3.20");
    const Package current = MakePackage("0004.0003.0020", "4.3.20", 1);
    PlaceInSlot(SetupCopyDirectory(), current);
    server_.Publish(current.Signed());

    Controller().Run();

    EXPECT_EQ(ui_.legalsCalls, 0) << "an existing installation counts as agreed";
    // No full download, and the validation state appears while the downloading state never does.
    EXPECT_EQ(FullDownloads(server_), 0u);
    EXPECT_TRUE(ui_.SawState(State::eValidatingFileToExecute));
    EXPECT_FALSE(ui_.SawState(State::eDownloadingMsi));
    EXPECT_EQ(programs_.InstallerCalls(),
              (std::vector<std::vector<std::string>>{
                  InstallArguments(SetupCopyDirectory() + "quarn.msi", {}, context_.exePath)}));
    EXPECT_EQ(ui_.closes, 1);
}

TEST_F(RunTest, NewerPackageIsDownloadedIntoTheDataDirectoryAndUpdatesTheInstallation) {
    Install();
    SetInstalledSetupVersion("4.3.19");
    PlaceInSlot(SetupCopyDirectory(), MakePackage("0004.0003.0019", "4.3.19", 2));
    const Package current = MakePackage("0004.0003.0020", "4.3.20", 1);
    server_.Publish(current.Signed());
    // The property is given with its value in quotes. The expected arguments below carry it
    // unquoted, as "DATADIR=/x y", after the standard ones.
    context_.commandLine = "DATADIR=\"/x y\"";

    Controller().Run();

    EXPECT_EQ(FullDownloads(server_), 1u);
    EXPECT_EQ(sigtest::ReadBytes(SetupCopyDirectory() + "quarn.msi"), current.payload);
    // Going from 4.3.19 to 4.3.20 adds the three upgrade properties ahead of the two standard
    // trailing ones.
    std::vector<std::string> expected = InstallArguments(
        SetupCopyDirectory() + "quarn.msi",
        {"REINSTALL=ALL", "REINSTALLMODE=vomus", "IS_MINOR_UPGRADE=1"}, context_.exePath);
    expected.push_back("DATADIR=/x y");
    EXPECT_EQ(programs_.InstallerCalls(), (std::vector<std::vector<std::string>>{expected}));
    EXPECT_EQ(ui_.closes, 1);
}

TEST_F(RunTest, OfflineRunsThePresentPackageWithoutContactingTheServer) {
    Install();
    SetInstalledSetupVersion("4.3.19");
    PlaceInSlot(SetupCopyDirectory(), MakePackage("0004.0003.0019", "4.3.19", 2));
    // Offline with no published package. The run must still install from the package in the data
    // directory.
    context_.offline = true;

    Controller().Run();

    // An empty request list shows the server was never asked.
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_EQ(programs_.InstallerCalls().size(), 1u);
    EXPECT_EQ(ui_.closes, 1);
}

TEST_F(RunTest, DeclinedAgreementEndsWithoutContactingTheServer) {
    server_.Publish(MakePackage("0004.0003.0020", "4.3.20", 1).Signed());
    // The scripted dialog declines, so the run must stop before any download or installer call.
    ui_.legalsAnswer = LegalsAnswer::eDeclined;
    Controller().Run();
    EXPECT_EQ(ui_.legalsCalls, 1);
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_TRUE(programs_.InstallerCalls().empty());
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_EQ(ui_.closes, 1);
}

TEST_F(RunTest, JustUpdateMsiWithoutInstallationEndsAfterItsMessage) {
    context_.justUpdateMsi = true;
    Controller().Run();
    ASSERT_EQ(ui_.boxes.size(), 1u);
    // Two texts joined by one space in a single box. No request is sent before it.
    EXPECT_EQ(ui_.boxes[0].text, Text(16927) + " " + Text(16928));
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_EQ(ui_.events.back(), "close") << "the dialog closes after the error box";
}

TEST_F(RunTest, CancelDuringTheOnlineCheckEndsTheRun) {
    Install();
    SetInstalledSetupVersion("4.3.19");
    PlaceInSlot(SetupCopyDirectory(), MakePackage("0004.0003.0019", "4.3.19", 2));
    // The first request sets cancel in the context, and Stall keeps that request unanswered. Run
    // must therefore return on the cancel, and only then does Release let the stalled response go.
    server_.OnRequest([this](const httplib::Request&) {
        context_.userAction = UserAction::eCancel;
        context_.cancelRequested = 1;
    });
    server_.Stall();
    Controller().Run();
    server_.Release();
    // Exactly one request, the one that was held.
    EXPECT_EQ(server_.Requests().size(), 1u);
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_TRUE(programs_.InstallerCalls().empty());
    EXPECT_EQ(ui_.closes, 1);
    EXPECT_TRUE(testsupport::PathExists(SetupCopyDirectory() + "quarn.msi"))
        << "the installation is left as it was";
}

// The same current package sits in both the local slot and the data directory. The data directory
// copy is run, and the local one is removed at the end.
TEST_F(RunTest, LocalPackageOfAnEarlierRunIsDeletedAtTheEnd) {
    Install();
    SetInstalledSetupVersion("4.3.20");
    const Package current = MakePackage("0004.0003.0020", "4.3.20", 1);
    PlaceInSlot(LocalDirectory(), current);
    PlaceInSlot(SetupCopyDirectory(), current);
    context_.offline = true;
    Controller().Run();
    ASSERT_EQ(programs_.InstallerCalls().size(), 1u);
    // Index 1 of the arguments is the package path, because index 0 is always "/i".
    EXPECT_EQ(programs_.InstallerCalls()[0][1], SetupCopyDirectory() + "quarn.msi");
    EXPECT_FALSE(testsupport::PathExists(LocalDirectory() + "quarn.msi"));
    EXPECT_FALSE(testsupport::PathExists(LocalDirectory() + "quarn-msi.info"));
    EXPECT_TRUE(testsupport::PathExists(SetupCopyDirectory() + "quarn.msi"));
    EXPECT_EQ(ui_.closes, 1);
}

TEST_F(RunTest, OutdatedSetupSendsTheUserToTheNewOneWithoutTouchingTheInstallation) {
    Install();
    SetInstalledSetupVersion("4.3.19");
    PlaceInSlot(SetupCopyDirectory(), MakePackage("0004.0003.0019", "4.3.19", 2));
    const std::string newSetup = "https://www.quarn.example/setup/QuarnSetup.exe";
    // The server offers a package in a newer format that points to a new setup program, and the
    // scripted answer to the question is yes.
    server_.Publish(NewerFormatPackage(newSetup));
    ui_.boxAnswers = {MessageBoxResult::kYes};
    Controller().Run();
    EXPECT_EQ(programs_.OpenedAddresses(1), std::vector<std::string>{newSetup});
    // The address is opened instead. The package is never downloaded and the installer never runs.
    EXPECT_EQ(FullDownloads(server_), 0u);
    EXPECT_TRUE(programs_.InstallerCalls().empty());
    EXPECT_EQ(ui_.closes, 1);
}

} // namespace
} // namespace flowtest
