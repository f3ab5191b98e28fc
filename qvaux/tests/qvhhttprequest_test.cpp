// The request engine against real servers on loopback: an in-process server with faults on demand,
// nginx over HTTP and HTTPS, tinyproxy and microsocks.
#include "qvaux/qvhhttprequest.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/http.h"
#include "runtime/messagecatalog.h"
#include "testsupport/logcapture.h"
#include "testsupport/servers.h"
#include "testsupport/testsupport.h"

namespace {

using QVH::HttpRequest;

// Builds deterministic test content: byte i is a letter from 'a' + (7i + i/251) mod 26, so i=0
// gives 'a', i=1 gives 'h' and i=251 gives 'q'. Because the i/251 term shifts the cycle, the
// pattern does not simply repeat every 26 bytes, and a body with dropped, repeated or shifted
// chunks will not compare equal to the original.
std::string Pattern(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    }
    return data;
}

// The 1000-byte body of /file; /short, /nolength, /stall, /drip and /stallnolength send slices of
// it, so the tests compare against prefixes of this string.
const std::string kFile = Pattern(1000);
// The 300000-byte body of /large, /endless and /burst. It is large enough to span many 4096-byte
// receiver buffers and the 65536-byte writes of /endless.
const std::string kLargeFile = Pattern(300000);

