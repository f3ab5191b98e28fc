// The chain of trust from the slots to the installer: whatever lies beside the program, in the data
// directory, in the local slot or on the server, the installer is handed only the file that passed
// the full check in this run, a bad package is purged from its own slot only, and a good package is
// never destroyed by a bad one.
#include "platform/file.h"
#include "setupflowfixture.h"

namespace flowtest {
namespace {

// What a slot holds. "Tampered" is the genuine signature of the newer package over a payload with
// one byte changed, so its quick check passes and only the full check finds it; "unsplit" is a
// package with its signature still appended, as a run that ended between the move into the slot and
// the split leaves it.
enum class Content { None, Older, Newer, TamperedNewer, UnsplitNewer, UnsplitTamperedNewer };
// Offline only sets the offline flag. Older and Newer choose which package the server publishes.
enum class Offer { Offline, Older, Newer };
// None marks a case where the installer must not run at all.
enum class Slot { None, Program, Data, Local };

// Readable names make a failed comparison print words rather than enum values.
std::string Name(Content content) {
    switch (content) {
    case Content::None:
        return "nothing";
    case Content::Older:
        return "older";
    case Content::Newer:
        return "newer";
    case Content::TamperedNewer:
        return "tampered newer";
    case Content::UnsplitNewer:
        return "unsplit newer";
    case Content::UnsplitTamperedNewer:
        return "unsplit tampered newer";
    }
    // Reached only for a value outside the enum.
    return "?";
}

class TrustTest : public SetupFlowTest {
protected:
    // Each test starts with an installation and uses a program directory inside the sandbox, so a
    // package can be placed beside the program.
    void SetUp() override {
        SetupFlowTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        Install();
        context_.baseUrl = server_.BaseUrl();
        // steps_ starts on the discovered controller. Table tests re-point it after each reset.
        steps_ = &Discovered();
        context_.exeDirectory = ProgramDirectory();
        context_.exePath = ProgramDirectory() + "QuarnSetup";
    }

    std::string ProgramDirectory() const { return sandbox_ / "programm/"; }
    std::string Directory(Slot slot) const {
        switch (slot) {
        case Slot::Program:
            return ProgramDirectory();
        case Slot::Data:
            return SetupCopyDirectory();
        case Slot::Local:
            return LocalDirectory();
        case Slot::None:
            break;
        }
        // Slot::None has no directory and gives an empty string.
        return {};
    }

    // Flips the lowest bit of the middle byte of a copy. For a 1000-byte payload that is byte 500,
    // and the fixture's own package stays untouched.
    static Package Tampered(Package package) {
        package.payload[package.payload.size() / 2] ^= 0x01;
        return package;
    }
    void Put(Slot slot, Content content) const {
        const std::string directory = Directory(slot);
        // The directory is created even for Content::None, so every slot exists but may be empty.
        testsupport::MakeDirectories(directory);
        switch (content) {
        case Content::None:
            return;
        case Content::Older:
            return PlaceInSlot(directory, older_);
        case Content::Newer:
            return PlaceInSlot(directory, newer_);
        case Content::TamperedNewer:
            return PlaceInSlot(directory, Tampered(newer_));
        case Content::UnsplitNewer:
            // An unsplit package is the signed bytes written as quarn.msi with no quarn-msi.info
            // beside it.
            return sigtest::WriteBytes(directory + "quarn.msi", newer_.Signed());
        case Content::UnsplitTamperedNewer:
            return sigtest::WriteBytes(directory + "quarn.msi", Tampered(newer_).Signed());
        }
    }
    // What a slot holds now: a package with its signature file, judged by its bytes.
    Content Held(Slot slot) const {
        const std::string package = Directory(slot) + "quarn.msi";
        const std::string signature = Directory(slot) + "quarn-msi.info";
        if (!testsupport::PathExists(package)) {
            return Content::None;
        }
        const Bytes bytes = sigtest::ReadBytes(package);
        if (!testsupport::PathExists(signature)) {
            // With no signature file, only bytes equal to the newer signed package count as
            // UnsplitNewer. Anything else is reported as UnsplitTamperedNewer.
            return bytes == newer_.Signed() ? Content::UnsplitNewer : Content::UnsplitTamperedNewer;
        }
        if (bytes == older_.payload && sigtest::ReadBytes(signature) == older_.block) {
            return Content::Older;
        }
        if (bytes == newer_.payload && sigtest::ReadBytes(signature) == newer_.block) {
            return Content::Newer;
        }
        // A payload and block pair matching neither package, including a mismatched pair, is
        // reported as TamperedNewer.
        return Content::TamperedNewer;
    }
    // What the installer's run `n` was given.
    Content Given(std::size_t n) const {
        // An empty result means the installer's call n had no package to report.
        const std::string package = programs_.PackageOfCall(n);
        if (package.empty()) {
            return Content::None;
        }
        const Bytes bytes(package.begin(), package.end());
        if (bytes == older_.payload) {
            return Content::Older;
        }
        if (bytes == newer_.payload) {
            return Content::Newer;
        }
        return Content::TamperedNewer;
    }
    void Offering(Offer offer) {
        context_.offline = offer == Offer::Offline;
        // The offline case still publishes the newer package. Only the offline flag sets it apart
        // from Offer::Newer.
        server_.Publish(offer == Offer::Older ? older_.Signed() : newer_.Signed());
    }
    // The run from the package search on, and its end as the run has it.
    void RunSetup() {
        // Starts at the package search, so the agreement and the start of the run are skipped. The
        // local delete below does the end of a run when the flag asks for it.
        steps_->PrepareAndInstall();
        if (context_.deleteLocalCopyAtEnd) {
            steps_->DeleteSetupFiles(PackageLocation::eLocationLocal);
        }
    }

