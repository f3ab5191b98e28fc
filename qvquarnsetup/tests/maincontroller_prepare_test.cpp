// From the package on the computer to the package that is run: download decisions, copies,
// the check before the run, purge and restart, and the update of the kept package alone.
#include "qvaux/kolvlibsystemos_identification.h"
#include "setupflowfixture.h"

namespace flowtest {
namespace {

using State = ControllerState;
using Location = PackageLocation;

// Tests MainController's preparation steps: DownloadMsiIfNeeded, copy progress, and
// PrepareAndInstall from checking and copying the package through to starting the installer. SetUp
// installs and serves current_ (4.3.20) from a local UpdateServer. It also records 4.3.20 as the
// last installed version, so an install run ends in one plain /i call. Packages are placed either
// in the data directory's setup copy slot or in the local slot. With dataDirOnFixedDrive false,
// the installer runs from the local slot and the package is copied between the two slots as
// needed. Removals may use the cached package instead when its version is acceptable.
class PrepareTest : public SetupFlowTest {
protected:
    void SetUp() override {
        SetupFlowTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        Install();
        context_.baseUrl = server_.BaseUrl();
        server_.Publish(current_.Signed());
        steps_ = &Discovered();
        context_.dataDirOnFixedDrive = true;
        context_.lastInstalledSetupVersion = current_.version;
    }
    void TearDown() override {
        CKOLVLib::System::Os::SetOsVersionSource({});
        SetupFlowTest::TearDown();
    }
    // This computer runs a Windows version the current package refuses.
    void RefusedWindows() {
        PutString(reg::RootKey::LocalMachine, kRootKey, "NusWindowsVersionOverride", "XP");
    }
    // Runs the online check first, since the download step compares against what it learned, and
    // then drops its UI records.
    void LearnOnline() {
        ASSERT_TRUE(steps_->LookForUpdatedSetup());
        ui_.states.clear();
        ui_.events.clear();
        ui_.updates.clear();
    }
    // Counts GET requests without a range, so the online check's ranged request for the file's
    // tail is left out.
    std::size_t FullDownloads() const {
        std::size_t count = 0;
        for (const UpdateServer::Seen& seen : server_.Requests()) {
            count += seen.method == "GET" && seen.range.empty() ? 1 : 0;
        }
        return count;
    }
    // A package whose quick check passes and whose full check fails.
    static Package Damaged(Package package) {
        package.payload[100] ^= 0xFF;
        return package;
    }

    UpdateServer server_;
    // current_ and older_ differ in identity and version, so a present older_ gives a reason to
    // download current_.
    const Package current_ = MakePackage("0004.0003.0020", "4.3.20", 1);
    const Package older_ = MakePackage("0004.0003.0019", "4.3.19", 2);
    MainController* steps_ = nullptr;
};

TEST_F(PrepareTest, NoDownloadWhenThereIsNothingNewer) {
    struct Case {
        const char* name;
        std::string presentId;
        UninstallMode mode;
        UserAction decision;
    };
    // The same identity needs nothing. An older present package is kept when the user chose to go
    // on with it. A removal with the cached package needs no package at all.
    const Case cases[] = {
        {"same identity", current_.packageId, UninstallMode::eUninstallNone, UserAction::eRetry},
        {"the user goes on with the present package", older_.packageId,
         UninstallMode::eUninstallNone, UserAction::eUsePresentSetup},
        {"removal with the cached package", older_.packageId,
         UninstallMode::eUninstallWithInstalledPackage, UserAction::eRetry},
    };
    LearnOnline();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        context_.presentPackage.packageId = c.presentId;
        context_.uninstallMode = c.mode;
        context_.userAction = c.decision;
        // Each case returns true without entering the download state.
        EXPECT_TRUE(steps_->DownloadMsiIfNeeded());
        EXPECT_FALSE(ui_.SawState(State::eDownloadingMsi));
    }
    EXPECT_EQ(FullDownloads(), 0u);
}

TEST_F(PrepareTest, OfflineWithoutPackagesNeedsNoDownload) {
    context_.offline = true;
    EXPECT_TRUE(steps_->DownloadMsiIfNeeded()) << "both identities empty";
    context_.presentPackage.packageId = older_.packageId;
    context_.onlineInfo.PackageId = current_.packageId;
    EXPECT_TRUE(steps_->DownloadMsiIfNeeded()) << "offline: the loop is left at once";
    EXPECT_EQ(FullDownloads(), 0u);
}

TEST_F(PrepareTest, FailedDownloadIsRetried) {
    LearnOnline();
    context_.presentPackage.packageId = older_.packageId;
    // The first download attempt fails with 404, and the retry callback restores 200.
    server_.SetStatus(404);
    ui_.decisions = {{UserAction::eRetry, [this](SetupContext&) { server_.SetStatus(200); }}};
    EXPECT_TRUE(steps_->DownloadMsiIfNeeded());

    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].flags, MessageBoxFlags::kIconWarning);
    EXPECT_EQ(ui_.boxes[0].text.rfind(Text(16900) + "\n\n" + Text(9625), 0), 0u);
    EXPECT_TRUE(ui_.SawMain(Text(16900) + "\n\n" + Text(16879)));
    EXPECT_TRUE(ui_.SawMain(Text(16884, {"4.3.20"})));
    EXPECT_TRUE(ui_.SawDetail(Text(13072)));
    EXPECT_EQ(ui_.events, (std::vector<std::string>{"state:eDownloadingMsi", "box",
                                                    "state:eFailedToDownloadMsi", "wait",
                                                    "state:eDownloadingMsi"}));
    // After the retry, the downloaded current_ is the present package and is marked as checked.
    EXPECT_EQ(context_.presentPackage.packageId, current_.packageId);
    EXPECT_TRUE(context_.presentPackage.validated);
}

