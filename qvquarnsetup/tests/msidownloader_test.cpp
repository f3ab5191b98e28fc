#include "qvquarnsetup/msidownloader.h"

#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "downloadtestservers.h"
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

// Remembers the last progress and sets the cancel flag at the first one when asked to.
class Progress final : public IMsiDownloaderProgressConsumer {
public:
    void OnProgress(std::uint32_t bytesInFile) override {
        last = bytesInFile;
        ++calls;
        if (cancelAtFirst != nullptr) {
            cancelAtFirst->store(1);
        }
    }
    std::atomic<std::uint32_t> last{0};
    std::atomic<int> calls{0};
    std::atomic<std::uint8_t>* cancelAtFirst = nullptr;
};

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

        Progress progress;
        MsiDownloader downloader(&progress);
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
            EXPECT_EQ(progress.last.load(), size);
        } else {
            EXPECT_EQ(progress.calls.load(), 0) << "nothing was fetched";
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

    Progress progress;
    MsiDownloader downloader(&progress);
    EXPECT_EQ(downloader.Download(server_->Url(), Path(), ProxyConfig{}),
              MsiDownloadResult::eComplete)
        << downloader.GetMessage();
    EXPECT_TRUE(downloader.WasResumed());
    EXPECT_TRUE(FileText(Path()) == content_);
    EXPECT_EQ(MsiDownloader::ReadResumeRecord(Path()), content_.size());
    EXPECT_EQ(progress.last.load(), content_.size());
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
    Progress progress;
    progress.cancelAtFirst = &cancel;
    auto downloader = std::make_unique<MsiDownloader>(&progress);
    downloader->SetCancelFlag(&cancel);

    EXPECT_EQ(downloader->Download(server_->Url(), Path(), ProxyConfig{}),
              MsiDownloadResult::eRequestFailed);
    EXPECT_EQ(downloader->GetMessage(), FormatCatalogText(1476) + ".");
    const std::uint32_t record = MsiDownloader::ReadResumeRecord(Path());
    EXPECT_GT(record, 0u);
    EXPECT_EQ(record, progress.last.load()) << "the record counts every byte written";
    EXPECT_TRUE(FileText(Path()).compare(0, record, content_, 0, record) == 0);
    // The request's worker may still be running: it ends once the server lets go.
    server_->Release();
    downloader.reset();
    EXPECT_EQ(MsiDownloader::ReadResumeRecord(Path()), record) << "no late chunk counted";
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