    UpdateServer server_;
    // The two packages differ only in the last part of the version, and older_ matches the
    // installed version set in each table case.
    const Package older_ = MakePackage("0004.0000.0055.0001", "4.0.55.1", 1);
    const Package newer_ = MakePackage("0004.0000.0055.0002", "4.0.55.2", 2);
    // Re-pointed after each controller reset, so it must never be kept across one.
    MainController* steps_ = nullptr;
};

TEST_F(TrustTest, TheInstallerGetsOnlyTheVerifiedPackage) {
    // Each row sets up the three slots and the offer, and states which slot the installer runs and
    // what every slot holds afterwards.
    struct Case {
        const char* name;
        bool dataOnFixedDrive;
        Content program, data, local;
        Offer offer;
        // The package file the installer is given, and its content.
        Slot run;
        Content given;
        // What the slots hold afterwards.
        Content programAfter, dataAfter, localAfter;
        bool noPackageMessage = false;
    };
    using C = Content;
    // First row: a tampered newer package beside the program, nothing elsewhere, and the server
    // offers the older one. The older package lands in the data directory and is run from there,
    // while the tampered file beside the program stays untouched.
    const Case cases[] = {
        {"a tampered newer package beside the program does not replace the verified download", true,
         C::TamperedNewer, C::None, C::None, Offer::Older, Slot::Data, C::Older, C::TamperedNewer,
         C::Older, C::None},
        {"a genuine newer package beside the program does not undo the server's rollback", true,
         C::Newer, C::None, C::None, Offer::Older, Slot::Data, C::Older, C::Newer, C::Older,
         C::None},
        {"a bad package beside the program is purged, the good data-directory one is run", true,
         C::TamperedNewer, C::Older, C::None, Offer::Offline, Slot::Data, C::Older, C::None,
         C::Older, C::None},
        {"the same online: the bad package beside the program is purged, the current one fetched",
         true, C::TamperedNewer, C::Older, C::None, Offer::Newer, Slot::Data, C::Newer, C::None,
         C::Newer, C::None},
        {"a damaged local package never overwrites the good data-directory package", false, C::None,
         C::Older, C::TamperedNewer, Offer::Offline, Slot::Local, C::Older, C::None, C::Older,
         C::None},
        {"the same online: the current package is fetched and kept", false, C::None, C::Older,
         C::TamperedNewer, Offer::Newer, Slot::Local, C::Newer, C::None, C::Newer, C::None},
        {"a data directory on a network drive is run from the local copy, checked itself", false,
         C::None, C::Newer, C::None, Offer::Offline, Slot::Local, C::Newer, C::None, C::Newer,
         C::None},
        {"a package still carrying its signature is checked, split and run bare", true, C::None,
         C::UnsplitNewer, C::None, Offer::Offline, Slot::Data, C::Newer, C::None, C::Newer,
         C::None},
        {"a tampered package still carrying its signature is purged", true, C::Older,
         C::UnsplitTamperedNewer, C::None, Offer::Offline, Slot::Program, C::Older, C::Older,
         C::None, C::None},
        {"nothing authentic anywhere: every bad slot purged once, nothing run", true,
         C::TamperedNewer, C::TamperedNewer, C::None, Offer::Offline, Slot::None, C::None, C::None,
         C::None, C::None, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh controller, empty slots and an empty installer-calls directory per row keep one
        // row's files and calls out of the next.
        SetupFlowTest::controller_.reset();
        steps_ = &Controller();
        ASSERT_TRUE(steps_->AttachRuntime());
        for (const Slot slot : {Slot::Program, Slot::Data, Slot::Local}) {
            testsupport::RemoveTree(Directory(slot));
        }
        testsupport::MakeDirectories(DownloadDirectory());
        testsupport::RemoveTree(sandbox_ / "installer-calls");
        testsupport::MakeDirectories(sandbox_ / "installer-calls");
        Put(Slot::Program, c.program);
        Put(Slot::Data, c.data);
        Put(Slot::Local, c.local);
        Offering(c.offer);
        context_.dataDirOnFixedDrive = c.dataOnFixedDrive;
        // Set so that RunSetup deletes the local slot at the end. Rows that run from the local
        // slot therefore expect it empty afterwards.
        context_.deleteLocalCopyAtEnd = true;
        context_.userAction = UserAction::eRetry;
        // The installed version equals older_, which is what makes newer_ an upgrade and older_ a
        // rollback.
        context_.lastInstalledSetupVersion = "4.0.55.1";
        // Clears online information left by the previous row.
        context_.onlineInfo = {};
        ui_.boxes.clear();
        testsupport::LogCapture log;

        RunSetup();

        const auto calls = programs_.InstallerCalls();
        std::string lines;
        for (const std::string& line : log.Lines()) {
            lines += line;
        }
        // The joined log lines go into the failure trace, so a mismatch shows what the run did.
        SCOPED_TRACE(lines);
        if (c.run == Slot::None) {
            EXPECT_TRUE(calls.empty());
        } else {
            ASSERT_EQ(calls.size(), 1u);
            // The path at index 1 must be the chosen slot's quarn.msi, and the bytes given must
            // match the expected package.
            EXPECT_EQ(calls[0][1], Directory(c.run) + "quarn.msi");
            EXPECT_EQ(Name(Given(0)), Name(c.given));
        }
        EXPECT_EQ(Name(Held(Slot::Program)), Name(c.programAfter));
        EXPECT_EQ(Name(Held(Slot::Data)), Name(c.dataAfter));
        EXPECT_EQ(Name(Held(Slot::Local)), Name(c.localAfter));
        if (c.noPackageMessage) {
            ASSERT_EQ(ui_.BoxTexts().size(), 1u);
            // The single message is two texts separated by a blank line.
            EXPECT_EQ(ui_.BoxTexts()[0], Text(16909) + "\n\n" + Text(16910));
        } else {
            EXPECT_TRUE(ui_.BoxTexts().empty());
        }
    }
}

// The file is held open with only read sharing, so deleting it fails while the handle lives and
// the tampered file stays in place.
TEST_F(TrustTest, ABadPackageThatCannotBeDeletedIsNeverChosenAgain) {
    // The package beside the program is in use elsewhere, so the purge cannot remove it.
    Put(Slot::Program, Content::TamperedNewer);
    Put(Slot::Data, Content::Older);
    Offering(Offer::Offline);
    context_.dataDirOnFixedDrive = true;
    platform::File holder;
    ASSERT_TRUE(holder.Open(ProgramDirectory() + "quarn.msi", platform::FileAccess::Read,
                            platform::FileShare::Read, platform::FileDisposition::OpenExisting));
    RunSetup();

    ASSERT_EQ(programs_.InstallerCalls().size(), 1u);
    EXPECT_EQ(programs_.InstallerCalls()[0][1], SetupCopyDirectory() + "quarn.msi");
    EXPECT_EQ(Name(Given(0)), Name(Content::Older));
    // The purge failed, yet the good data directory package was chosen and no box was shown.
    EXPECT_EQ(sigtest::ReadBytes(ProgramDirectory() + "quarn.msi"), Tampered(newer_).payload)
        << "still there";
    EXPECT_TRUE(ui_.BoxTexts().empty());
}

TEST_F(TrustTest, APackageChangedAfterItsCheckIsCheckedAgainBeforeARetry) {
    Put(Slot::Data, Content::Newer);
    Offering(Offer::Offline);
    context_.dataDirOnFixedDrive = true;
    // The first installer run fails with 1603, and a second run would get 0. The decision callback
    // changes byte 10 of the package while the retry is being decided.
    programs_.SetExitCodes({1603, 0});
    // While the user looks at the failed installation, the package is changed in place.
    ui_.decisions = {{UserAction::eRetry, [this](SetupContext&) {
                          Bytes bytes = sigtest::ReadBytes(SetupCopyDirectory() + "quarn.msi");
                          bytes[10] ^= 0x01;
                          sigtest::WriteBytes(SetupCopyDirectory() + "quarn.msi", bytes);
                      }}};
    RunSetup();

    // The retry checks the package again, finds the change and does not run it.
    EXPECT_EQ(programs_.InstallerCalls().size(), 1u) << "the changed package is never run";
    EXPECT_EQ(Name(Held(Slot::Data)), Name(Content::None)) << "it is purged";
    const std::vector<std::string> boxes = ui_.BoxTexts();
    ASSERT_EQ(boxes.size(), 2u);
    // First the failure message with its exit code, then the no-package message after the changed
    // file is purged.
    EXPECT_EQ(boxes[0], Text(16924, {1603}));
    EXPECT_EQ(boxes[1], Text(16909) + "\n\n" + Text(16910));
}

TEST_F(TrustTest, JustUpdatingThePackageChecksItAndReportsFailures) {
    struct Case {
        const char* name;
        Content data, local;
        bool blocked; // a folder stands where the data directory's package belongs
        std::string box;
        std::uint32_t flags;
        Content dataAfter;
    };
    // The suffix shared by the success messages. The kept package's path follows it.
    const std::string done = "\n\n" + Text(16930) + "\n\n" + Text(11070) + "\n";
    const Case cases[] = {
        {"a damaged local package is purged, the kept one confirmed", Content::Older,
         Content::TamperedNewer, false,
         Text(16929, {"4.0.55.1"}) + done + SetupCopyDirectory() + "quarn.msi",
         MessageBoxFlags::kIconInformation, Content::Older},
        {"a good local package is kept in the data directory", Content::Older, Content::Newer,
         false, Text(16929, {"4.0.55.2"}) + done + SetupCopyDirectory() + "quarn.msi",
         MessageBoxFlags::kIconInformation, Content::Newer},
        {"a copy that fails is a failure", Content::None, Content::Newer, true,
         Text(16928) + "\n\n" + Text(9625) + "\n", MessageBoxFlags::kIconError, Content::None},
        {"no package at all", Content::None, Content::None, false,
         Text(16909) + "\n\n" + Text(16910), MessageBoxFlags::kIconError, Content::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetupFlowTest::controller_.reset();
        steps_ = &Controller();
        ASSERT_TRUE(steps_->AttachRuntime());
        testsupport::RemoveTree(SetupCopyDirectory());
        testsupport::RemoveTree(LocalDirectory());
        testsupport::MakeDirectories(DownloadDirectory());
        Put(Slot::Data, c.data);
        Put(Slot::Local, c.local);
        // A directory named quarn.msi, with a child inside it, stands where the package is copied
        // to, so the copy into the data directory fails.
        if (c.blocked) {
            testsupport::MakeDirectories(SetupCopyDirectory() + "quarn.msi/x");
        }
        Offering(Offer::Offline);
        context_.justUpdateMsi = true;
        // Each row keeps the data directory off a fixed drive.
        context_.dataDirOnFixedDrive = false;
        context_.deleteLocalCopyAtEnd = true;
        ui_.boxes.clear();

        RunSetup();

        EXPECT_TRUE(programs_.InstallerCalls().empty());
        const std::vector<std::string> boxes = ui_.BoxTexts();
        ASSERT_EQ(boxes.size(), 1u);
        // rfind with position 0 is a prefix test, so the box only has to start with the expected
        // text.
        EXPECT_EQ(boxes[0].rfind(c.box, 0), 0u) << boxes[0];
        EXPECT_EQ(ui_.boxes[0].flags, c.flags);
        if (!c.blocked) {
            EXPECT_EQ(Name(Held(Slot::Data)), Name(c.dataAfter));
        } else {
            // When the copy fails, the good local package must survive even though
            // deleteLocalCopyAtEnd is set.
            EXPECT_EQ(Name(Held(Slot::Local)), Name(Content::Newer))
                << "the package that could not be kept is not deleted either";
        }
    }
}

} // namespace
} // namespace flowtest
