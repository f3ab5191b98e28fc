#include "qvquarnsetup/msidownloader.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "downloadtestservers.h"
#include "platform/file.h"
#include "platform/streams.h"
#include "platform/testing/volume.h"
#include "qvaux/kolvlibsystemos.h"
#include "runtime/messagecatalog.h"
#include "runtime/proxysettings.h"
#include "testsupport/testsupport.h"

namespace {

using dltest::SeenRequest;

constexpr std::uint32_t kChunk = 65536;

std::string FileText(const std::string& path) {
    return platform::GetPathKind(path) == platform::PathKind::File
               ? testsupport::ReadFileOrFail(path)
               : std::string();
}

// Remembers the first and the last progress and sets the cancel flag at the first one when asked
// to; then, when asked to, stays in that call until Unblock.
class Progress final : public IMsiDownloaderProgressConsumer {
public:
    void OnProgress(std::uint32_t bytesInFile) override {
        if (calls++ == 0) {
            first = bytesInFile;
        }
        last = bytesInFile;
        if (cancelAtFirst != nullptr) {
            cancelAtFirst->store(1);
        }
        if (blockAtFirst) {
            std::unique_lock lock(mutex_);
            blocked_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return unblocked_; });
        }
    }
    void Unblock() {
        {
            std::lock_guard lock(mutex_);
            unblocked_ = true;
        }
        changed_.notify_all();
    }
    bool IsBlocked() {
        std::lock_guard lock(mutex_);
        return blocked_ && !unblocked_;
    }
    std::atomic<std::uint32_t> first{0};
    std::atomic<std::uint32_t> last{0};
    std::atomic<int> calls{0};
    std::atomic<std::uint8_t>* cancelAtFirst = nullptr;
    bool blockAtFirst = false;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool blocked_ = false;
    bool unblocked_ = false;
};

// Runs a download on a thread of its own, so that a test can watch it and a download that never
// returns cannot hang the test.
class BackgroundDownload {
public:
    BackgroundDownload(MsiDownloader& downloader, std::string url, std::string path)
        : thread_([this, &downloader, url = std::move(url), path = std::move(path)] {
              const MsiDownloadResult result = downloader.Download(url, path, ProxyConfig{});
              std::lock_guard lock(mutex_);
              result_ = result;
              changed_.notify_all();
          }) {}
    ~BackgroundDownload() { thread_.join(); }
    // The result once Download has returned; none after `limit` (a hang guard).
    std::optional<MsiDownloadResult> Wait(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [this] { return result_.has_value(); });
        return result_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<MsiDownloadResult> result_;
    std::thread thread_;
};

const std::string& CancelText() {
    static const std::string text = FormatCatalogText(1476) + ".";
    return text;
}