TEST_F(PrepareTest, FailedDownloadAndTheUsersDecision) {
    struct Case {
        UserAction decision;
        bool result;
    };
    LearnOnline();
    server_.SetStatus(404);
    for (const Case c :
         {Case{UserAction::eCancel, false}, Case{UserAction::eUsePresentSetup, true}}) {
        SCOPED_TRACE(Name(c.decision));
        context_.presentPackage.packageId = older_.packageId;
        context_.userAction = UserAction::eRetry;
        ui_.decisions = {{c.decision, {}}};
        EXPECT_EQ(steps_->DownloadMsiIfNeeded(), c.result);
        EXPECT_EQ(context_.presentPackage.packageId, older_.packageId);
    }
}

TEST_F(PrepareTest, RefusedWindowsVersion) {
    struct Case {
        const char* name;
        std::string presentId;
        bool justUpdateMsi;
        UninstallMode mode;
        std::deque<int> answers;
        bool reported;
    };
    // The refusal is reported when no package is present or when only the kept package is being
    // updated. A present package or a removal goes on without a box.
    const Case cases[] = {
        {"no package: reported, home page opened",
         "",
         false,
         UninstallMode::eUninstallNone,
         {MessageBoxResult::kYes},
         true},
        {"no package: reported, the user stays until he ends",
         "",
         false,
         UninstallMode::eUninstallNone,
         {MessageBoxResult::kNo},
         true},
        {"only updating the kept package",
         older_.packageId,
         true,
         UninstallMode::eUninstallNone,
         {MessageBoxResult::kNo},
         true},
        {"a present package goes on without download",
         older_.packageId,
         false,
         UninstallMode::eUninstallNone,
         {},
         false},
        {"a removal goes on", "", false, UninstallMode::eUninstallRequested, {}, false},
    };
    LearnOnline();
    RefusedWindows();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui_.boxes.clear();
        ui_.states.clear();
        ui_.boxAnswers = c.answers;
        ui_.decisions = {{UserAction::eRetry, {}}, {UserAction::eCancel, {}}};
        context_.userAction = UserAction::eRetry;
        context_.cancelRequested = 0;
        context_.presentPackage.packageId = c.presentId;
        context_.justUpdateMsi = c.justUpdateMsi;
        context_.uninstallMode = c.mode;

        // A reported refusal ends the step with false.
        EXPECT_EQ(steps_->DownloadMsiIfNeeded(), !c.reported);

        EXPECT_FALSE(ui_.SawState(State::eDownloadingMsi));
        if (!c.reported) {
            EXPECT_TRUE(ui_.boxes.empty());
            continue;
        }
        const std::string reason = Text(17078, {"4.3.20"});
        ASSERT_EQ(ui_.boxes.size(), 1u);
        EXPECT_EQ(ui_.boxes[0].text, reason + "\n\n" + Text(17079));
        EXPECT_EQ(ui_.boxes[0].flags, MessageBoxFlags::kYesNo | MessageBoxFlags::kIconWarning);
        // Answering No leaves the reason in the status text and the state at
        // eWindowsIsBlacklisted; Yes opens the home page instead.
        if (c.answers.front() == MessageBoxResult::kNo) {
            EXPECT_TRUE(ui_.SawMain(Text(16877) + "\n\n" + reason));
            EXPECT_EQ(context_.state.load(), State::eWindowsIsBlacklisted);
        } else {
            EXPECT_FALSE(ui_.SawState(State::eWindowsIsBlacklisted));
        }
    }
    // Only the single Yes answer among all the cases opened an address.
    EXPECT_EQ(programs_.OpenedAddresses(1), std::vector<std::string>{"https://www.quarn.example/"});
    // No case downloads the refused package.
    EXPECT_EQ(FullDownloads(), 0u);
}