// The in-process server and its faults.
class FaultServer {
public:
    // Registers every route, then binds to a free loopback port and serves on a thread of its own.
    // Tests build URLs from Port(), so the constructor must not return before the server accepts
    // connections.
    FaultServer() {
        server_.Get("/file", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kFile, "application/octet-stream");
        });
        server_.Get("/large", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kLargeFile, "application/octet-stream");
        });
        server_.Get("/notfound", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("missing", "text/plain");
        });
        server_.Get("/error", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("broken", "text/plain");
        });
        // Announces 1000 bytes, sends 600, closes.
        server_.Get("/short", [](const httplib::Request&, httplib::Response& res) {
            // The announced length is 1000 but only 600 bytes follow. Returning false makes the
            // provider end the response, so the client sees the connection close mid-body.
            res.set_content_provider(1000, "application/octet-stream",
                                     [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                         sink.write(kFile.data(), 600);
                                         return false;
                                     });
        });
        server_.Get("/nolength", [](const httplib::Request&, httplib::Response& res) {
            // Chunked, so no Content-Length is sent. The client learns the length only by reading
            // to the end.
            res.set_chunked_content_provider("text/plain",
                                             [](std::size_t offset, httplib::DataSink& sink) {
                                                 // Offset grows by 100 with each call, so ten calls
                                                 // cover the 1000 bytes (offsets 0 to 900) and the
                                                 // eleventh ends the stream.
                                                 if (offset < kFile.size()) {
                                                     sink.write(kFile.data() + offset, 100);
                                                 } else {
                                                     sink.done();
                                                 }
                                                 return true;
                                             });
        });
        // Sends 65536-byte pieces until the client stops reading (write fails) or the server shuts
        // down. This lets a test feed a body with no end.
        server_.Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
                    return !stopping_ && sink.write(kLargeFile.data(), 65536);
                });
        });
        // Sends 100 bytes of 1000, then stays silent until the test ends.
        server_.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            // The ticket is the release count at the time the request arrives. A later
            // ReleaseStalls changes the count and ends this wait, while requests that arrive
            // afterwards stall again.
            res.set_content_provider(1000, "application/octet-stream",
                                     [this, ticket = releases_.load()](
                                         std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         // The first call sends 100 bytes, and the next call, at
                                         // offset 100, blocks. The client therefore sits with 100
                                         // of 1000 bytes received.
                                         if (offset == 0) {
                                             return sink.write(kFile.data(), 100);
                                         }
                                         // Once released, returning false ends the response short,
                                         // so the handler thread is freed without sending the
                                         // rest.
                                         WaitForRelease(ticket);
                                         return false;
                                     });
        });
        // Single bytes with a gap before each: ten, 300 ms apart, unless the query says
        // ("?count=5&gap=1200").
        server_.Get("/drip", [this](const httplib::Request& req, httplib::Response& res) {
            // Missing parameters fall back to 10 bytes and 300 ms. With the defaults the whole
            // body takes about 3 s, and "?count=5&gap=1200" takes about 6 s.
            const std::size_t count =
                req.has_param("count") ? std::stoul(req.get_param_value("count")) : 10;
            const int gap = req.has_param("gap") ? std::stoi(req.get_param_value("gap")) : 300;
            res.set_content_provider(
                count, "application/octet-stream",
                [this, gap](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    // The sleep comes before each byte, so every byte, the first included, is
                    // preceded by one full gap of silence.
                    std::this_thread::sleep_for(std::chrono::milliseconds(gap));
                    // Each call writes the byte at its offset, so the client receives exactly the
                    // first count bytes of kFile.
                    return !stopping_ && sink.write(kFile.data() + offset, 1);
                });
        });
        // All of kLargeFile but its last 1000 bytes at once, then a pause of `pause` ms, then the
        // rest.
        server_.Get("/burst", [this](const httplib::Request& req, httplib::Response& res) {
            // There is no default here, so every request to /burst must carry a pause parameter.
            const int pause = std::stoi(req.get_param_value("pause"));
            // head is 299000: everything but the last 1000 bytes is sent without delay.
            const std::size_t head = kLargeFile.size() - 1000;
            res.set_content_provider(
                kLargeFile.size(), "application/octet-stream",
                [this, pause, head](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset < head) {
                        // The head is written from the current offset to head, so even if the
                        // provider is called again with a partial offset, only the missing part of
                        // the head is written.
                        return sink.write(kLargeFile.data() + offset, head - offset);
                    }
                    // The pause is slept in 20 ms steps, so the destructor's stopping_ ends it
                    // within one step. For pause=4500 that is 225 steps.
                    for (int waited = 0; waited < pause && !stopping_; waited += 20) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    }
                    return !stopping_ && sink.write(kLargeFile.data() + head, 1000);
                });
        });
        // 100 bytes without a length, then silence until the test ends.
        server_.Get("/stallnolength", [this](const httplib::Request&, httplib::Response& res) {
            // Like /stall but chunked. The client has 100 bytes and no announced length to compare
            // against.
            res.set_chunked_content_provider(
                "application/octet-stream",
                [this, ticket = releases_.load()](std::size_t offset, httplib::DataSink& sink) {
                    if (offset == 0) {
                        return sink.write(kFile.data(), 100);
                    }
                    WaitForRelease(ticket);
                    return false;
                });
        });
        // No answer at all until the test ends.
        server_.Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
            // The ticket is taken before the counter is raised, so a test that sees the counter
            // grow knows this request is already waiting on the current release count.
            const int ticket = releases_;
            // Tests poll SilentRequests() to learn that the request has reached the server before
            // they act on it.
            ++silentRequests_;
            WaitForRelease(ticket);
            // This status is set only after the release or shutdown. By then the tests have
            // already ended the request.
            res.status = 503;
        });
        // /redirect/N forwards to /redirect/N-1 and /redirect/0 to /file, so N+1 redirects lead to
        // the file: /redirect/3 takes four, and /redirect/12 takes thirteen.
        server_.Get(R"(/redirect/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            int left = std::stoi(req.matches[1]);
            res.set_redirect(left == 0 ? "/file" : "/redirect/" + std::to_string(left - 1));
        });
        // Binding to port 0 lets the system pick a free port, so parallel test runs do not
        // collide.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // listen_after_bind runs on the other thread, so the constructor polls every 5 ms until
        // the server reports it is running.
        while (!server_.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // stopping_ is set first so that every provider loop and WaitForRelease returns. stop() can
    // then finish the listen loop, and join() can return.
    ~FaultServer() {
        stopping_ = true;
        server_.stop();
        thread_.join();
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int Port() const { return port_; }
    int SilentRequests() const { return silentRequests_; }
    // Ends the stalls of the requests so far, so that they do not hold the server's threads.
    void ReleaseStalls() { ++releases_; }

private:
    // Spins in 20 ms steps until ReleaseStalls has moved the count away from the ticket or the
    // server is shutting down.
    void WaitForRelease(int ticket) const {
        while (!stopping_ && releases_ == ticket) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    // This flag is read by the handler threads while the test thread sets it, hence atomic.
    std::atomic<bool> stopping_{false};
    // The count of requests that reached /silent, raised from handler threads and read by the test
    // thread.
    std::atomic<int> silentRequests_{0};
    // Raised by ReleaseStalls. Handlers compare it with the value they saw on arrival.
    std::atomic<int> releases_{0};
};

// The fixture shares one FaultServer for the whole suite and gives each test German texts, debug
// logging captured for counting, and a cleared proxy flag.
class HttpRequestTest : public ::testing::Test {
protected:
    // One server for all tests in the suite. Per-test state lives in the request objects and the
    // log capture, not in the server.
    static void SetUpTestSuite() { server_ = new FaultServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        // Language 'D' selects the German texts that most expectations below compare against.
        GetMessageCatalog().SetLanguage('D');
        // The logging is reset and set to QVLOG_DEBUG1 before the capture starts, so LogCount sees
        // every debug line of this test and none from earlier ones.
        QvLogResetForTesting();
        QvLogSetOverrideLevel(QVLOG_DEBUG1);
        // The proxy flag is static on HttpRequest, so without this reset one test's proxy set-up
        // would carry over into the next test.
        HttpRequest::ResetProxyFlagForTesting();
        log_.emplace();
    }
    void TearDown() override {
        // Ends every stall started by this test, so stalled handler threads do not keep the
        // server's threads busy for the tests that follow.
        server_->ReleaseStalls();
        log_.reset();
        QvLogResetForTesting();
    }
    // Returns the body kept in memory, or an empty string when GetResponseData reports none, for
    // example when the body went to a content receiver.
    static std::string Body(const HttpRequest& request) {
        const std::uint8_t* data = nullptr;
        std::uint32_t length = 0;
        if (!request.GetResponseData(data, length)) {
            return {};
        }
        return std::string(reinterpret_cast<const char*>(data), length);
    }
    // Counts captured log lines containing part. Several tests clear the capture first so that the
    // count covers one request only.
    std::size_t LogCount(std::string_view part) const { return log_->Count(part); }

    static FaultServer* server_;
    testsupport::Sandbox sandbox_;
    std::optional<testsupport::LogCapture> log_;
};

FaultServer* HttpRequestTest::server_ = nullptr;

// --- URL and set-up --------------------------------------------------------------------------

TEST(HttpRequestUrl, ParsesTheUrlTable) {
    // The columns are the expected error (0 for success, 1 for a refused scheme, 2 for an empty
    // host), the scheme (1 http, 2 https), the host, the port and the path without its leading
    // slash. The rows show that a missing or blank port falls back to 80 or 443, that the scheme
    // is case-insensitive while the host keeps its case, and that query text stays in the path.
    struct Case {
        const char* url;
        int error;
        int scheme;
        const char* server;
        int port;
        const char* path;
    } const cases[] = {
        {"https://update.example/q/quarn55.msis", 0, 2, "update.example", 443, "q/quarn55.msis"},
        {"http://update.example:8080", 0, 1, "update.example", 8080, ""},
        // A colon without a number: the scheme's port.
        {"http://update.example:/q/x", 0, 1, "update.example", 80, "q/x"},
        {"https://update.example: /x", 0, 2, "update.example", 443, "x"},
        {"HTTP://Update.Example/a?b=c", 0, 1, "Update.Example", 80, "a?b=c"},
        {"HtTpS://h:444/", 0, 2, "h", 444, ""},
        {"http:// spaced :81/x", 0, 1, "spaced ", 81, "x"},
        {"ftp://update.example/file", 1, 0, "", 0, ""},
        {"update.example/file", 1, 0, "", 0, ""},
        {"http:///file", 2, 1, "", 0, ""},
        {"https://:443/file", 2, 2, "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        HttpRequest request;
        // SetUrl reports success exactly when the error code stays 0.
        EXPECT_EQ(request.SetUrl(c.url), c.error == 0);
        EXPECT_EQ(request.GetErrorCode(), c.error);
        // Parts are checked only for accepted URLs; after a refusal their values are not specified
        // by this test.
        if (c.error == 0) {
            EXPECT_EQ(request.GetScheme(), c.scheme);
            EXPECT_EQ(request.GetServerName(), c.server);
            EXPECT_EQ(request.GetPort(), c.port);
            EXPECT_EQ(request.GetObjectPath(), c.path);
        }
    }
}

TEST(HttpRequestUrl, ARunWithABadUrlOrPostWithoutHeadersEndsAtOnce) {
    // Each case fails before anything reaches a server: a refused scheme, POST with no request
    // headers added, and method 9, which is unknown and fails when the request is opened even
    // though its URL is valid.
    struct Case {
        const char* url;
        int method;
        int error;
    } const cases[] = {
        {"ftp://x/y", QVH::eHttpMethodGet, QVH::eHttpErrorScheme},
        {"http://x:1/y", QVH::eHttpMethodPost, QVH::eHttpErrorPostWithoutHeaders},
        {"http://127.0.0.1:1/y", 9, QVH::eHttpErrorOpenRequest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        HttpRequest request;
        (void)request.SetUrl(c.url);
        // The SetUrl result is ignored on purpose, because the ftp case must reach Execute with a
        // refused URL.
        request.SetMethod(c.method);
        EXPECT_FALSE(request.Execute());
        EXPECT_EQ(request.GetState(), QVH::eHttpStateFinished);
        EXPECT_EQ(request.GetErrorCode(), c.error);
        // The text starts with "Fehler 2200" followed by the error number, so the ftp case, with
        // error 1, must start with "Fehler 22001".
        EXPECT_EQ(request.GetErrorText().rfind("Fehler 2200" + std::to_string(c.error), 0), 0u)
            << request.GetErrorText();
    }
}

TEST(HttpRequestUrl, UserAgentCompactsTheVersion) {
    HttpRequest request;
    // Before SetUserAgent, the agent is the library's default name and version followed by the
    // platform part.
    EXPECT_EQ(request.GetUserAgent().rfind("QVHHttpRequest/1.0 (Windows; I; ", 0), 0u);
    // The version " 4.0 b " has its spaces removed and its letter upper-cased, which gives "4.0B",
    // and the third argument ends the parenthesised part.
    request.SetUserAgent("QuarnSetup", " 4.0 b ", "Setup");
    const std::string& agent = request.GetUserAgent();
    EXPECT_EQ(agent.rfind("QuarnSetup/4.0B (Windows; I; ", 0), 0u) << agent;
    EXPECT_EQ(agent.substr(agent.size() - 8), "; Setup)") << agent;
}

TEST_F(HttpRequestTest, SettersAreRefusedWhileARunIsInProgress) {
    HttpRequest request;
    ASSERT_TRUE(request.SetUrl(server_->Url("/stall")));
    request.StartAsynchronCommunication();
    // /stall holds the request in the receiving state. Waiting also for finished keeps the loop
    // from hanging if the request fails early.
    while (request.GetState() != QVH::eHttpStateReceiving &&
           request.GetState() != QVH::eHttpStateFinished) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string url = request.GetUrl();
    // While a run is in progress every setter returns false, and the getters below show the old
    // URL and method untouched.
    EXPECT_FALSE(request.SetUrl(server_->Url("/file")));
    EXPECT_EQ(request.GetErrorCode(), QVH::eHttpErrorBusy);
    EXPECT_FALSE(request.SetMethod(QVH::eHttpMethodHead));
    EXPECT_FALSE(request.AddRequestHeader("Range: bytes=1-"));
    EXPECT_FALSE(request.SetConnectTimeout(3));
    EXPECT_FALSE(request.SetUserAgent("x", "1", ""));
    EXPECT_EQ(request.GetUrl(), url);
    EXPECT_EQ(request.GetMethod(), QVH::eHttpMethodGet);
    // A second start during a run is refused with the busy error rather than starting another
    // transfer.
    request.StartAsynchronCommunication();
    EXPECT_EQ(request.GetErrorCode(), QVH::eHttpErrorBusy);
    // Stop returns only once the run is finished, since the state is checked right after it
    // without polling.
    request.Stop();
    EXPECT_EQ(request.GetState(), QVH::eHttpStateFinished);
}

// --- Responses -------------------------------------------------------------------------------

TEST_F(HttpRequestTest, Responses) {
    // Error 10 marks an HTTP status failure, and its text carries the status. Error 11 marks a
    // body shorter than announced. contentLength is what the headers announced (0 when there was
    // no length), and received is what actually arrived.
    struct Case {
        const char* name;
        const char* path;
        int method;
        const char* header;
        int error;
        int status;
        std::uint32_t contentLength;
        std::uint32_t received;
        const char* textStart;
    } const cases[] = {
        {"whole file", "/file", QVH::eHttpMethodGet, "", 0, 200, 1000, 1000, nullptr},
        {"range", "/file", QVH::eHttpMethodGet, "Range: bytes=100-", 0, 206, 900, 900, nullptr},
        {"not found", "/notfound", QVH::eHttpMethodGet, "", 10, 404, 7, 7,
         "Die HTTP-Anfrage an den Server ist fehlgeschlagen (Fehler 404)."},
        {"server error", "/error", QVH::eHttpMethodGet, "", 10, 500, 6, 6,
         "Die HTTP-Anfrage an den Server ist fehlgeschlagen (Fehler 500)."},
        {"short body", "/short", QVH::eHttpMethodGet, "", 11, 200, 1000, 600, "Fehler 22011"},
        {"no length", "/nolength", QVH::eHttpMethodGet, "", 0, 200, 1000, 1000, nullptr},
        {"redirects", "/redirect/3", QVH::eHttpMethodGet, "", 0, 200, 1000, 1000, nullptr},
        {"head", "/file", QVH::eHttpMethodHead, "", 0, 200, 1000, 0, nullptr},
        {"head without length", "/nolength", QVH::eHttpMethodHead, "", 0, 200, 0, 0, nullptr},
        {"head not found", "/notfound", QVH::eHttpMethodHead, "", 10, 404, 7, 0,
         "Die HTTP-Anfrage an den Server ist fehlgeschlagen (Fehler 404)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_->Clear();
        HttpRequest request;
        // Two retries are allowed, yet the log check below expects one attempt for every case,
        // including the 404, the 500 and the short body.
        request.SetRetryCount(2);
        request.SetMethod(c.method);
        // Only the range case adds a header. An empty string means none.
        if (*c.header != '\0') {
            request.AddRequestHeader(c.header);
        }
        ASSERT_TRUE(request.SetUrl(server_->Url(c.path)));
        EXPECT_EQ(request.Execute(), c.error == 0);
        EXPECT_EQ(request.GetState(), QVH::eHttpStateFinished);
        EXPECT_EQ(request.GetErrorCode(), c.error) << request.GetErrorText();
        EXPECT_EQ(request.GetStatusCode(), c.status);
        EXPECT_EQ(request.GetContentLength(), c.contentLength);
        EXPECT_EQ(request.GetReceivedBytes(), c.received);
        // HTTP failures are not retried.
        EXPECT_EQ(LogCount("Performing request to " + request.GetUrl()), 1u);
        if (c.textStart != nullptr) {
            EXPECT_EQ(request.GetErrorText().rfind(c.textStart, 0), 0u) << request.GetErrorText();
        }
        std::string value;
        // Every response here has a content type. The lowercase lookup succeeds against headers
        // stored under upper-case names, so lookups ignore case.
        EXPECT_TRUE(request.GetResponseHeader("content-type", value));
        // A HEAD request never logs the state change that a GET with a body logs. The body is
        // compared only for whole responses, because a 206 holds just the last 900 bytes.
        if (c.method == QVH::eHttpMethodHead) {
            EXPECT_EQ(LogCount("Changed state from 1 to 3"), 0u);
        } else if (c.error == 0 && c.status != 206) {
            EXPECT_EQ(Body(request), kFile);
        }
    }
}

TEST_F(HttpRequestTest, ResponseHeadersAreKeptByUpperCaseName) {
    HttpRequest request;
    ASSERT_TRUE(request.SetUrl(server_->Url("/file")));
    ASSERT_TRUE(request.Execute()) << request.GetErrorText();
    const auto& headers = request.GetResponseHeaders();
    // Keys are the upper-cased header names, and the status line is kept as a key of its own.
    ASSERT_TRUE(headers.count("CONTENT-LENGTH"));
    EXPECT_EQ(headers.at("CONTENT-LENGTH").front(), "1000");
    EXPECT_TRUE(headers.count("HTTP/1.1 200 OK"));
    EXPECT_EQ(request.GetContentType(), "application/octet-stream");
    std::string value;
    // GetResponseHeader does not return the status line, even though the map holds it, and a
    // missing header gives false.
    EXPECT_FALSE(request.GetResponseHeader("HTTP/1.1 200 OK", value));
    EXPECT_FALSE(request.GetResponseHeader("X-Missing", value));
}

TEST_F(HttpRequestTest, AnUnreachableServerIsTriedThreeTimesWithTheTlsHint) {
    HttpRequest request;
    // Two retries mean three attempts, logged as "Retry number 1" and "Retry number 2" with no
    // third.
    request.SetRetryCount(2);
    ASSERT_TRUE(request.SetUrl(
        "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/file"));
    EXPECT_FALSE(request.Execute());
    EXPECT_EQ(request.GetErrorCode(), QVH::eHttpErrorRequestFailed);
    EXPECT_EQ(request.GetLastErrorCode(), 12029u);
    EXPECT_EQ(request.GetLastErrorType(), QVH::eHttpLastErrorSystem);
    EXPECT_EQ(LogCount("Performing request to"), 3u);
    EXPECT_EQ(LogCount("Retry number 1"), 1u);
    EXPECT_EQ(LogCount("Retry number 2"), 1u);
    EXPECT_EQ(LogCount("Retry number 3"), 0u);
    const std::string text = request.GetErrorText();
    EXPECT_EQ(
        text.rfind("Die HTTP-Anfrage an den Server ist fehlgeschlagen (Fehler 12029).\n\n", 0), 0u)
        << text;
    // A failed connection to the server itself adds catalog text 12486 after the transport's text.
    EXPECT_NE(text.find(LoadCatalogText(12486)), std::string::npos) << text;
}

// The text of a failure as GetErrorText composes it, from the catalog and the transport's table.
std::string ExpectedFailureText(int error, std::uint32_t lastError) {
    // Any language other than 'E' gets the German transport table, as the fixture's 'D' does.
    const auto language = GetMessageCatalog().GetLanguage() == 'E'
                              ? platform::http::TextLanguage::English
                              : platform::http::TextLanguage::German;
    std::string text =
        QVH::HttpFailureText(lastError) + "\n\n" + platform::http::ErrorText(lastError, language);
    // Only the cannot-connect failure gets catalog text 12486, the advice that ProxyRefusalsSaySo
    // expects to be absent for proxies.
    if (lastError == platform::http::kErrorCannotConnect) {
        text += "\n\n" + LoadCatalogText(12486);
    }
    // Request failures start with the failure text itself. Other errors are prefixed with catalog
    // text 12677 filled with error + 22000, so error 11 gives 22011, the number the short-body
    // case of Responses looks for.
    return error == QVH::eHttpErrorRequestFailed
               ? text
               : FormatCatalogText(12677, {error + 22000}) + "\n\n" + text;
}

// Every failure reads in the program's language; what the transport library says of it goes to
// the log only.
TEST_F(HttpRequestTest, FailureTextsAreInTheProgramsLanguage) {
    // A transfer timeout of 1 s makes the stall case end quickly. The other cases get 15 s so that
    // no time-out interferes with their own failure.
    struct Case {
        const char* name;
        std::string url;
        int transferTimeout;
        int error;
        std::uint32_t lastError;
    } const cases[] = {
        {"a short body", server_->Url("/short"), 15, QVH::eHttpErrorIncompleteBody, 12030},
        {"a stall", server_->Url("/stall"), 1, QVH::eHttpErrorIncompleteBody, 12002},
        {"no server",
         "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/file", 15,
         QVH::eHttpErrorRequestFailed, 12029},
        {"too many redirects", server_->Url("/redirect/12"), 15, QVH::eHttpErrorRequestFailed,
         12156},
    };
    // The same cases run in German and then in English. The language set here stays in effect
    // until the next test's SetUp.
    for (const char language : {'D', 'E'}) {
        GetMessageCatalog().SetLanguage(language);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + language);
            HttpRequest request;
            ASSERT_TRUE(request.SetTransferTimeout(c.transferTimeout));
            ASSERT_TRUE(request.SetUrl(c.url));
            EXPECT_FALSE(request.Execute());
            EXPECT_EQ(request.GetErrorCode(), c.error);
            EXPECT_EQ(request.GetLastErrorCode(), c.lastError);
            EXPECT_EQ(request.GetErrorText(), ExpectedFailureText(c.error, c.lastError));
        }
    }
}

TEST(HttpTransportTexts, EveryFailureNumberHasATextInBothLanguages) {
    using namespace platform::http;
    for (const std::uint32_t code :
         {kErrorOutOfMemory, kErrorTimeout, kErrorInternalError, kErrorInvalidUrl,
          kErrorUnrecognizedScheme, kErrorNameNotResolved, kErrorProxyLoginRefused,
          kErrorOperationCancelled, kErrorCannotConnect, kErrorConnectionAborted,
          kErrorConnectionReset, kErrorHttpsToHttpOnRedirect, kErrorInvalidServerResponse,
          kErrorRedirectFailed, kErrorSecureChannel, kErrorProxyUnreachable, kErrorSecureFailure}) {
        SCOPED_TRACE(code);
        const std::string german = ErrorText(code, TextLanguage::German);
        const std::string english = ErrorText(code, TextLanguage::English);
        EXPECT_FALSE(german.empty());
        EXPECT_FALSE(english.empty());
        EXPECT_NE(german, english);
    }
    // A number without an entry gives an empty text, not a generic one.
    EXPECT_EQ(ErrorText(12345, TextLanguage::German), "");
}

TEST_F(HttpRequestTest, AnAbortEndsThePausesBetweenAttempts) {
    HttpRequest request;
    // Five retries leave several pauses in which to stop. The connection is refused at once, so
    // the first "Encountered error" comes quickly.
    request.SetRetryCount(5);
    ASSERT_TRUE(request.SetUrl(
        "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/file"));
    request.StartAsynchronCommunication();
    // Stop is issued only after the first attempt has failed, so it lands in or before the pause
    // that precedes the first retry.
    while (LogCount("Encountered error") == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    request.Stop();
    EXPECT_EQ(request.GetState(), QVH::eHttpStateFinished);
    // The request ended because it was stopped, before its attempts were done.
    EXPECT_EQ(request.GetErrorCode(), QVH::eHttpErrorAborted);
    // No "Retry number" line means the stop ended the pause before any further attempt was made.
    EXPECT_EQ(LogCount("Retry number"), 0u);
}

TEST_F(HttpRequestTest, AStalledTransferEndsWithTheTimeoutAsAShortBody) {
    HttpRequest request;
    // With 1 s of silence allowed, the 100 bytes of /stall arrive and then the transfer ends as a
    // short body, not as a failed request.
    ASSERT_TRUE(request.SetTransferTimeout(1));
    ASSERT_TRUE(request.SetUrl(server_->Url("/stall")));
    EXPECT_FALSE(request.Execute());
    EXPECT_EQ(request.GetErrorCode(), QVH::eHttpErrorIncompleteBody);
    EXPECT_EQ(request.GetLastErrorCode(), 12002u);
    EXPECT_EQ(request.GetReceivedBytes(), 100u);
    EXPECT_NE(request.GetErrorText().find("Fehler 12002"), std::string::npos)
        << request.GetErrorText();
}

TEST_F(HttpRequestTest, ASlowTransferIsNoStall) {
    // Ten bytes 300 ms apart take longer than the time-out, but no gap comes near it.
    HttpRequest request;
    // Ten bytes 300 ms apart take about 3 s in total, more than the 2 s time-out, yet no gap comes
    // near 2 s.
    ASSERT_TRUE(request.SetTransferTimeout(2));
    ASSERT_TRUE(request.SetUrl(server_->Url("/drip")));
    EXPECT_TRUE(request.Execute()) << request.GetErrorText();
    EXPECT_EQ(Body(request), kFile.substr(0, 10));
}

// The transfer time-out is the longest silence: a stall after a burst ends the transfer once it
// has lasted the time-out (an average speed would still count the burst), and a server that
// sends a byte at a time with gaps below the time-out is slow, not silent.
TEST_F(HttpRequestTest, TheTransferTimeoutIsTheLongestSilence) {
    // Burst: 299000 bytes arrive at once, followed by 4.5 s of silence, more than the 2 s
    // time-out. Drip: five bytes 1.2 s apart take 6 s in total, but each gap stays below 3 s.
    struct Case {
        const char* name;
        const char* path;
        int timeoutSeconds;
        int error;
    } const cases[] = {
        {"a pause of 4.5 s after a burst", "/burst?pause=4500", 2, QVH::eHttpErrorIncompleteBody},
        {"a byte every 1.2 s", "/drip?count=5&gap=1200", 3, QVH::eHttpSuccess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request;
        ASSERT_TRUE(request.SetTransferTimeout(c.timeoutSeconds));
        ASSERT_TRUE(request.SetUrl(server_->Url(c.path)));
        // The result of Execute is not checked, because the error code below covers both outcomes.
        request.Execute();
        EXPECT_EQ(request.GetErrorCode(), c.error) << request.GetErrorText();
        if (c.error != QVH::eHttpSuccess) {
            EXPECT_EQ(request.GetLastErrorCode(), 12002u) << request.GetErrorText();
        }
    }
}

TEST_F(HttpRequestTest, TooManyRedirectsFail) {
    HttpRequest request;
    // /redirect/12 needs thirteen redirects to reach the file, and the request gives up with a
    // request failure instead of following them all.
    ASSERT_TRUE(request.SetUrl(server_->Url("/redirect/12")));
    EXPECT_FALSE(request.Execute());
    EXPECT_EQ(request.GetErrorCode(), QVH::eHttpErrorRequestFailed);
    EXPECT_EQ(request.GetLastErrorCode(), 12156u) << request.GetErrorText();
}

TEST_F(HttpRequestTest, AnEndlessBodyIsNotKeptInMemoryBeyondTheLimit) {
    HttpRequest request;
    ASSERT_TRUE(request.SetUrl(server_->Url("/endless")));
    EXPECT_FALSE(request.Execute());
    EXPECT_EQ(request.GetErrorCode(), QVH::eHttpErrorStoreBody);
    // Reception stops within the memory limit, even though /endless would go on sending.
    EXPECT_LE(request.GetReceivedBytes(), HttpRequest::kMaxMemoryBody);
    const std::string text = request.GetErrorText();
    // The text starts with "Fehler 22012", so the store error is number 12, and it says the body
    // is too large to keep in memory.
    EXPECT_EQ(text.rfind("Fehler 22012", 0), 0u) << text;
    EXPECT_NE(text.find("im Arbeitsspeicher gehalten"), std::string::npos) << text;
}

// --- Streaming and abort ---------------------------------------------------------------------

class CollectingReceiver : public QVH::IHttpContentReceiver {
public:
    // Records the announced length. The field starts at 0xFFFFFFFF so that a call announcing 0 can
    // be told from no call at all.
    void OnContentLength(std::uint32_t length) override { announced = length; }
    // Appends each piece and records its size. Once abortAfter bytes have arrived, it aborts the
    // request from inside the callback.
    void OnContent(HttpRequest* request, const std::uint8_t* data, std::uint32_t length) override {
        chunks.push_back(length);
        body.append(reinterpret_cast<const char*>(data), length);
        if (abortAfter != 0 && body.size() >= abortAfter) {
            request->Abort();
        }
    }
    // The buffer size bounds the pieces handed on, as the next test checks.
    std::uint32_t GetBufferSize() override { return 4096; }

    std::uint32_t announced = 0xFFFFFFFFu;
    std::vector<std::uint32_t> chunks;
    std::string body;
    // Zero means never abort.
    std::size_t abortAfter = 0;
};

TEST_F(HttpRequestTest, ABodyIsStreamedInChunksOfTheReceiversBufferSize) {
    CollectingReceiver receiver;
    HttpRequest request;
    request.SetContentReceiver(&receiver);
    ASSERT_TRUE(request.SetUrl(server_->Url("/large")));
    ASSERT_TRUE(request.Execute()) << request.GetErrorText();
    EXPECT_EQ(receiver.announced, kLargeFile.size());
    EXPECT_EQ(receiver.body, kLargeFile);
    // Every piece but the last must be exactly 4096 bytes, so 300000 bytes come as 73 full pieces
    // and a last one of 992.
    for (std::size_t i = 0; i + 1 < receiver.chunks.size(); ++i) {
        ASSERT_EQ(receiver.chunks[i], 4096u) << "chunk " << i;
    }
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    // A body handed to a receiver is not also kept, so there is no response data.
    EXPECT_FALSE(request.GetResponseData(data, length));
}

TEST_F(HttpRequestTest, AnAbortDuringTheBodyEndsWithCanceledByUser) {
    // The receiver aborts from its callback, the owner aborts after receiving has begun, or the
    // owner aborts while the server has not yet answered at all.
    enum class Abort { eByReceiver, eInBody, eBeforeAnswer };
    struct Case {
        const char* name;
        Abort abort;
        const char* path;
        bool receiver;
    } const cases[] = {
        {"receiver aborts", Abort::eByReceiver, "/large", true},
        {"owner aborts", Abort::eInBody, "/stall", true},
        // Without a length, nothing handed on and nothing announced look alike.
        {"owner aborts a body without a length", Abort::eInBody, "/stallnolength", true},
        {"owner aborts a body kept in memory", Abort::eInBody, "/stallnolength", false},
        {"owner aborts before the answer", Abort::eBeforeAnswer, "/silent", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CollectingReceiver receiver;
        HttpRequest request;
        if (c.receiver) {
            request.SetContentReceiver(&receiver);
        }
        ASSERT_TRUE(request.SetUrl(server_->Url(c.path)));
        if (c.abort == Abort::eByReceiver) {
            // The receiver aborts after 8192 bytes, two 4096-byte pieces, well before the 300000
            // bytes of /large.
            receiver.abortAfter = 8192;
            EXPECT_FALSE(request.Execute());
        } else {
            // The count is taken before the start, so the loop below can tell when this request
            // has reached /silent.
            const int silentBefore = server_->SilentRequests();
            request.StartAsynchronCommunication();
            // For an abort in the body, the loop waits for the receiving state. For an abort
            // before the answer, it waits until the server has counted this request.
            while (c.abort == Abort::eInBody ? request.GetState() != QVH::eHttpStateReceiving
                                             : server_->SilentRequests() == silentBefore) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            request.Abort();
            // Abort is not waited on here the way Stop is, so the test polls until the request
            // reports finished.
            while (request.GetState() != QVH::eHttpStateFinished) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        // Every path, whether a receiver, an owner, a body without length or no answer at all,
        // gives the same aborted error and the German user-abort text.
        EXPECT_EQ(request.GetErrorCode(), QVH::eHttpErrorAborted);
        EXPECT_EQ(request.GetErrorText(), "Abbruch durch Anwender.");
        // For the cases without a receiver the collected body stays empty, so this check holds
        // trivially there.
        EXPECT_LT(receiver.body.size(), kLargeFile.size());
    }
}

// A slow body reaches the receiver as it comes, not only once its buffer is full.
TEST_F(HttpRequestTest, ASlowBodyIsHandedOnAsItComes) {
    CollectingReceiver receiver;
    HttpRequest request;
    request.SetContentReceiver(&receiver);
    ASSERT_TRUE(request.SetUrl(server_->Url("/drip")));
    ASSERT_TRUE(request.Execute()) << request.GetErrorText();
    EXPECT_EQ(receiver.body, kFile.substr(0, 10));
    // Ten bytes 300 ms apart arrive in more than one piece, although all of them would fit in one
    // 4096-byte buffer.
    EXPECT_GT(receiver.chunks.size(), 1u);
}

// --- Status events ---------------------------------------------------------------------------

TEST_F(HttpRequestTest, StatusEventsAreLoggedWithoutRepeatingPairs) {
    CollectingReceiver receiver;
    HttpRequest request;
    request.SetContentReceiver(&receiver);
    ASSERT_TRUE(request.SetUrl(server_->Url("/redirect/1")));
    ASSERT_TRUE(request.Execute()) << request.GetErrorText();
    // Status events are logged under the session's callback function name.
    const std::string function = "[QVH::HttpRequest::MyInternetSession::OnStatusCallback,s]";
    EXPECT_EQ(LogCount(function + " - Event: INTERNET_STATUS_RESOLVING_NAME, 127.0.0.1"), 1u);
    EXPECT_EQ(LogCount(" - Event: INTERNET_STATUS_CONNECTING_TO_SERVER, 127.0.0.1:" +
                       std::to_string(server_->Port())),
              1u);
    // Two redirects, three responses.
    EXPECT_EQ(LogCount(" - Event: INTERNET_STATUS_REDIRECT"), 2u);
    EXPECT_EQ(LogCount(" - Event: INTERNET_STATUS_REQUEST_SENT, "), 3u);
    // Receiving and received alternate for every piece of the body; only the first pair of each
    // response is logged.
    EXPECT_EQ(LogCount(" - Event: INTERNET_STATUS_RECEIVING_RESPONSE"), 3u);
    EXPECT_EQ(LogCount(" - Event: INTERNET_STATUS_RESPONSE_RECEIVED"), 3u);
    EXPECT_EQ(LogCount(" - Event: INTERNET_STATUS_CONNECTED_TO_SERVER, 127.0.0.1:" +
                       std::to_string(server_->Port())),
              1u);
    // /redirect/1 takes two redirects and so gives three responses. The connection is made once,
    // and the state change is logged once per run.
    EXPECT_EQ(LogCount("Changed state from 1 to 3 for " + request.GetUrl()), 1u);
    EXPECT_EQ(LogCount("[QVH::HttpRequest::SetState,s] - Changed state from 4 to 5"), 1u);

    // The same request object is run again after it has finished, with a new URL.
    log_->Clear();
    // At the DEBUG2 override the status callback writes no event lines at all, as the check below
    // expects.
    QvLogSetOverrideLevel(QVLOG_DEBUG2);
    ASSERT_TRUE(request.SetUrl(server_->Url("/large")));
    ASSERT_TRUE(request.Execute());
    EXPECT_EQ(LogCount("Event: "), 0u);
}

// --- Real servers and proxies ----------------------------------------------------------------

class HttpRequestRealServerTest : public HttpRequestTest {
protected:
    void SetUp() override {
        HttpRequestTest::SetUp();
        // nginx serves the temporary directory, so every real-server test fetches file.bin with
        // the content of kLargeFile.
        testsupport::WriteFileOrFail(content_ / "file.bin", kLargeFile);
    }
    testsupport::TempDir content_;
};

TEST_F(HttpRequestRealServerTest, NginxServesGetAndHead) {
    testsupport::NginxServer nginx(content_.Path());
    ASSERT_TRUE(nginx.Started()) << nginx.Log();
    const int methods[] = {QVH::eHttpMethodGet, QVH::eHttpMethodHead};
    for (int method : methods) {
        SCOPED_TRACE(method);
        HttpRequest request;
        request.SetMethod(method);
        ASSERT_TRUE(request.SetUrl(nginx.Url() + "file.bin"));
        ASSERT_TRUE(request.Execute()) << request.GetErrorText();
        EXPECT_EQ(request.GetContentLength(), kLargeFile.size());
        // HEAD still gets the 300000-byte length from the headers, but an empty body.
        EXPECT_EQ(Body(request), method == QVH::eHttpMethodGet ? kLargeFile : "");
    }
}

// The certificate is accepted only when QUARN_CA_BUNDLE names it. nginx redirects /tohttps to a
// path on the same HTTPS server and /tohttp to the plain server.
TEST_F(HttpRequestRealServerTest, HttpsIsTrustedOnlyThroughTheExtraAnchors) {
    testsupport::TempDir certDir;
    testsupport::TestCertificate certificate;
    ASSERT_TRUE(testsupport::MakeTestCertificate(certDir.Path(), &certificate));
    testsupport::NginxServer plain(content_.Path());
    ASSERT_TRUE(plain.Started()) << plain.Log();
    testsupport::NginxServer::Options options;
    options.certificatePath = certificate.certificatePath;
    options.keyPath = certificate.keyPath;
    // The plain server is started first because its URL is part of the secure server's
    // configuration.
    options.serverConfig = "    location = /tohttp { return 302 " + plain.Url() +
                           "file.bin; }\n"
                           "    location = /tohttps { return 302 /file.bin; }\n";
    testsupport::NginxServer secure(content_.Path(), options);
    ASSERT_TRUE(secure.Started()) << secure.Log();

    struct Case {
        const char* name;
        bool trusted;
        const char* path;
        int error;
        std::uint32_t lastError;
    } const cases[] = {
        {"not trusted", false, "file.bin", 10, 12175},
        {"trusted", true, "file.bin", 0, 200},
        {"redirect within https", true, "tohttps", 0, 200},
        {"redirect to http", true, "tohttp", 10, 12040},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The ScopedEnv lives for one iteration, so each case sees only its own bundle setting.
        testsupport::ScopedEnv bundle(
            "QUARN_CA_BUNDLE",
            c.trusted ? std::optional<std::string>(certificate.certificatePath) : std::nullopt);
        HttpRequest request;
        ASSERT_TRUE(request.SetUrl(secure.Url() + c.path));
        EXPECT_EQ(request.Execute(), c.error == 0) << request.GetErrorText();
        EXPECT_EQ(request.GetErrorCode(), c.error);
        // On success the last error code equals the HTTP status, 200. Both the untrusted
        // certificate and the redirect to plain HTTP fail as error 10, each with its own code.
        EXPECT_EQ(request.GetLastErrorCode(), c.lastError) << request.GetErrorText();
        if (c.error == 0) {
            EXPECT_EQ(Body(request), kLargeFile);
        }
    }
}

TEST_F(HttpRequestRealServerTest, ProxiesWithCredentials) {
    testsupport::NginxServer nginx(content_.Path());
    ASSERT_TRUE(nginx.Started()) << nginx.Log();
    // The HTTP proxy's configuration takes letters and digits only.
    testsupport::TinyproxyServer http("quarn", "s3cret");
    ASSERT_TRUE(http.Started()) << http.Log();
    // The SOCKS password holds ':', ';' and '@', so the case shows that these characters reach the
    // proxy intact.
    testsupport::MicrosocksServer socks("quarn", "s3cret:;@x");
    ASSERT_TRUE(socks.Started()) << socks.Log();

    struct Case {
        const char* name;
        std::int32_t mode;
        std::int32_t type;
        const char* password;
        int error;
        int status;
        const char* description;
    } const cases[] = {
        {"http proxy", eProxyModeOwn, eProxyTypeHttp, "s3cret", 0, 200,
         "via HTTP proxy 127.0.0.1:{http} with user name and password"},
        // This proxy answers wrong credentials with 401 (and missing ones with 407).
        {"http proxy, wrong password", eProxyModeOwn, eProxyTypeHttp, "wrong", 10, 401,
         "via HTTP proxy 127.0.0.1:{http} with user name and password"},
        {"socks proxy", eProxyModeOwn, eProxyTypeSocks, "s3cret:;@x", 0, 200,
         "via SOCKS proxy socks=127.0.0.1:{socks} with user name and password"},
        {"socks proxy, wrong password", eProxyModeOwn, eProxyTypeSocks, "wrong", 10, 0,
         "via SOCKS proxy socks=127.0.0.1:{socks} with user name and password"},
    };
    // Replaces the {http} and {socks} placeholders with the ports the proxies actually got.
    auto expand = [&](std::string text) {
        for (auto [key, port] : {std::pair{"{http}", http.Port()}, {"{socks}", socks.Port()}}) {
            std::size_t at = text.find(key);
            if (at != std::string::npos) {
                text.replace(at, std::string(key).size(), std::to_string(port));
            }
        }
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyConfig config;
        config.mode = c.mode;
        config.type = c.type;
        config.host = "127.0.0.1";
        config.port = c.type == eProxyTypeSocks ? socks.Port() : http.Port();
        config.user = "quarn";
        // The password is set through SetText, and the test requires this to succeed.
        ASSERT_TRUE(config.password.SetText(c.password));
        HttpRequest request;
        request.SetProxyConfig(config);
        ASSERT_TRUE(request.SetUrl(nginx.Url() + "file.bin"));
        EXPECT_EQ(request.Execute(), c.error == 0) << request.GetErrorText();
        EXPECT_EQ(request.GetErrorCode(), c.error) << request.GetErrorText();
        EXPECT_EQ(request.GetStatusCode(), c.status);
        EXPECT_EQ(request.GetProxyDescription(), expand(c.description));
        if (c.error == 0) {
            EXPECT_EQ(Body(request), kLargeFile);
        }
        // The password never appears in the log. "s3cret" also matches inside the SOCKS password,
        // so one check covers both proxies.
        EXPECT_EQ(LogCount("s3cret"), 0u);
    }
}

// A proxy that refuses says so, without the advice about TLS that only a failed connection to the
// server itself deserves, and a refused login is not tried again.
TEST_F(HttpRequestRealServerTest, ProxyRefusalsSaySo) {
    // The SOCKS proxy has the right password in one case only. The other cases use free ports
    // where no proxy listens.
    testsupport::NginxServer nginx(content_.Path());
    ASSERT_TRUE(nginx.Started()) << nginx.Log();
    testsupport::MicrosocksServer socks("quarn", "s3cret");
    ASSERT_TRUE(socks.Started()) << socks.Log();
    struct Case {
        const char* name;
        std::int32_t type;
        int port;
        const char* password;
        std::uint32_t lastError;
        std::size_t attempts;
    } const cases[] = {
        {"a wrong password at the SOCKS proxy", eProxyTypeSocks, socks.Port(), "wrong", 12015, 1},
        {"no SOCKS proxy at the address", eProxyTypeSocks, testsupport::FreeLoopbackPort(),
         "s3cret", 12165, 3},
        {"no HTTP proxy at the address", eProxyTypeHttp, testsupport::FreeLoopbackPort(), "s3cret",
         12165, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_->Clear();
        ProxyConfig config;
        config.mode = eProxyModeOwn;
        config.type = c.type;
        config.host = "127.0.0.1";
        config.port = c.port;
        config.user = "quarn";
        ASSERT_TRUE(config.password.SetText(c.password));
        HttpRequest request;
        request.SetProxyConfig(config);
        // Two retries: the unreachable proxies are tried three times, while the refused login is
        // tried only once.
        request.SetRetryCount(2);
        ASSERT_TRUE(request.SetUrl(nginx.Url() + "file.bin"));
        EXPECT_FALSE(request.Execute());
        EXPECT_EQ(request.GetErrorCode(), QVH::eHttpErrorRequestFailed);
        EXPECT_EQ(request.GetLastErrorCode(), c.lastError) << request.GetErrorText();
        EXPECT_EQ(LogCount("Performing request to"), c.attempts);
        EXPECT_EQ(request.GetErrorText(),
                  ExpectedFailureText(QVH::eHttpErrorRequestFailed, c.lastError));
        // No TLS advice for a proxy failure, unlike a failed connection to the server itself.
        EXPECT_EQ(request.GetErrorText().find(LoadCatalogText(12486)), std::string::npos);
    }
}

TEST_F(HttpRequestRealServerTest, HttpsThroughAnHttpProxy) {
    testsupport::TempDir certDir;
    testsupport::TestCertificate certificate;
    ASSERT_TRUE(testsupport::MakeTestCertificate(certDir.Path(), &certificate));
    // The bundle is set for the whole test, so a failure here comes from the proxy and not from
    // trust.
    testsupport::ScopedEnv bundle("QUARN_CA_BUNDLE", certificate.certificatePath);
    testsupport::NginxServer::Options options;
    options.certificatePath = certificate.certificatePath;
    options.keyPath = certificate.keyPath;
    testsupport::NginxServer secure(content_.Path(), options);
    ASSERT_TRUE(secure.Started()) << secure.Log();
    testsupport::TinyproxyServer http("quarn", "s3cret");
    ASSERT_TRUE(http.Started()) << http.Log();

    struct Case {
        const char* name;
        const char* user;
        int error;
        int status;
    } const cases[] = {
        {"with credentials", "quarn", 0, 200},
        // The proxy's refusal of the tunnel is the response.
        {"without credentials", "", 10, 407},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyConfig config;
        config.mode = eProxyModeOwn;
        config.host = "127.0.0.1";
        config.port = http.Port();
        config.user = c.user;
        if (*c.user != '\0') {
            ASSERT_TRUE(config.password.SetText("s3cret"));
        }
        HttpRequest request;
        request.SetProxyConfig(config);
        // One retry is allowed, yet neither case retries: the tunnel either works or the proxy's
        // 407 becomes the final status.
        request.SetRetryCount(1);
        ASSERT_TRUE(request.SetUrl(secure.Url() + "file.bin"));
        EXPECT_EQ(request.Execute(), c.error == 0) << request.GetErrorText();
        EXPECT_EQ(request.GetErrorCode(), c.error);
        EXPECT_EQ(request.GetStatusCode(), c.status);
        EXPECT_EQ(LogCount("Retry number"), 0u);
        if (c.error == 0) {
            EXPECT_EQ(Body(request), kLargeFile);
        }
    }
}

TEST_F(HttpRequestRealServerTest, ProxyChoiceByModeAndType) {
    testsupport::NginxServer nginx(content_.Path());
    ASSERT_TRUE(nginx.Started()) << nginx.Log();
    // Without credentials the proxy answers 407: that shows a request went through it.
    testsupport::TinyproxyServer http("quarn", "secret");
    ASSERT_TRUE(http.Started()) << http.Log();

    struct Case {
        const char* name;
        std::int32_t mode;
        std::int32_t type;
        bool host;
        bool flagBefore;
        const char* description;
        int status;
    } const cases[] = {
        {"none", eProxyModeNone, eProxyTypeHttp, true, false, "without proxy", 200},
        {"system without proxy", eProxyModeSystem, eProxyTypeNone, true, false, "without proxy",
         200},
        {"system proxy", eProxyModeSystem, eProxyTypeHttp, true, false,
         "via a systemwide configured proxy", 407},
        {"system proxy after explicit options", eProxyModeSystem, eProxyTypeHttp, true, true,
         "via HTTP proxy 127.0.0.1:{http}", 407},
        {"own without host", eProxyModeOwn, eProxyTypeHttp, false, false,
         "via a systemwide configured proxy", 200},
        {"own without host after explicit options", eProxyModeOwn, eProxyTypeHttp, false, true, "",
         200},
        {"unknown mode", 7, eProxyTypeHttp, true, false, "", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The flag is cleared before every case, so only the warm-up request below can set it.
        HttpRequest::ResetProxyFlagForTesting();
        // When flagBefore is set, a request with a default ProxyConfig runs first, so the case
        // sees the state that run leaves behind. System mode then uses the configured HTTP proxy
        // by address, and own mode without a host gives an empty description.
        if (c.flagBefore) {
            ProxyConfig direct;
            HttpRequest warmUp;
            warmUp.SetProxyConfig(direct);
            ASSERT_TRUE(warmUp.SetUrl(nginx.Url() + "file.bin"));
            ASSERT_TRUE(warmUp.Execute());
        }
        log_->Clear();
        ProxyConfig config;
        config.mode = c.mode;
        config.type = c.type;
        if (c.host) {
            config.host = "127.0.0.1";
            config.port = http.Port();
        }
        HttpRequest request;
        request.SetProxyConfig(config);
        ASSERT_TRUE(request.SetUrl(nginx.Url() + "file.bin"));
        // The result is not checked, because a 407 counts as a failure here just as much as a
        // direct 200 counts as success.
        request.Execute();
        std::string description = c.description;
        std::size_t at = description.find("{http}");
        if (at != std::string::npos) {
            // 6 is the length of "{http}".
            description.replace(at, 6, std::to_string(http.Port()));
        }
        EXPECT_EQ(request.GetProxyDescription(), description);
        EXPECT_EQ(request.GetStatusCode(), c.status) << request.GetErrorText();
        // Only mode 7, which is unknown, logs this line. It then goes directly to nginx with an
        // empty description.
        EXPECT_EQ(LogCount("Failed to set proxy. Unknown mode in config."), c.mode == 7 ? 1u : 0u);
    }
}

} // namespace