TEST(MsiDownloaderRecordTest, ParsesTheValidCount) {
    struct Case {
        const char* text;
        std::uint32_t count;
    };
    const Case cases[] = {
        {"<ValidCount>1048576</ValidCount>", 1048576},
        {"", 0},
        {"1048576", 0},
        {"<ValidCount>12", 0},
        {"12</ValidCount>", 0},
        {"x<ValidCount>42abc</ValidCount>y", 42},
        {"</ValidCount><ValidCount>7</ValidCount>", 7},
        {"<ValidCount> 7</ValidCount>", 0},
        {"<ValidCount>4294967295</ValidCount>", 4294967295u},
        {"<ValidCount>99999999999</ValidCount>", 4294967295u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(MsiDownloader::ParseResumeRecord(c.text), c.count);
    }
    EXPECT_EQ(MsiDownloader::FormatResumeRecord(1048576), "<ValidCount>1048576</ValidCount>");
}

TEST(MsiDownloaderRecordTest, LivesInTheFilesStream) {
    testsupport::TempDir dir;
    const std::string path = dir / "quarn-msi.tmp";
    EXPECT_EQ(MsiDownloader::ReadResumeRecord(path), 0u) << "no file";
    testsupport::WriteFileOrFail(path, "data");
    EXPECT_EQ(MsiDownloader::ReadResumeRecord(path), 0u) << "no record";
    MsiDownloader::WriteResumeRecord(path, 500);
    std::string stream;
    ASSERT_TRUE(platform::ReadFileStream(path, "qvhresume", &stream));
    EXPECT_EQ(stream, "<ValidCount>500</ValidCount>");
    EXPECT_EQ(MsiDownloader::ReadResumeRecord(path), 500u);
    EXPECT_EQ(FileText(path), "data") << "the file's own content is untouched";
}

// The resume decisions against a server that follows the rules: the in-process one and nginx.
enum class ServerKind { eFault, eNginx };

class MsiDownloaderResumeTest : public ::testing::TestWithParam<ServerKind> {
protected:
    void SetUp() override {
        content_ = dltest::Content(300'000, 11);
        testsupport::WriteFileOrFail(www_ / "quarn55.msis", content_);
        if (GetParam() == ServerKind::eFault) {
            server_ = std::make_unique<dltest::FaultServer>(content_);
        } else {
            auto nginx = std::make_unique<dltest::NginxServer>(www_.Path());
            if (!nginx->Started()) {
                GTEST_SKIP() << nginx->Why();
            }
            server_ = std::move(nginx);
        }
    }

    std::string content_;
    testsupport::TempDir www_;
    testsupport::TempDir dir_;
    std::unique_ptr<dltest::TestServer> server_;
};

TEST_P(MsiDownloaderResumeTest, ContinuesAfterTheRecordedBytes) {
    const std::uint32_t size = static_cast<std::uint32_t>(content_.size());
    const std::uint32_t half = size / 2;
    struct Case {
        const char* name;
        bool fileExists;
        std::string before;                  // the file's content before the download
        std::optional<std::uint32_t> record; // none: no resume record
        std::vector<SeenRequest> requests;
        bool resumed;
    };
    const std::string zeros(size, '\0');
    const std::string halfDone = content_.substr(0, half) + std::string(size - half, '\0');
    const Case cases[] = {
        {"no file, no record", false, "", std::nullopt, {{"GET", ""}}, false},
        {"pre-sized file, no record", true, zeros, std::nullopt, {{"GET", ""}}, false},
        {"record equal to the remote size", true, content_, size, {{"HEAD", ""}}, false},
        {"record larger than the remote size",
         true,
         halfDone,
         size + 100,
         {{"HEAD", ""}, {"GET", ""}},
         false},
        {"record smaller than the remote size",
         true,
         halfDone,
         half,
         {{"HEAD", ""}, {"GET", "bytes=" + std::to_string(half) + "-"}},
         true},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_ / ("quarn-msi." + std::to_string(++round));
        if (c.fileExists) {
            testsupport::WriteFileOrFail(path, c.before);
        }
        if (c.record) {
            MsiDownloader::WriteResumeRecord(path, *c.record);
        }
        const std::size_t seenBefore = server_->Requests().size();

        auto progress = std::make_shared<Progress>();
        MsiDownloader downloader(progress);
        EXPECT_EQ(downloader.Download(server_->Url(), path, ProxyConfig{}),
                  MsiDownloadResult::eComplete)
            << downloader.GetMessage();
        EXPECT_TRUE(downloader.IsFinished());
        EXPECT_EQ(downloader.WasResumed(), c.resumed);
        EXPECT_TRUE(FileText(path) == content_) << "the file is the remote file";
        EXPECT_EQ(MsiDownloader::ReadResumeRecord(path), size);
        const std::vector<SeenRequest> seen = server_->Requests();
        EXPECT_EQ(
            std::vector<SeenRequest>(seen.begin() + static_cast<long>(seenBefore), seen.end()),
            c.requests);
        if (c.requests.size() > 1 || c.requests[0].method == "GET") {
            EXPECT_EQ(progress->last.load(), size);
        } else {
            EXPECT_EQ(progress->calls.load(), 0) << "nothing was fetched";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, MsiDownloaderResumeTest,
                         ::testing::Values(ServerKind::eFault, ServerKind::eNginx),
                         [](const auto& info) {
                             return info.param == ServerKind::eFault ? std::string("InProcess")
                                                                     : std::string("Nginx");
                         });

class MsiDownloaderFaultTest : public ::testing::Test {
protected:
    void StartServer(std::size_t size) {
        content_ = dltest::Content(size, 23);
        server_ = std::make_unique<dltest::FaultServer>(content_);
        ASSERT_TRUE(server_->Started());
    }
    std::string Path() const { return dir_ / "quarn-msi.tmp"; }
    // The file as the download controller leaves it: its final length, nothing valid yet.
    void PreSize(std::size_t length) {
        testsupport::WriteFileOrFail(Path(), std::string(length, '\0'));
    }

    std::string content_;
    testsupport::TempDir dir_;
    std::unique_ptr<dltest::FaultServer> server_;
};

// The server answers the range with the whole file: it is written from the start, so the file
// stays the remote file and not the valid part followed by all of it.
TEST_F(MsiDownloaderFaultTest, AWholeFileForARangeIsWrittenFromTheStart) {
    StartServer(300'000);
    const std::uint32_t valid = 100'000;
    testsupport::WriteFileOrFail(Path(), content_.substr(0, valid) +
                                             std::string(content_.size() - valid, '\0'));
    MsiDownloader::WriteResumeRecord(Path(), valid);
    server_->SetIgnoreRange(true);

    auto progress = std::make_shared<Progress>();
    MsiDownloader downloader(progress);
    EXPECT_EQ(downloader.Download(server_->Url(), Path(), ProxyConfig{}),
              MsiDownloadResult::eComplete)
        << downloader.GetMessage();
    EXPECT_TRUE(downloader.WasResumed());
    EXPECT_TRUE(FileText(Path()) == content_);
    EXPECT_EQ(MsiDownloader::ReadResumeRecord(Path()), content_.size());
    EXPECT_EQ(progress->last.load(), content_.size());
}

// Twenty interruptions at random places, each followed by a resumed download: the file ends up
// identical, and hardly a byte was fetched twice.
TEST_F(MsiDownloaderFaultTest, ResumesAfterTwentyInterruptions) {
    StartServer(3'000'017);
    PreSize(content_.size());
    std::mt19937 random(20);
    std::set<std::uint32_t> cuts;
    while (cuts.size() < 20) {
        cuts.insert(1 + random() % static_cast<std::uint32_t>(content_.size() - 1));
    }
    std::uint32_t before = 0;
    for (const std::uint32_t cut : cuts) {
        SCOPED_TRACE(cut);
        server_->CloseNextAfter(cut - before);
        MsiDownloader downloader(nullptr);
        EXPECT_EQ(downloader.Download(server_->Url(), Path(), ProxyConfig{}),
                  MsiDownloadResult::eRequestFailed);
        EXPECT_EQ(downloader.WasResumed(), before != 0);
        const std::uint32_t record = MsiDownloader::ReadResumeRecord(Path());
        EXPECT_GT(record, before);
        EXPECT_LE(record, cut);
        EXPECT_TRUE(FileText(Path()).compare(0, record, content_, 0, record) == 0)
            << "the recorded bytes are the remote file's";
        before = record;
    }
    MsiDownloader downloader(nullptr);
    EXPECT_EQ(downloader.Download(server_->Url(), Path(), ProxyConfig{}),
              MsiDownloadResult::eComplete)
        << downloader.GetMessage();
    EXPECT_TRUE(FileText(Path()) == content_);
    EXPECT_EQ(MsiDownloader::ReadResumeRecord(Path()), content_.size());
    EXPECT_LE(server_->BodyBytesSent(), content_.size() + 20 * kChunk);
}

// A cancel ends the download at once (the request is abandoned if it does not end within the
// grace time) and records what was written.
TEST_F(MsiDownloaderFaultTest, CancelReturnsWithTheRecordUpdated) {
    StartServer(4'000'000);
    PreSize(content_.size());
    server_->StallAfter(300'000);
    std::atomic<std::uint8_t> cancel{0};
    auto progress = std::make_shared<Progress>();
    progress->cancelAtFirst = &cancel;
    auto downloader = std::make_unique<MsiDownloader>(progress);
    downloader->SetCancelFlag(&cancel);

    EXPECT_EQ(downloader->Download(server_->Url(), Path(), ProxyConfig{}),
              MsiDownloadResult::eRequestFailed);
    EXPECT_EQ(downloader->GetMessage(), FormatCatalogText(1476) + ".");
    const std::uint32_t record = MsiDownloader::ReadResumeRecord(Path());
    EXPECT_GT(record, 0u);
    EXPECT_TRUE(FileText(Path()).compare(0, record, content_, 0, record) == 0);
    // The request's worker may still be running: it ends once the server lets go.
    server_->Release();
    downloader.reset();
    EXPECT_EQ(MsiDownloader::ReadResumeRecord(Path()), record) << "no late chunk counted";
    EXPECT_EQ(record, progress->last.load()) << "the record counts every byte written";
}

// An error status fails the download; its error page does not land in the file.
TEST_F(MsiDownloaderFaultTest, AnErrorPageIsNotWritten) {
    StartServer(100'000);
    PreSize(content_.size());
    server_->SetStatus(404);
    MsiDownloader downloader(nullptr);
    EXPECT_EQ(downloader.Download(server_->Url(), Path(), ProxyConfig{}),
              MsiDownloadResult::eRequestFailed);
    EXPECT_TRUE(dltest::IsHttpStatusText(downloader.GetMessage(), 404)) << downloader.GetMessage();
    EXPECT_TRUE(FileText(Path()) == std::string(content_.size(), '\0'));
    EXPECT_EQ(MsiDownloader::ReadResumeRecord(Path()), 0u);
}

// A server that sends more than the file was sized for cannot fill the disk: at most one chunk
// lands past the expected length.
TEST_F(MsiDownloaderFaultTest, NeverWritesFarPastTheExpectedLength) {
    StartServer(1'000'000);
    const std::size_t expected = 200'000;
    PreSize(expected);
    MsiDownloader downloader(nullptr);
    EXPECT_EQ(downloader.Download(server_->Url(), Path(), ProxyConfig{}),
              MsiDownloadResult::eRequestFailed);
    EXPECT_EQ(downloader.GetMessage(), FormatCatalogText(8846));
    const std::string written = FileText(Path());
    EXPECT_LE(written.size(), expected + kChunk);
    EXPECT_EQ(MsiDownloader::ReadResumeRecord(Path()), written.size());
    EXPECT_TRUE(written == content_.substr(0, written.size()));
}

// Only the remote file's bytes may reach the file: a 200 body, or a 206 body that starts where the
// record says. Any other page is neither written nor counted, so the next resume cannot take it
// for part of the package.
TEST_F(MsiDownloaderFaultTest, OnlyTheRemoteFilesBytesReachTheFile) {
    struct Case {
        const char* name;
        int getStatus;
        std::int64_t rangeShift;
        bool resume;
    };
    const Case cases[] = {
        {"a 203 page", 203, 0, false},
        {"a 207 page", 207, 0, false},
        {"a 404 page", 404, 0, false},
        {"a 207 page for a range", 207, 0, true},
        {"a 206 part from elsewhere", 200, 1000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartServer(300'000);
        const std::uint32_t valid = c.resume ? 100'000 : 0;
        const std::string before =
            content_.substr(0, valid) + std::string(content_.size() - valid, '\0');
        testsupport::WriteFileOrFail(Path(), before);
        if (c.resume) {
            MsiDownloader::WriteResumeRecord(Path(), valid);
        }
        server_->SetGetStatus(c.getStatus);
        server_->SetRangeShift(c.rangeShift);

        MsiDownloader downloader(nullptr);
        EXPECT_EQ(downloader.Download(server_->Url(), Path(), ProxyConfig{}),
                  MsiDownloadResult::eRequestFailed);
        if (c.rangeShift != 0) {
            EXPECT_EQ(downloader.GetMessage(), FormatCatalogText(8846));
        } else {
            EXPECT_TRUE(dltest::IsHttpStatusText(downloader.GetMessage(), c.getStatus))
                << downloader.GetMessage();
        }
        EXPECT_TRUE(FileText(Path()) == before) << "nothing written";
        EXPECT_EQ(MsiDownloader::ReadResumeRecord(Path()), valid) << "nothing counted";
    }
}

// A range the server refuses means the record no longer fits the remote file: the download starts
// over at byte 0 at once, instead of asking for the same range on every retry.
TEST_F(MsiDownloaderFaultTest, ARefusedRangeStartsOverAtZero) {
    StartServer(300'000);
    const std::uint32_t valid = 100'000;
    testsupport::WriteFileOrFail(Path(), content_.substr(0, valid) +
                                             std::string(content_.size() - valid, '\0'));
    MsiDownloader::WriteResumeRecord(Path(), valid);
    server_->SetRefuseRanges(true);

    MsiDownloader downloader(nullptr);
    EXPECT_EQ(downloader.Download(server_->Url(), Path(), ProxyConfig{}),
              MsiDownloadResult::eComplete)
        << downloader.GetMessage();
    EXPECT_FALSE(downloader.WasResumed());
    EXPECT_TRUE(FileText(Path()) == content_);
    EXPECT_EQ(MsiDownloader::ReadResumeRecord(Path()), content_.size());
    EXPECT_EQ(server_->Requests(),
              (std::vector<SeenRequest>{{"HEAD", ""}, {"GET", "bytes=100000-"}, {"GET", ""}}));
}

// However far the request had come, a cancel is reported as the user's cancel: while the GET or
// the resume's HEAD waits for its answer, and in a body without a length before a full chunk.
TEST_F(MsiDownloaderFaultTest, ACancelIsReportedAsTheUsersCancel) {
    struct Case {
        const char* name;
        const char* stalledAnswer; // a method, or "" for a body that stalls
        bool resume;
    };
    const Case cases[] = {
        {"while the GET waits for its answer", "GET", false},
        {"while the resume's HEAD waits for its answer", "HEAD", true},
        {"in a body without a length", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartServer(300'000);
        PreSize(content_.size());
        if (c.resume) {
            MsiDownloader::WriteResumeRecord(Path(), 1000);
        }
        if (*c.stalledAnswer != '\0') {
            server_->StallAnswers(c.stalledAnswer);
        } else {
            server_->SetNoContentLength(true);
            server_->StallAfter(1000);
        }
        std::atomic<std::uint8_t> cancel{0};
        auto downloader = std::make_unique<MsiDownloader>(nullptr);
        downloader->SetCancelFlag(&cancel);
        std::optional<MsiDownloadResult> result;
        {
            BackgroundDownload download(*downloader, server_->Url(), Path());
            ASSERT_TRUE(server_->WaitForStall(std::chrono::seconds(30)));
            cancel = 1;
            result = download.Wait(std::chrono::seconds(30));
            server_->Release();
        }
        EXPECT_EQ(result, MsiDownloadResult::eRequestFailed);
        EXPECT_EQ(downloader->GetMessage(), CancelText());
        downloader.reset();
        EXPECT_EQ(MsiDownloader::ReadResumeRecord(Path()), c.resume ? 1000u : 0u);
    }
}

// The record is renewed while the body comes, so a run that is killed loses little.
TEST_F(MsiDownloaderFaultTest, TheRecordFollowsTheDownload) {
    StartServer(3 * MsiDownloader::kRecordEveryBytes / 2);
    PreSize(content_.size());
    // The transfer stays alive, without ending, until the test cancels it.
    server_->DripAfter(static_cast<std::int64_t>(content_.size() - 1000), 100);
    std::atomic<std::uint8_t> cancel{0};
    auto downloader = std::make_unique<MsiDownloader>(nullptr);
    downloader->SetCancelFlag(&cancel);
    {
        BackgroundDownload download(*downloader, server_->Url(), Path());
        EXPECT_TRUE(testsupport::WaitUntil([&] {
            return MsiDownloader::ReadResumeRecord(Path()) >= MsiDownloader::kRecordEveryBytes;
        })) << "the record was not renewed during the download";
        const std::uint32_t record = MsiDownloader::ReadResumeRecord(Path());
        EXPECT_LT(record, content_.size());
        EXPECT_TRUE(FileText(Path()).compare(0, record, content_, 0, record) == 0)
            << "the record counts only bytes in the file";
        cancel = 1;
        EXPECT_TRUE(download.Wait(std::chrono::seconds(30)).has_value());
        server_->Release();
    }
}

// A slow body reaches the file, and the progress, as it comes, not only once a full chunk is
// together.
TEST_F(MsiDownloaderFaultTest, ProgressComesWithTheFirstBytes) {
    StartServer(40'000);
    server_->SetPace(8'000, 300);
    auto progress = std::make_shared<Progress>();
    MsiDownloader downloader(progress);
    EXPECT_EQ(downloader.Download(server_->Url(), Path(), ProxyConfig{}),
              MsiDownloadResult::eComplete)
        << downloader.GetMessage();
    EXPECT_GT(progress->calls.load(), 1);
    EXPECT_LT(progress->first.load(), content_.size());
    EXPECT_EQ(progress->last.load(), content_.size());
    EXPECT_TRUE(FileText(Path()) == content_);
}

// A consumer that takes its time over a progress call holds up the request's worker, never the
// return after a cancel.
TEST_F(MsiDownloaderFaultTest, ACancelReturnsWhileTheConsumerIsBusy) {
    StartServer(4'000'000);
    PreSize(content_.size());
    std::atomic<std::uint8_t> cancel{0};
    auto progress = std::make_shared<Progress>();
    progress->cancelAtFirst = &cancel;
    progress->blockAtFirst = true;
    auto downloader = std::make_unique<MsiDownloader>(progress);
    downloader->SetCancelFlag(&cancel);
    std::optional<MsiDownloadResult> result;
    {
        BackgroundDownload download(*downloader, server_->Url(), Path());
        result = download.Wait(std::chrono::seconds(20));
        EXPECT_TRUE(progress->IsBlocked()) << "returned only once the consumer was done";
        progress->Unblock();
        download.Wait(std::chrono::seconds(30));
    }
    EXPECT_EQ(result, MsiDownloadResult::eRequestFailed);
    EXPECT_EQ(downloader->GetMessage(), CancelText());
    EXPECT_FALSE(downloader->IsFinished()) << "the worker was still in the consumer";
    const std::uint32_t record = MsiDownloader::ReadResumeRecord(Path());
    downloader.reset();
    EXPECT_EQ(MsiDownloader::ReadResumeRecord(Path()), record) << "nothing counted afterwards";
    EXPECT_TRUE(FileText(Path()).compare(0, record, content_, 0, record) == 0);
}

// A write that hangs (here: into a pipe that nobody reads) holds up the request's worker, never
// the return after a cancel; the worker closes the file itself once the write comes back.
TEST_F(MsiDownloaderFaultTest, ACancelReturnsWhileAWriteHangs) {
    const std::string pipe = dir_ / "pipe";
    if (testsupport::RunShellCommand("mkfifo " + testsupport::ShellQuote(pipe)) != 0) {
        GTEST_SKIP() << "no named pipes here";
    }
    StartServer(4'000'000);
    std::atomic<std::uint8_t> cancel{0};
    auto downloader = std::make_unique<MsiDownloader>(nullptr);
    downloader->SetCancelFlag(&cancel);
    std::optional<MsiDownloadResult> result;
    {
        BackgroundDownload download(*downloader, server_->Url(), pipe);
        // Once the pipe is full, a thread of this process waits in the write.
        const bool hanging = testsupport::WaitUntil([] {
            return testsupport::RunShellCommand("grep -qs pipe_write /proc/$PPID/task/*/wchan") ==
                   0;
        });
        cancel = 1;
        result = download.Wait(std::chrono::seconds(20));
        EXPECT_FALSE(downloader->IsFinished()) << "the worker was still in the write";
        // Reading the pipe lets the write finish; the worker then closes the file, which ends
        // the reading.
        platform::File reader;
        ASSERT_TRUE(reader.Open(pipe, platform::FileAccess::Read, platform::FileShare::ReadWrite,
                                platform::FileDisposition::OpenExisting));
        char buffer[4096];
        std::size_t got = sizeof(buffer);
        while (got == sizeof(buffer) && reader.Read(buffer, sizeof(buffer), &got)) {
        }
        download.Wait(std::chrono::seconds(30));
        if (!hanging) {
            GTEST_SKIP() << "no thread was seen waiting in a write";
        }
    }
    EXPECT_EQ(result, MsiDownloadResult::eRequestFailed);
    EXPECT_EQ(downloader->GetMessage(), CancelText());
    server_->Release();
    downloader.reset();
}

TEST_F(MsiDownloaderFaultTest, AFileThatCannotBeOpenedIsAFileError) {
    StartServer(1000);
    MsiDownloader downloader(nullptr);
    EXPECT_EQ(downloader.Download(server_->Url(), dir_ / "missing/quarn-msi.tmp", ProxyConfig{}),
              MsiDownloadResult::eFileError);
    EXPECT_EQ(downloader.GetMessage(), CKOLVLib::System::Os::FormatErrorCode(ENOENT));
    EXPECT_TRUE(server_->Requests().empty());
}

// A small volume of the test's own, unmounted at the end however the test ends.
class SmallVolume {
public:
    SmallVolume(std::string folder, const char* type, const char* options)
        : folder_(std::move(folder)) {
        mounted_ = platform::testing::MountTestVolume(folder_, type, options, &why_);
    }
    ~SmallVolume() {
        if (mounted_) {
            platform::testing::UnmountTestVolume(folder_);
        }
    }
    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }

private:
    std::string folder_;
    std::string why_;
    bool mounted_ = false;
};

// A full volume while writing: result 2 with the file error's text.
TEST_F(MsiDownloaderFaultTest, AFullVolumeIsAFileError) {
    // Mounted before the server starts its threads: the volume may need a namespace of its own.
    SmallVolume volume(dir_ / "volume", "tmpfs", "size=1m");
    if (!volume.Mounted()) {
        GTEST_SKIP() << "no small volume of our own here: " << volume.Why();
    }
    StartServer(3'000'000);
    MsiDownloader downloader(nullptr);
    EXPECT_EQ(downloader.Download(server_->Url(), dir_ / "volume/quarn-msi.tmp", ProxyConfig{}),
              MsiDownloadResult::eFileError);
    EXPECT_EQ(downloader.GetMessage(), CKOLVLib::System::Os::FormatErrorCode(ENOSPC));
    server_.reset();
}

// A file system without streams keeps no record: every download starts at 0, and still succeeds.
TEST_F(MsiDownloaderFaultTest, WithoutStreamsEveryDownloadStartsAtZero) {
    SmallVolume volume(dir_ / "volume", "ramfs", "");
    if (!volume.Mounted()) {
        GTEST_SKIP() << "no volume of our own here: " << volume.Why();
    }
    StartServer(100'000);
    const std::string path = dir_ / "volume/quarn-msi.tmp";
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        MsiDownloader downloader(nullptr);
        EXPECT_EQ(downloader.Download(server_->Url(), path, ProxyConfig{}),
                  MsiDownloadResult::eComplete)
            << downloader.GetMessage();
        EXPECT_EQ(MsiDownloader::ReadResumeRecord(path), 0u);
        EXPECT_TRUE(FileText(path) == content_);
    }
    EXPECT_EQ(server_->Requests(), (std::vector<SeenRequest>{{"GET", ""}, {"GET", ""}}));
    server_.reset();
}

} // namespace
