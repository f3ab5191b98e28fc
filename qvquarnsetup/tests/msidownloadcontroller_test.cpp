// One download attempt: the download file, resume, the check, the move into the slot and the
// texts of every failure.
#include "qvquarnsetup/msidownloadcontroller.h"

#include "platform/testing/volume.h"
#include "platform/time.h"
#include "setupflowfixture.h"

namespace flowtest {
namespace {

// Fixture for the download controller: each test starts with the package current_ served by its
// own update server and already learned by the online check, so a Run fetches current_ unless the
// test changes the server or the files first.
class DownloadControllerTest : public SetupFlowTest {
protected:
    void SetUp() override {
        SetupFlowTest::SetUp();
        // The base fixture may skip the test; returning here keeps a skipped test from installing
        // or starting a check.
        if (IsSkipped()) {
            return;
        }
        Install();
        // The context must name this server before Discovered and Publish, so the online check
        // asks it and not some other address.
        context_.baseUrl = server_.BaseUrl();
        // steps_ is set before Publish on purpose: Publish only runs the online check when steps_
        // is non-null, and every Run in the tests needs context_.onlineInfo to describe current_.
        steps_ = &Discovered();
        // Keeps the download in the data directory; NetworkDataDirectoryKeepsTheDownloadLocally
        // flips it to see the local directory chosen instead.
        context_.dataDirOnFixedDrive = true;
        Publish(current_);
    }
    // Publishes the package and learns it as the online check does.
    void Publish(const Package& package) {
        server_.Publish(package.Signed());
        // ASSERT in a void helper only leaves Publish; the failure is still recorded for the test.
        if (steps_ != nullptr) {
            ASSERT_TRUE(steps_->LookForUpdatedSetup());
            ASSERT_EQ(context_.onlineInfo.PackageId, package.packageId);
        }
    }
    std::string DownloadFile() const { return DownloadDirectory() + "quarn-msi.tmp"; }
    std::string Url() const { return server_.BaseUrl() + "quarn55.msis"; }
    // A download of `package` interrupted after `valid` bytes: the file at its final length with
    // the block at its end, and the resume record.
    void Interrupted(const Package& package, std::size_t valid, bool garbage = false) {
        Bytes file = package.Signed();
        // Zeroes the payload from `valid` (or from 0 for garbage) up to its end, leaving the
        // signature block after it intact. Example: valid 12000 keeps bytes 0..11999 and zeroes
        // the rest of the payload. With garbage the record still claims 12000 bytes, but they are
        // zeros, so the resumed file cannot pass the check.
        std::fill(file.begin() + static_cast<std::ptrdiff_t>(garbage ? 0 : valid),
                  file.begin() + static_cast<std::ptrdiff_t>(package.payload.size()), 0);
        sigtest::WriteBytes(DownloadFile(), file);
        // The record is written after the file, so it sits on the file as it now stands.
        MsiDownloader::WriteResumeRecord(DownloadFile(), static_cast<std::uint32_t>(valid));
    }
    // The Range header of each GET in the order the server saw them; a GET without a range gives
    // "".
    std::vector<std::string> Ranges() const {
        std::vector<std::string> ranges;
        for (const UpdateServer::Seen& seen : server_.Requests()) {
            if (seen.method == "GET") {
                ranges.push_back(seen.range);
            }
        }
        return ranges;
    }