TEST_F(PrepareTest, CopyProgress) {
    const std::string unchanged(UiInterface::TextUnchanged);
    struct Case {
        std::uint32_t copied, total;
        std::string detail;
        int progress;
    };
    // 1 of 4 gives 250 and 4 of 4 gives 1000, so progress is the copied share in thousandths. A
    // total of 0, or more copied than the total, gives 100 and clears the detail text.
    const Case cases[] = {
        {1, 4, unchanged, 250}, {4, 4, unchanged, 1000}, {5, 0, "", 100}, {5, 4, "", 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.copied) + "/" + std::to_string(c.total));
        ui_.updates.clear();
        steps_->OnProgress(c.copied, c.total);
        ASSERT_EQ(ui_.updates.size(), 1u);
        // Copy progress never changes the main text.
        EXPECT_EQ(ui_.updates[0].text1, unchanged);
        EXPECT_EQ(ui_.updates[0].text2, c.detail);
        EXPECT_EQ(ui_.updates[0].progress, c.progress);
    }
}

TEST_F(PrepareTest, NetworkDataDirectoryIsRunFromALocalCopy) {
    context_.dataDirOnFixedDrive = false;
    context_.offline = true;
    PlaceInSlot(SetupCopyDirectory(), current_);
    steps_->PrepareAndInstall();

    // The package is checked before it is copied, and the copy that is run is checked itself.
    EXPECT_EQ(ui_.states,
              (std::vector<State>{State::eValidatingFileToExecute, State::ePreparingFileToExecute,
                                  State::eValidatingFileToExecute, State::eStartingMsiExec,
                                  State::eMsiExecRunning}));
    EXPECT_TRUE(ui_.SawDetail(Text(16911)));
    // The local slot holds an exact copy of the payload, and that copy is what the installer runs.
    EXPECT_EQ(sigtest::ReadBytes(LocalDirectory() + "quarn.msi"), current_.payload);
    ASSERT_EQ(programs_.InstallerCalls().size(), 1u);
    EXPECT_EQ(programs_.InstallerCalls()[0][1], LocalDirectory() + "quarn.msi");
}

TEST_F(PrepareTest, FailedCopyIntoTheRunSlotIsRetried) {
    context_.dataDirOnFixedDrive = false;
    context_.offline = true;
    PlaceInSlot(SetupCopyDirectory(), current_);
    // A folder in the way of the local package.
    testsupport::MakeDirectories(LocalDirectory() + "quarn.msi/x");
    // The retry callback clears the folder, so the second copy attempt succeeds.
    ui_.decisions = {{UserAction::eRetry, [this](SetupContext&) {
                          testsupport::RemoveTree(LocalDirectory() + "quarn.msi");
                      }}};
    steps_->PrepareAndInstall();

    ASSERT_EQ(ui_.boxes.size(), 1u);
    const std::string& message = ui_.boxes[0].text;
    EXPECT_EQ(message.rfind(Text(16913) + "\n\n" + Text(9625) + "\n", 0), 0u) << message;
    EXPECT_TRUE(ui_.SawState(State::eFailedToPrepareFileToExecute));
    // The failure message also reaches the status text.
    const auto detail = std::find_if(ui_.updates.begin(), ui_.updates.end(), [](const auto& u) {
        return u.text1.rfind(Text(16913) + "\n\n", 0) == 0;
    });
    EXPECT_NE(detail, ui_.updates.end());
    // The installer starts only once, after the successful retry.
    EXPECT_EQ(programs_.InstallerCalls().size(), 1u);
}

