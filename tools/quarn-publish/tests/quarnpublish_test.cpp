// Publishing: the folder the setup downloads from, its atomic replacement, and a real nginx that
// serves it on loopback with ranges.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/handle.h"
#include "platform/programstart.h"
#include "quarnpublish/publish.h"
#include "qvaux/kolvlibutilitiesfiles.h"
#include "testsupport/testsupport.h"

namespace quarnpublish {
namespace {

namespace Files = CKOLVLib::Utilities::Files;

const std::string kSigned = std::string(QUARN_DEMO_DIR) + "4.0.55.1/quarn55.msis";
const std::string kSignedNewer = std::string(QUARN_DEMO_DIR) + "4.0.55.2/quarn55.msis";
const std::string kUnsigned = std::string(QUARN_DEMO_DIR) + "4.0.55.2/quarn.msi";

// Runs a program to its end; its standard output lands in `output` when given.
int RunProgram(const std::vector<std::string>& arguments, const std::string& output = {}) {
    platform::ProgramStart start;
    start.arguments = arguments;
    start.outputFile = output;
    std::shared_ptr<platform::Process> process;
    if (!platform::StartProgram(start, &process)) {
        return -1;
    }
    std::uint32_t code = 0;
    if (process->Wait(platform::kInfinite) != platform::WaitResult::Signaled ||
        !process->GetExitCode(&code)) {
        return -1;
    }
    return static_cast<int>(code);
}

std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<platform::DirectoryEntry> entries;
    std::vector<std::string> names;
    if (platform::ListDirectory(folder, "*", &entries)) {
        for (const auto& entry : entries) {
            names.push_back(entry.name);
        }
    }
    return names;
}

TEST(QuarnPublishConfig, RefusesWhatWouldChangeTheConfiguration) {
    const struct {
        const char* label;
        const char* site;
        const char* state;
        std::uint32_t port;
        bool ok;
    } cases[] = {
        {"plain", "/srv/site", "/srv/state/", 8080, true},
        {"blanks", "/srv/my site", "/srv/state", 1, true},
        {"relative site", "site", "/srv/state", 8080, false},
        {"quote", "/srv/a\"b", "/srv/state", 8080, false},
        {"variable", "/srv/$host", "/srv/state", 8080, false},
        {"semicolon", "/srv/site", "/srv/s;tate", 8080, false},
        {"brace", "/srv/site}", "/srv/state", 8080, false},
        {"line break", "/srv/si\nte", "/srv/state", 8080, false},
        {"port 0", "/srv/site", "/srv/state", 0, false},
        {"port too large", "/srv/site", "/srv/state", 65536, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string error;
        const std::string config = NginxConfiguration(c.site, c.state, c.port, &error);
        EXPECT_EQ(!config.empty(), c.ok) << error;
        if (c.ok) {
            EXPECT_NE(config.find("listen 127.0.0.1:" + std::to_string(c.port) + ";"),
                      std::string::npos);
        }
    }
}

class QuarnPublishE2E : public ::testing::Test {
protected:
    std::string Site() const { return dir_ / "site"; }
    std::string Published() const { return dir_ / "site/downloads/quarn-setups/msi/quarn55.msis"; }
    int Publish(const std::string& package) {
        return RunProgram({QUARN_PUBLISH_PROGRAM, "package", Site(), package}, dir_ / "out.txt");
    }
    testsupport::TempDir dir_;
};

TEST_F(QuarnPublishE2E, LaysOutTheFolderAndReplacesAtomically) {
    ASSERT_EQ(Publish(kSigned), 0);
    EXPECT_EQ(testsupport::ReadFileOrFail(Published()), testsupport::ReadFileOrFail(kSigned));

    // A reader that has the published package open keeps reading it whole while it is replaced.
    // (A web server reads without the system's sharing locks.)
    std::ifstream reader(Published(), std::ios::binary);
    ASSERT_TRUE(reader.is_open());
    ASSERT_EQ(Publish(kSignedNewer), 0);
    EXPECT_EQ(testsupport::ReadFileOrFail(Published()), testsupport::ReadFileOrFail(kSignedNewer));
    const std::string old((std::istreambuf_iterator<char>(reader)),
                          std::istreambuf_iterator<char>());
    EXPECT_EQ(old, testsupport::ReadFileOrFail(kSigned));

    // Packages that do not verify are never published; the published one stays, nothing is left.
    const std::string damaged = dir_ / "damaged.msis";
    std::string bytes = testsupport::ReadFileOrFail(kSigned);
    bytes[100] ^= 1;
    testsupport::WriteFileOrFail(damaged, bytes);
    for (const std::string& bad : {kUnsigned, damaged, dir_ / "missing.msis"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Publish(bad), 1);
        EXPECT_EQ(testsupport::ReadFileOrFail(Published()),
                  testsupport::ReadFileOrFail(kSignedNewer));
        EXPECT_EQ(FolderNames(Site() + "/downloads/quarn-setups/msi"),
                  std::vector<std::string>{"quarn55.msis"});
    }
}

// nginx started from the generated configuration, as the demo starts it, without root rights.
class NginxServer {
public:
    explicit NginxServer(const testsupport::TempDir& dir) : dir_(dir) {}
    ~NginxServer() { Stop(); }

    // Tries free ports until nginx listens on one.
    bool Start(const std::string& site) {
        std::random_device random;
        for (int attempt = 0; attempt < 20; ++attempt) {
            port_ = 20000 + static_cast<int>(random() % 40000);
            state_ = dir_ / ("nginx-" + std::to_string(attempt) + "/");
            if (RunProgram(
                    {QUARN_PUBLISH_PROGRAM, "nginx-config", site, state_, std::to_string(port_)},
                    dir_ / "config.txt") != 0) {
                return false;
            }
            platform::ProgramStart start;
            start.arguments = {
                "nginx", "-p", state_, "-c", state_ + "nginx.conf", "-e", state_ + "error.log"};
            if (!platform::StartProgram(start, &process_)) {
                return false;
            }
            // The pid file appears once the listening socket is bound.
            for (int look = 0; look < 500; ++look) {
                if (Files::GetPathKind(state_ + "nginx.pid") == Files::kPathIsFile) {
                    return true;
                }
                if (process_->Wait(10) == platform::WaitResult::Signaled) {
                    break; // the port was taken: try another
                }
            }
            process_.reset();
        }
        return false;
    }
    void Stop() {
        if (process_) {
            (void)RunProgram({"nginx", "-p", state_, "-c", state_ + "nginx.conf", "-e",
                              state_ + "error.log", "-s", "quit"});
            process_->Wait(platform::kInfinite);
            process_.reset();
        }
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
    }

private:
    const testsupport::TempDir& dir_;
    std::string state_;
    int port_ = 0;
    std::shared_ptr<platform::Process> process_;
};

TEST_F(QuarnPublishE2E, NginxServesThePackageWithRanges) {
    ASSERT_EQ(Publish(kSigned), 0);
    NginxServer server(dir_);
    ASSERT_TRUE(server.Start(Site()));
    const std::string package = testsupport::ReadFileOrFail(kSigned);
    const std::string url = server.Url("downloads/quarn-setups/msi/quarn55.msis");
    const std::string tail = std::to_string(package.size() - 3072) + "-";
    const struct {
        const char* label;
        std::string url;
        std::string range; // empty: the whole file
        const char* status;
        std::string body;
    } cases[] = {
        {"whole package", url, "", "200", package},
        {"resume from an offset", url, "4096-", "206", package.substr(4096)},
        {"the last 3072 bytes", url, tail, "206", package.substr(package.size() - 3072)},
        {"a middle piece", url, "100-199", "206", package.substr(100, 100)},
        {"temporary names are never served",
         server.Url("downloads/quarn-setups/msi/.quarn55.msis.tmp-1"), "", "404", ""},
        {"no listing", server.Url("downloads/quarn-setups/msi/"), "", "403", ""},
    };
    testsupport::WriteFileOrFail(Site() + "/downloads/quarn-setups/msi/.quarn55.msis.tmp-1", "x");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> curl = {"curl", "-s", "-o", dir_ / "body", "-w", "%{http_code}"};
        if (!c.range.empty()) {
            curl.insert(curl.end(), {"-r", c.range});
        }
        curl.push_back(c.url);
        ASSERT_EQ(RunProgram(curl, dir_ / "status"), 0);
        EXPECT_EQ(testsupport::ReadFileOrFail(dir_ / "status"), c.status);
        if (!c.body.empty()) {
            EXPECT_EQ(testsupport::ReadFileOrFail(dir_ / "body"), c.body);
        }
    }
    server.Stop();
}

} // namespace
} // namespace quarnpublish