    UpdateServer server_;
    const Package current_ = MakePackage("0004.0003.0020", "4.3.20", 1);
    MainController* steps_ = nullptr;
};

TEST_F(DownloadControllerTest, NewDownloadEndsCheckedInTheSlot) {
    // The file is at its final length, ending with the block, before the first byte arrives.
    std::mutex seenMutex;
    Bytes seenFile;
    server_.OnRequest([&](const httplib::Request& request) {
        // Only the first, range-less GET is captured: that is the moment before any body byte has
        // been written.
        if (request.method == "GET" && request.get_header_value("Range").empty()) {
            std::lock_guard lock(seenMutex);
            seenFile = sigtest::ReadBytes(DownloadFile());
        }
    });
    // Requests made by the online check in SetUp are left out of the count below.
    const auto before = server_.Requests().size();
    testsupport::LogCapture log;
    MsiDownloadController download(*steps_, context_, ui_);

    EXPECT_TRUE(download.Run());

    std::lock_guard lock(seenMutex);
    ASSERT_EQ(seenFile.size(), current_.Signed().size());
    EXPECT_TRUE(std::equal(current_.block.begin(), current_.block.end(),
                           seenFile.end() - static_cast<std::ptrdiff_t>(current_.block.size())));
    EXPECT_TRUE(log.Contains("Starting new download on file " + DownloadFile()));
    EXPECT_TRUE(log.Contains("Downloading from: " + Url()));
    // Exactly one request: a fresh download sends its GET without asking the size first.
    EXPECT_EQ(server_.Requests().size() - before, 1u) << "a new download needs no size";
    EXPECT_EQ(sigtest::ReadBytes(SetupCopyDirectory() + "quarn.msi"), current_.payload);
    EXPECT_EQ(sigtest::ReadBytes(SetupCopyDirectory() + "quarn-msi.info"), current_.block);
    EXPECT_FALSE(testsupport::PathExists(DownloadFile()));
    EXPECT_EQ(context_.presentPackage.location, PackageLocation::eLocationDataDir);
    EXPECT_EQ(context_.presentPackage.packageId, current_.packageId);
    EXPECT_EQ(context_.presentPackage.version, current_.version);
    EXPECT_TRUE(context_.presentPackage.validated);
    EXPECT_TRUE(download.MessageText().empty());
    EXPECT_TRUE(ui_.SawDetail(Text(16904)));
}

TEST_F(DownloadControllerTest, NetworkDataDirectoryKeepsTheDownloadLocally) {
    context_.dataDirOnFixedDrive = false;
    MsiDownloadController download(*steps_, context_, ui_);
    EXPECT_TRUE(download.Run());
    EXPECT_EQ(sigtest::ReadBytes(LocalDirectory() + "quarn.msi"), current_.payload);
    EXPECT_EQ(context_.presentPackage.location, PackageLocation::eLocationLocal);
}

TEST_F(DownloadControllerTest, InterruptedDownloadOfTheSamePackageResumes) {
    // Same package, 12000 valid bytes: the controller must resume, which shows up as the range
    // bytes=12000- on the last GET.
    Interrupted(current_, 12000);
    testsupport::LogCapture log;
    MsiDownloadController download(*steps_, context_, ui_);
    EXPECT_TRUE(download.Run());
    EXPECT_TRUE(log.Contains("Resuming download on file " + DownloadFile()));
    EXPECT_EQ(Ranges().back(), "bytes=12000-");
    EXPECT_EQ(sigtest::ReadBytes(SetupCopyDirectory() + "quarn.msi"), current_.payload);
}

TEST_F(DownloadControllerTest, InterruptedDownloadOfAnotherVersionStartsAnew) {
    // The leftover file belongs to 4.3.19 while the check learned 4.3.20, so its record is ignored
    // and the last GET carries no range.
    Interrupted(MakePackage("0004.0003.0019", "4.3.19", 2), 12000);
    testsupport::LogCapture log;
    MsiDownloadController download(*steps_, context_, ui_);
    EXPECT_TRUE(download.Run());
    EXPECT_TRUE(log.Contains("Starting new download on file " + DownloadFile()));
    EXPECT_EQ(Ranges().back(), "");
    EXPECT_EQ(sigtest::ReadBytes(SetupCopyDirectory() + "quarn.msi"), current_.payload);
}

TEST_F(DownloadControllerTest, BadResumedDownloadIsMarkedAndStartsAnewNextTime) {
    Interrupted(current_, 12000, /*garbage=*/true);
    MsiDownloadController first(*steps_, context_, ui_);
    EXPECT_FALSE(first.Run());
    // Message and detail both add Text(16908) after the check failure; it is absent in the failure
    // without resume further down.
    const std::string expected = Text(16900) + "\n\n" + Text(16907) + " " + Text(16908);
    EXPECT_EQ(first.MessageText(), expected);
    EXPECT_EQ(first.DetailText(), expected);
    const std::string marker = "<InvalidMarker Reason=\"Bad signature detected after download\" />";
    const std::string file = testsupport::ReadFileOrFail(DownloadFile());
    // The marker is appended at the very end of the download file; the second Run below sees it
    // and starts anew instead of resuming.
    EXPECT_EQ(file.substr(file.size() - marker.size()), marker);

    testsupport::LogCapture log;
    MsiDownloadController second(*steps_, context_, ui_);
    EXPECT_TRUE(second.Run());
    EXPECT_TRUE(log.Contains("Starting new download on file " + DownloadFile()));
    EXPECT_EQ(sigtest::ReadBytes(SetupCopyDirectory() + "quarn.msi"), current_.payload);
}

TEST_F(DownloadControllerTest, DamagedPublishedPackageWithoutResume) {
    Package damaged = current_;
    damaged.payload[10] ^= 0xFF; // the block only covers the tail in the online check
    // The server is fed directly, not through the fixture's Publish, so the context keeps
    // current_'s online info while the server delivers the damaged bytes.
    server_.Publish(damaged.Signed());
    MsiDownloadController download(*steps_, context_, ui_);
    EXPECT_FALSE(download.Run());
    EXPECT_EQ(download.MessageText(), Text(16900) + "\n\n" + Text(16907));
    EXPECT_EQ(download.DetailText(), download.MessageText());
    EXPECT_FALSE(testsupport::PathExists(SetupCopyDirectory() + "quarn.msi"));
}

TEST_F(DownloadControllerTest, ServerWithoutThePackage) {
    server_.SetStatus(404);
    MsiDownloadController download(*steps_, context_, ui_);
    EXPECT_FALSE(download.Run());
    const std::string& message = download.MessageText();
    // The message is the failure line, Text(9625), the request's own error text and then the URL;
    // only the start, the end and a non-empty middle are checked.
    const std::string start = Text(16900) + "\n\n" + Text(9625) + "\n";
    const std::string end = "\n\nURL:\n" + Url();
    EXPECT_EQ(message.rfind(start, 0), 0u) << message;
    EXPECT_EQ(message.substr(message.size() - end.size()), end) << message;
    EXPECT_GT(message.size(), start.size() + end.size()) << "the request's error text";
    // The detail uses Text(16879) and carries neither the URL nor the request's error text.
    EXPECT_EQ(download.DetailText(), Text(16900) + "\n\n" + Text(16879));
}

TEST_F(DownloadControllerTest, CancelLeavesNoTexts) {
    server_.OnRequest([this](const httplib::Request& request) {
        if (request.method == "GET") {
            // The cancel flag is set as soon as the GET reaches the server, which Stall keeps from
            // answering.
            context_.cancelRequested = 1;
        }
    });
    server_.Stall();
    MsiDownloadController download(*steps_, context_, ui_);
    EXPECT_FALSE(download.Run());
    EXPECT_EQ(download.MessageText(), "");
    EXPECT_EQ(download.DetailText(), "");
    // Lets the stalled server thread finish once the controller has already returned.
    server_.Release();
}

TEST_F(DownloadControllerTest, UnwritableDownloadFileNamesThePath) {
    // A folder where the download file should be.
    testsupport::MakeDirectories(DownloadFile());
    MsiDownloadController download(*steps_, context_, ui_);
    EXPECT_FALSE(download.Run());
    const std::string start = Text(16901) + "\n\n" + Text(9625) + "\n";
    const std::string end = "\n\n" + Text(11070) + "\n" + DownloadFile();
    const std::string& message = download.MessageText();
    EXPECT_EQ(message.rfind(start, 0), 0u) << message;
    EXPECT_EQ(message.substr(message.size() - end.size()), end) << message;
    // The detail uses Text(16902) where the message has Text(9625) with the error text; both end
    // with Text(11070) and the path.
    EXPECT_EQ(download.DetailText(), Text(16901) + "\n\n" + Text(16902) + end);
}

TEST_F(DownloadControllerTest, FullVolumeNamesTheSpaceNeeded) {
    const std::string volume = sandbox_ / "volume/";
    std::string why;
    if (!platform::testing::MountTestVolume(volume, "tmpfs", "size=1m", &why)) {
        GTEST_SKIP() << "no small volume of our own here: " << why;
    }
    context_.downloadDirectory = volume;
    // A length far beyond the 1 MiB volume, so the space hint in the message below is reached.
    context_.onlineInfo.PayloadLength = 950'000'000;
    MsiDownloadController download(*steps_, context_, ui_);
    EXPECT_FALSE(download.Run());
    const std::string hint =
        "\n\n" + Text(16903, {"1.0 GB"}) + "\n\n" + Text(11070) + "\n" + volume + "quarn-msi.tmp";
    const std::string& message = download.MessageText();
    EXPECT_EQ(message.rfind(Text(16901) + "\n\n" + Text(9625) + "\n", 0), 0u) << message;
    EXPECT_EQ(message.substr(message.size() - hint.size()), hint) << message;
    platform::testing::UnmountTestVolume(volume);
}

TEST_F(DownloadControllerTest, ProgressTexts) {
    std::uint64_t now = 7'000'000'000;
    // The overriding clock returns `now`, so each step below chooses how much time has passed.
    platform::SetClockOverride([&] { return now; }, {});
    // Its destructor restores the real clock however the test ends, including through a failed
    // ASSERT.
    struct RealClockAfterwards {
        ~RealClockAfterwards() { platform::ClearClockOverride(); }
    } realClock;
    // 10 MiB announced. The progress is in tenths of a percent: 1 MiB gives 100 and 10 MiB - 50000
    // bytes gives 995.
    context_.onlineInfo.PayloadLength = 10 * 1048576;
    MsiDownloadController download(*steps_, context_, ui_);
    const std::string unchanged(UiInterface::TextUnchanged);
    struct Step {
        std::uint64_t advanceMs;
        std::uint32_t bytes;
        std::string detail;
        int progress;
    };
    const Step steps[] = {
        {0, 1048576, Text(16898, {10, 9}), 100}, // first text: 10 %, 9 MB left
        {1000, 2 * 1048576, unchanged, 200},     // within 1.5 s: the bar only
        {600, 5 * 1048576 + 1, Text(16898, {50, 4}), 500},
        {2000, 10 * 1048576 - 50000, unchanged, 995}, // the last tenth of a mebibyte
        {0, 10 * 1048576 + 1, "", 100},               // more than announced
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.bytes);
        now += step.advanceMs;
        ui_.updates.clear();
        download.OnProgress(step.bytes);
        ASSERT_EQ(ui_.updates.size(), 1u);
        // The first text is never touched by progress.
        EXPECT_EQ(ui_.updates[0].text1, unchanged);
        EXPECT_EQ(ui_.updates[0].text2, step.detail);
        EXPECT_EQ(ui_.updates[0].progress, step.progress);
    }
    // The length of the package the attempt fetches, as it was when the attempt began.
    context_.onlineInfo.PayloadLength = 0;
    // A zero length means the length is not known: no detail text, and the bar shows 100.
    MsiDownloadController unknownLength(*steps_, context_, ui_);
    ui_.updates.clear();
    unknownLength.OnProgress(5);
    ASSERT_EQ(ui_.updates.size(), 1u);
    EXPECT_EQ(ui_.updates[0].text2, "");
    EXPECT_EQ(ui_.updates[0].progress, 100);
}

} // namespace
} // namespace flowtest
