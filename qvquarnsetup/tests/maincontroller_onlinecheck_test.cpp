// The question to the update server which package is current, with its retry loop.
#include "qvquarnsetup/endoffiledownloader.h"
#include "setupflowfixture.h"

namespace flowtest {
namespace {

using State = ControllerState;

// Tests LookForUpdatedSetup, which asks the update server for the tail of the published signed
// file. It reads the current package's facts from that tail into context_.onlineInfo and
// context_.onlineRawBlock. The fixture serves current_ from a local UpdateServer whose base
// address becomes context_.baseUrl, and steps_ refers to the discovered controller. Failures show
// a warning box, enter eFailedToGetOnlineVersionInfo and wait for the scripted decision. Retry
// asks again, going on with the present setup returns true, and Cancel returns false. Offline runs
// send nothing, and a package of a newer format offers the new setup's address instead.
class OnlineCheckTest : public SetupFlowTest {
protected:
    void SetUp() override {
        SetupFlowTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        context_.baseUrl = server_.BaseUrl();
        server_.Publish(current_.Signed());
        steps_ = &Discovered();
    }
    // The address that failure messages without a specific reason end with.
    std::string Url() const { return server_.BaseUrl() + "quarn55.msis"; }

    UpdateServer server_;
    const Package current_ = MakePackage("0004.0003.0020", "4.3.20", 1);
    MainController* steps_ = nullptr;
};

TEST_F(OnlineCheckTest, CurrentPackageIsLearnedFromTheEndOfThePublishedFile) {
    testsupport::LogCapture log;
    // The present version shows in the second status line checked below.
    context_.presentPackage.version = "4.3.19";
    EXPECT_TRUE(steps_->LookForUpdatedSetup());

    EXPECT_EQ(context_.onlineInfo.PackageId, current_.packageId);
    EXPECT_EQ(context_.onlineInfo.Version, current_.version);
    EXPECT_EQ(context_.onlineInfo.PayloadLength, current_.payload.size());
    EXPECT_EQ(context_.onlineRawBlock, current_.block);
    EXPECT_TRUE(log.Contains("Version available for download: 4.3.20"));
    EXPECT_EQ(ui_.states, std::vector<State>{State::eGettingOnlineVersionInfo});
    EXPECT_TRUE(ui_.boxes.empty());
    ASSERT_FALSE(ui_.updates.empty());
    EXPECT_EQ(ui_.updates[0].text1, Text(16878));
    EXPECT_EQ(ui_.updates[0].text2, Text(16885) + ": 4.3.19");
    EXPECT_EQ(ui_.updates[0].progress, UiInterface::ProgressMarquee);
    // Only the last 3072 bytes are fetched.
    const std::size_t size = current_.Signed().size();
    bool ranged = false;
    for (const UpdateServer::Seen& seen : server_.Requests()) {
        // A request counts only if it is a GET with an open-ended range starting 3072 bytes before
        // the end; a 10000-byte file gives bytes=6928-.
        ranged |=
            seen.method == "GET" && seen.range == "bytes=" + std::to_string(size - 3072) + "-";
    }
    EXPECT_TRUE(ranged);
}

TEST_F(OnlineCheckTest, FailuresShowTheReasonAndWaitForTheUser) {
    // A freshly generated key signs a package with current_'s identity, so only the signature
    // differs.
    CryptoPP::RSA::PrivateKey otherKey;
    std::string error;
    ASSERT_TRUE(quarnsign::GenerateKey(quarnsign::kKeyBits, otherKey, error)) << error;
    quarnsign::BlockFacts facts;
    facts.packageId = "0004.0003.0020";
    facts.version = "4.3.20";
    const Bytes foreign = quarnsign::SignPackage(otherKey, sigtest::Payload(20000, 1), facts);

    struct Case {
        const char* name;
        int status;
        Bytes published;
        std::string reason; // after "Reason:"; empty: the request's message and the URL
        UserAction decision;
        bool result;
    };
    const Case cases[] = {
        {"not found, cancel", 404, current_.Signed(), "", UserAction::eCancel, false},
        {"not found, go on with the present package", 404, current_.Signed(), "",
         UserAction::eUsePresentSetup, true},
        {"signed by another key", 200, foreign, Text(16920) + " (Code: 4)", UserAction::eCancel,
         false},
        {"no block", 200, sigtest::Payload(5000, 3), Text(16920) + " (Code: 1)",
         UserAction::eCancel, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.SetStatus(c.status);
        server_.Publish(c.published);
        ui_.boxes.clear();
        ui_.events.clear();
        ui_.decisions = {{c.decision, {}}};
        // A Cancel left by the previous case would end the check before any request (see the end
        // of OfflineSendsNothing), so the action is reset to Retry.
        context_.userAction = UserAction::eRetry;

        EXPECT_EQ(steps_->LookForUpdatedSetup(), c.result);

        ASSERT_EQ(ui_.boxes.size(), 1u);
        const std::string& message = ui_.boxes[0].text;
        EXPECT_EQ(ui_.boxes[0].flags, MessageBoxFlags::kIconWarning);
        const std::string start = Text(16877) + "\n\n" + Text(9625) + "\n";
        EXPECT_EQ(message.rfind(start, 0), 0u) << message;
        // For 404 the reason is the request's own message followed by the URL, so only the end of
        // the message is fixed.
        if (c.reason.empty()) {
            const std::string end = "\n\nURL:\n" + Url();
            EXPECT_EQ(message.substr(message.size() - end.size()), end) << message;
            EXPECT_GT(message.size(), start.size() + end.size()) << "the request's message";
        } else {
            EXPECT_EQ(message, start + c.reason);
        }
        EXPECT_TRUE(ui_.SawMain(Text(16877) + "\n\n" + Text(16879)));
        // The box is shown before the failure state, and then the check waits for the decision.
        EXPECT_EQ(ui_.events,
                  (std::vector<std::string>{"state:eGettingOnlineVersionInfo", "box",
                                            "state:eFailedToGetOnlineVersionInfo", "wait"}));
        // A failed check leaves no block behind.
        EXPECT_TRUE(context_.onlineRawBlock.empty());
    }
}

TEST_F(OnlineCheckTest, RetryAsksAgain) {
    server_.SetStatus(404);
    // The decision's callback runs before the retry, so the second request is answered with 200.
    ui_.decisions = {{UserAction::eRetry, [this](SetupContext&) { server_.SetStatus(200); }}};
    EXPECT_TRUE(steps_->LookForUpdatedSetup());
    EXPECT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(context_.onlineInfo.PackageId, current_.packageId);
    // After the successful retry the state is back at eGettingOnlineVersionInfo.
    EXPECT_EQ(context_.state.load(), State::eGettingOnlineVersionInfo);
}

TEST_F(OnlineCheckTest, RetryAfterSwitchingOfflineGoesOnWithoutAsking) {
    server_.SetStatus(404);
    // Going offline in the callback turns the retry into an offline pass that returns true with no
    // package identity learned.
    ui_.decisions = {{UserAction::eRetry, [](SetupContext& context) { context.offline = true; }}};
    EXPECT_TRUE(steps_->LookForUpdatedSetup());
    const std::size_t requests = server_.Requests().size();
    EXPECT_EQ(ui_.boxes.size(), 1u);
    EXPECT_GE(requests, 1u);
    EXPECT_EQ(context_.onlineInfo.PackageId, "");
}

TEST_F(OnlineCheckTest, OfflineSendsNothing) {
    struct Case {
        const char* name;
        UninstallMode mode;
        const char* cachedPackage;
        UninstallMode after;
    };
    // Offline, a requested removal switches to the cached package when one is known and stays
    // requested otherwise.
    const Case cases[] = {
        {"installation", UninstallMode::eUninstallNone, "/c/p.msi", UninstallMode::eUninstallNone},
        {"removal with a cached package", UninstallMode::eUninstallRequested, "/c/p.msi",
         UninstallMode::eUninstallWithInstalledPackage},
        {"removal without one", UninstallMode::eUninstallRequested, "",
         UninstallMode::eUninstallRequested},
    };
    context_.offline = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        context_.uninstallMode = c.mode;
        context_.installedLocalPackage = c.cachedPackage;
        EXPECT_TRUE(steps_->LookForUpdatedSetup());
        EXPECT_EQ(context_.uninstallMode, c.after);
    }
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_TRUE(ui_.states.empty());
    // A decision made earlier is still honoured even though nothing is sent.
    context_.userAction = UserAction::eCancel;
    EXPECT_FALSE(steps_->LookForUpdatedSetup()) << "a cancel decided before ends the run";
}

TEST_F(OnlineCheckTest, OutdatedSetupOffersTheNewSetup) {
    const std::string newSetup = "https://www.quarn.example/setup/QuarnSetup.exe";
    server_.Publish(NewerFormatPackage(newSetup));

    // Yes: the address is opened and the run ends.
    ui_.boxAnswers = {MessageBoxResult::kYes};
    EXPECT_FALSE(steps_->LookForUpdatedSetup());
    ASSERT_EQ(ui_.boxes.size(), 1u);
    // The question names the new setup's address after the failure heading and two explanatory
    // texts.
    EXPECT_EQ(ui_.boxes[0].text, Text(16877) + "\n\n" + Text(9625) + "\n" + Text(16921) + " " +
                                     Text(16922) + "\n\n" + newSetup);
    EXPECT_EQ(ui_.boxes[0].flags, MessageBoxFlags::kYesNo | MessageBoxFlags::kIconQuestion);
    EXPECT_EQ(programs_.OpenedAddresses(1), std::vector<std::string>{newSetup});
    EXPECT_FALSE(ui_.SawState(State::eFailedToGetOnlineVersionInfo));

    // No: the hint in the status text and the failure state.
    ui_.decisions = {{UserAction::eCancel, {}}};
    EXPECT_FALSE(steps_->LookForUpdatedSetup());
    EXPECT_TRUE(ui_.SawMain(Text(16877) + "\n\n" + Text(16921) + " " + Text(16923, {newSetup})));
    EXPECT_EQ(context_.state.load(), State::eFailedToGetOnlineVersionInfo);
    // The address is not opened a second time.
    EXPECT_EQ(programs_.OpenedAddresses().size(), 1u);
}

TEST_F(OnlineCheckTest, OutdatedSetupDuringARemovalGoesOnOffline) {
    server_.Publish(NewerFormatPackage("https://www.quarn.example/new"));
    context_.uninstallMode = UninstallMode::eUninstallRequested;
    // A removal does not stop for a newer format: the check goes offline and returns true without
    // a box.
    EXPECT_TRUE(steps_->LookForUpdatedSetup());
    EXPECT_TRUE(context_.offline);
    EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(OnlineCheckTest, CancelDuringTheRequestEndsAtOnce) {
    // The handler runs on the server while the controller is waiting for the answer.
    server_.OnRequest([this](const httplib::Request&) {
        // The user presses Cancel and confirms while the request runs.
        context_.userAction = UserAction::eCancel;
        context_.cancelRequested = 1;
    });
    // Stall keeps the request open, so the cancel arrives while the check is still waiting.
    server_.Stall();
    EXPECT_FALSE(steps_->LookForUpdatedSetup());
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_FALSE(ui_.SawState(State::eFailedToGetOnlineVersionInfo));
    // The downloader whose request is still open may be kept, but never more than one.
    EXPECT_LE(steps_->PendingDownloaderCount(), 1u);
    // The stalled request is let go only after the check has returned.
    server_.Release();
}

TEST_F(OnlineCheckTest, DownloaderStillRunningIsKeptUntilTheEnd) {
    // The controller takes ownership of the downloader and counts it as pending.
    steps_->KeepPendingDownloader(std::make_unique<EndOfFileDownloader>());
    EXPECT_EQ(steps_->PendingDownloaderCount(), 1u);
}

} // namespace
} // namespace flowtest