TEST_F(PrepareTest, FailedCopyIntoTheDataDirectoryDoesNotStopTheRun) {
    context_.dataDirOnFixedDrive = false;
    context_.offline = true;
    PlaceInSlot(LocalDirectory(), current_);
    // A folder blocks the copy into the data directory, while the local slot already holds the
    // package.
    testsupport::MakeDirectories(SetupCopyDirectory() + "quarn.msi/x");
    steps_->PrepareAndInstall();
    // Failing to keep a copy in the data directory shows only a detail text and no box. The
    // installer still runs from the local slot and the local copy stays marked for deletion.
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_TRUE(ui_.SawState(State::eSavingMsiToDataDir));
    EXPECT_TRUE(ui_.SawDetail(Text(16912)));
    ASSERT_EQ(programs_.InstallerCalls().size(), 1u);
    EXPECT_EQ(programs_.InstallerCalls()[0][1], LocalDirectory() + "quarn.msi");
    EXPECT_TRUE(context_.deleteLocalCopyAtEnd);
}

TEST_F(PrepareTest, CancelledCopyIntoTheDataDirectoryKeepsTheLocalPackage) {
    // The payload is 5000 bytes larger than the copy buffer, so the copy needs more than one
    // buffer and reports progress before it ends.
    const Package large = MakePackage("0004.0003.0020", "4.3.20", 3, "XP;VISTA", "4.3.15",
                                      MsiFile::kCopyBufferSize + 5000);
    context_.dataDirOnFixedDrive = false;
    context_.offline = true;
    PlaceInSlot(LocalDirectory(), large);
    // Cancel is pressed at the first progress above zero while saving to the data directory.
    ui_.onUpdate = [this](const ScriptedUi::Update& update) {
        if (context_.state == State::eSavingMsiToDataDir && update.progress > 0) {
            context_.userAction = UserAction::eCancel;
            context_.cancelRequested = 1;
        }
    };
    steps_->PrepareAndInstall();
    // The cancelled run starts no installer and keeps the local package, which is no longer marked
    // for deletion.
    EXPECT_FALSE(context_.deleteLocalCopyAtEnd);
    EXPECT_TRUE(programs_.InstallerCalls().empty());
    EXPECT_TRUE(testsupport::PathExists(LocalDirectory() + "quarn.msi"));
}

TEST_F(PrepareTest, OfflineWithoutAnyPackagePurgesOnceAndGivesUp) {
    context_.offline = true;
    steps_->PrepareAndInstall();
    ASSERT_EQ(ui_.boxes.size(), 1u);
    // Offline with no package, nothing can be fetched, so the run ends with an error box instead
    // of starting the installer.
    EXPECT_EQ(ui_.boxes[0].text, Text(16909) + "\n\n" + Text(16910));
    EXPECT_EQ(ui_.boxes[0].flags, MessageBoxFlags::kIconError);
    EXPECT_EQ(std::count(ui_.states.begin(), ui_.states.end(), State::eValidatingFileToExecute), 1)
        << "the second round finds the state unchanged";
    EXPECT_TRUE(programs_.InstallerCalls().empty());
}

TEST_F(PrepareTest, BadLocalPackageIsPurgedAndAFreshDownloadUsed) {
    // The damaged local package is checked before it would be kept in the data directory; it is
    // purged, and the current package downloaded in its place.
    context_.dataDirOnFixedDrive = false;
    PlaceInSlot(LocalDirectory(), Damaged(current_));
    steps_->PrepareAndInstall();

    EXPECT_TRUE(ui_.boxes.empty());
    // One full download replaces the purged package.
    EXPECT_EQ(FullDownloads(), 1u);
    ASSERT_EQ(programs_.InstallerCalls().size(), 1u);
    EXPECT_EQ(programs_.InstallerCalls()[0][1], LocalDirectory() + "quarn.msi");
    // The fresh package ends up in both slots.
    EXPECT_EQ(sigtest::ReadBytes(LocalDirectory() + "quarn.msi"), current_.payload);
    EXPECT_EQ(sigtest::ReadBytes(SetupCopyDirectory() + "quarn.msi"), current_.payload);
}

