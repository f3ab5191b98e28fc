/*
 * Exercises EndOfFileDownloader against dltest::FaultServer and, where one can be started, nginx.
 * A download sends HEAD to learn the size, then a GET for the last `maximum` bytes: a range
 * request if the file is longer, a plain GET otherwise. The tests check the bytes kept and the
 * exact request sequence the server saw. They also check the catalog message for each failure: a
 * missing size, an error status, an overlong or empty body, and a cancel while an answer is
 * pending.
 */
#include "qvquarnsetup/endoffiledownloader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "downloadtestservers.h"
#include "runtime/messagecatalog.h"
#include "runtime/proxysettings.h"

namespace {

using dltest::SeenRequest;

// Turns the downloaded bytes into a string so they compare directly with the served content.
std::string Text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(EndOfFileDownloaderTest, FetchesTheLastBytes) {
    struct Case {
        const char* name;
        std::size_t size;
        std::uint32_t maximum;
        bool ignoreRange;
        std::vector<SeenRequest> requests;
    };
    // For 10000 bytes and a maximum of 3072, the range starts at 10000 - 3072 = 6928. A file of
    // 3072 bytes or fewer needs no range, so its GET is plain. When the range is ignored, all
    // 2,000,000 bytes arrive, yet only the last 3072 may be kept; the range asked for starts at
    // 2000000 - 3072 = 1996928.
    const Case cases[] = {
        {"a file shorter than the maximum", 2000, 3072, false, {{"HEAD", ""}, {"GET", ""}}},
        {"a file of the maximum's length", 3072, 3072, false, {{"HEAD", ""}, {"GET", ""}}},
        {"a longer file", 10000, 3072, false, {{"HEAD", ""}, {"GET", "bytes=6928-"}}},
        // The tail is still found, and no more than it is kept.
        {"a server that ignores the range",
         2'000'000,
         3072,
         true,
         {{"HEAD", ""}, {"GET", "bytes=1996928-"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string content = dltest::Content(c.size, 5);
        dltest::FaultServer server(content);
        server.SetIgnoreRange(c.ignoreRange);
        EndOfFileDownloader downloader;
        ASSERT_TRUE(downloader.Download(server.Url(), c.maximum, ProxyConfig{}))
            << downloader.GetMessage();
        EXPECT_TRUE(downloader.IsFinished());
        // min keeps the expected start at 0 for a short file: 2000 bytes with a maximum of 3072
        // expects the whole file.
        EXPECT_TRUE(Text(downloader.GetData()) ==
                    content.substr(c.size - std::min<std::size_t>(c.size, c.maximum)));
        EXPECT_EQ(server.Requests(), c.requests);
    }
}

// The HEAD answer has no Content-Length, so the size is unknown. The downloader must stop after
// HEAD, send no GET, keep no data and report catalog text 8846.
TEST(EndOfFileDownloaderTest, NeedsTheRemoteSize) {
    dltest::FaultServer server(dltest::Content(5000, 6));
    server.SetNoContentLength(true);
    EndOfFileDownloader downloader;
    EXPECT_FALSE(downloader.Download(server.Url(), 3072, ProxyConfig{}));
    EXPECT_EQ(downloader.GetMessage(), FormatCatalogText(8846));
    EXPECT_EQ(server.Requests(), (std::vector<SeenRequest>{{"HEAD", ""}}));
    EXPECT_TRUE(downloader.GetData().empty());
}

TEST(EndOfFileDownloaderTest, AnErrorStatusFails) {
    dltest::FaultServer server(dltest::Content(5000, 6));
    server.SetStatus(404);
    EndOfFileDownloader downloader;
    EXPECT_FALSE(downloader.Download(server.Url(), 3072, ProxyConfig{}));
    // Matched by the fixed prefix of catalog text 4781 and the status number, because the full
    // message has the status formatted into it.
    EXPECT_TRUE(dltest::IsHttpStatusText(downloader.GetMessage(), 404)) << downloader.GetMessage();
}

// Against a server that sends without end, the body is stopped once it is longer than the file
// (or than the part asked for), instead of read for as long as the server likes.
TEST(EndOfFileDownloaderTest, StopsReadingAnOverlongBody) {
    struct Case {
        const char* name;
        bool ignoreRange;
        std::size_t size;
    };
    // Each row gets a body that runs past what was asked for. With the range honoured, a 206 runs
    // beyond the last 3072 bytes. With the range ignored, a 200 runs past 10000 bytes. A 2000-byte
    // file is fetched whole with a 200 and runs past 2000.
    const Case cases[] = {
        {"a 206 that goes on past the part asked for", false, 10'000},
        {"a 200 without a length that goes on past the file", true, 10'000},
        {"a 200 without a length for a file without a range", false, 2'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dltest::FaultServer server(dltest::Content(c.size, 7));
        server.SetEndless(true);
        server.SetIgnoreRange(c.ignoreRange);
        EndOfFileDownloader downloader;
        EXPECT_FALSE(downloader.Download(server.Url(), 3072, ProxyConfig{}));
        EXPECT_EQ(downloader.GetMessage(), FormatCatalogText(8846));
        EXPECT_TRUE(downloader.GetData().empty());
        // The server's endless body stops at kEndlessCap, so a count below it shows the downloader
        // closed the connection before the server reached its cap.
        EXPECT_LT(server.BodyBytesSent(),
                  static_cast<std::uint64_t>(dltest::FaultServer::kEndlessCap))
            << "the server was let send to its end";
    }
}

// HEAD still reports 5000 bytes, so an empty GET body contradicts the known size and must be
// reported with text 8846.
TEST(EndOfFileDownloaderTest, AnEmptyAnswerIsAServerFault) {
    dltest::FaultServer server(dltest::Content(5000, 6));
    server.SetEmptyGet(true);
    EndOfFileDownloader downloader;
    EXPECT_FALSE(downloader.Download(server.Url(), 3072, ProxyConfig{}));
    EXPECT_EQ(downloader.GetMessage(), FormatCatalogText(8846));
}

// A cancel while a request waits for its answer is the user's cancel, not a failed request.
TEST(EndOfFileDownloaderTest, ACancelIsReportedAsTheUsersCancel) {
    // Runs once with the HEAD answer stalled and once with the GET answer stalled, so the cancel
    // is tested at both stages of a download.
    for (const char* method : {"HEAD", "GET"}) {
        SCOPED_TRACE(method);
        dltest::FaultServer server(dltest::Content(5000, 6));
        server.StallAnswers(method);
        std::atomic<std::uint8_t> cancel{0};
        auto downloader = std::make_unique<EndOfFileDownloader>();
        downloader->SetCancelFlag(&cancel);
        // Sets the flag only after the server reports a request parked, so the cancel lands while
        // the downloader waits for an answer. If no stall comes within 30 s, the flag stays clear.
        std::thread canceller([&] {
            if (server.WaitForStall(std::chrono::seconds(30))) {
                cancel = 1;
            }
        });
        EXPECT_FALSE(downloader->Download(server.Url(), 3072, ProxyConfig{}));
        canceller.join();
        // The user's cancel is reported as text 1476 followed by a period, not as an HTTP status
        // or timeout message.
        EXPECT_EQ(downloader->GetMessage(), FormatCatalogText(1476) + ".");
        // Unblocks the handler still parked in StallAnswer for this iteration's server.
        server.Release();
        downloader.reset();
    }
}

TEST(EndOfFileDownloaderTest, ReadsTheTailFromNginx) {
    testsupport::TempDir www;
    const std::string content = dltest::Content(50'000, 8);
    testsupport::WriteFileOrFail(www / "quarn55.msis", content);
    dltest::NginxServer nginx(www.Path());
    // Skips rather than fails when nginx cannot be started; Why gives the reason.
    if (!nginx.Started()) {
        GTEST_SKIP() << nginx.Why();
    }
    EndOfFileDownloader downloader;
    ASSERT_TRUE(downloader.Download(nginx.Url(), 3072, ProxyConfig{})) << downloader.GetMessage();
    EXPECT_TRUE(Text(downloader.GetData()) == content.substr(content.size() - 3072));
    // 50000 - 3072 = 46928: the same HEAD-then-range sequence, here served by nginx's own range
    // handling.
    EXPECT_EQ(nginx.Requests(), (std::vector<SeenRequest>{{"HEAD", ""}, {"GET", "bytes=46928-"}}));
}

} // namespace
