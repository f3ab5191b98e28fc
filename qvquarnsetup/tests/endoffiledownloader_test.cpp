#include "qvquarnsetup/endoffiledownloader.h"

#include <gtest/gtest.h>

#include "downloadtestservers.h"
#include "runtime/messagecatalog.h"
#include "runtime/proxysettings.h"

namespace {

using dltest::SeenRequest;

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
        EXPECT_TRUE(Text(downloader.GetData()) ==
                    content.substr(c.size - std::min<std::size_t>(c.size, c.maximum)));
        EXPECT_EQ(server.Requests(), c.requests);
    }
}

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
    EXPECT_TRUE(dltest::IsHttpStatusText(downloader.GetMessage(), 404)) << downloader.GetMessage();
}

TEST(EndOfFileDownloaderTest, ReadsTheTailFromNginx) {
    testsupport::TempDir www;
    const std::string content = dltest::Content(50'000, 8);
    testsupport::WriteFileOrFail(www / "quarn55.msis", content);
    dltest::NginxServer nginx(www.Path());
    if (!nginx.Started()) {
        GTEST_SKIP() << nginx.Why();
    }
    EndOfFileDownloader downloader;
    ASSERT_TRUE(downloader.Download(nginx.Url(), 3072, ProxyConfig{})) << downloader.GetMessage();
    EXPECT_TRUE(Text(downloader.GetData()) == content.substr(content.size() - 3072));
    EXPECT_EQ(nginx.Requests(), (std::vector<SeenRequest>{{"HEAD", ""}, {"GET", "bytes=46928-"}}));
}

} // namespace