TEST_F(PrepareTest, BadPackageTwiceInTheDataDirectoryEnds) {
    // Online, the bad package in the data directory is purged and downloaded again; the server
    // hands out the same damaged file, whose check fails after the download.
    PlaceInSlot(SetupCopyDirectory(), Damaged(current_));
    server_.Publish(Damaged(current_).Signed());
    // Cancel after the failed check of the second download ends the run.
    ui_.decisions = {{UserAction::eCancel, {}}};
    steps_->PrepareAndInstall();
    EXPECT_TRUE(programs_.InstallerCalls().empty());
    // The damaged file is purged from the data directory and not put back.
    EXPECT_FALSE(testsupport::PathExists(SetupCopyDirectory() + "quarn.msi"));
    ASSERT_FALSE(ui_.boxes.empty());
    EXPECT_EQ(ui_.boxes[0].text, Text(16900) + "\n\n" + Text(16907));
}

TEST_F(PrepareTest, JustUpdateMsiKeepsTheCurrentPackageWithoutInstalling) {
    context_.justUpdateMsi = true;
    // An older package in the slot makes the current one worth downloading.
    PlaceInSlot(SetupCopyDirectory(), older_);
    steps_->PrepareAndInstall();

    // Updating the kept package asks no legal question.
    EXPECT_EQ(ui_.legalsCalls, 0);
    EXPECT_EQ(FullDownloads(), 1u);
    EXPECT_TRUE(programs_.InstallerCalls().empty());
    ASSERT_EQ(ui_.boxes.size(), 1u);
    // The closing box names the new version and the path of the kept package.
    EXPECT_EQ(ui_.boxes[0].text, Text(16929, {"4.3.20"}) + "\n\n" + Text(16930) + "\n\n" +
                                     Text(11070) + "\n" + SetupCopyDirectory() + "quarn.msi");
    EXPECT_EQ(ui_.boxes[0].flags, MessageBoxFlags::kIconInformation);
    EXPECT_EQ(sigtest::ReadBytes(SetupCopyDirectory() + "quarn.msi"), current_.payload);
}

TEST_F(PrepareTest, JustUpdateMsiFromTheLocalSlot) {
    context_.justUpdateMsi = true;
    context_.dataDirOnFixedDrive = false;
    steps_->PrepareAndInstall();
    // With the data directory not on a fixed drive, the package reaches the setup copy slot
    // through the saving state.
    EXPECT_TRUE(ui_.SawState(State::eSavingMsiToDataDir));
    EXPECT_EQ(sigtest::ReadBytes(SetupCopyDirectory() + "quarn.msi"), current_.payload);
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].flags, MessageBoxFlags::kIconInformation);
    EXPECT_TRUE(programs_.InstallerCalls().empty());
}

TEST_F(PrepareTest, RemovalWithAnAcceptableCachedPackageNeedsNoPackage) {
    context_.uninstallMode = UninstallMode::eUninstallRequested;
    // An installed 4.3.19 is accepted for a removal with the cached package; the 4.3.14 in the
    // next test is not, and the current package is downloaded instead.
    context_.installedDisplayVersion = "4.3.19";
    context_.installedLocalPackage = sandbox_ / "root/Windows/Installer/1a2b.msi";
    steps_->PrepareAndInstall();
    // The mode switches to the cached package, with neither a download nor a check.
    EXPECT_EQ(context_.uninstallMode, UninstallMode::eUninstallWithInstalledPackage);
    EXPECT_EQ(FullDownloads(), 0u);
    EXPECT_FALSE(ui_.SawState(State::eValidatingFileToExecute));
    ASSERT_EQ(programs_.WaitForInstallerCalls(1).size(), 1u);
    // The installer runs the cached package.
    EXPECT_EQ(programs_.InstallerCalls()[0][1], context_.installedLocalPackage);
}

TEST_F(PrepareTest, RemovalWithATooOldCachedPackageGetsTheCurrentOne) {
    context_.uninstallMode = UninstallMode::eUninstallRequested;
    context_.installedDisplayVersion = "4.3.14";
    context_.installedLocalPackage = sandbox_ / "root/Windows/Installer/1a2b.msi";
    steps_->PrepareAndInstall();
    EXPECT_EQ(context_.uninstallMode, UninstallMode::eUninstallRequested);
    EXPECT_EQ(FullDownloads(), 1u);
    const auto calls = programs_.WaitForInstallerCalls(1);
    ASSERT_EQ(calls.size(), 1u);
    // The removal runs the downloaded package from the setup copy slot, with QVHUNINSTALL=1 right
    // after it.
    EXPECT_EQ(calls[0][1], SetupCopyDirectory() + "quarn.msi");
    EXPECT_EQ(calls[0][2], "QVHUNINSTALL=1");
}

} // namespace
} // namespace flowtest
