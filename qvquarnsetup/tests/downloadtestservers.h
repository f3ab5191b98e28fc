// An in-process update server on loopback that misbehaves to order, for the downloader tests.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "nginxserver.h"
#include "runtime/messagecatalog.h"
#include "testsupport/testsupport.h"

namespace dltest {

// Reproducible bytes of a given length.
inline std::string Content(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

// The request engine's text for a failed status: text 4781 with the status.
inline bool IsHttpStatusText(const std::string& message, int status) {
    const std::string text = LoadCatalogText(4781);
    const std::string prefix = text.substr(0, text.find('%'));
    return !prefix.empty() && message.rfind(prefix, 0) == 0 &&
           message.find(std::to_string(status)) != std::string::npos;
}

// Serves one file at /quarn55.msis with httplib, and injects faults: a range ignored, a connection
// closed after some bytes, a body that stalls, an error status, no Content-Length.
class FaultServer final : public TestServer {
public:
    explicit FaultServer(std::string content) : content_(std::move(content)) {
        server_.Get("/quarn55.msis",
                    [this](const httplib::Request& request, httplib::Response& response) {
                        Serve(request, response);
                    });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Stopping a server that has not begun to listen yet would not stop it.
        for (int look = 0; look < 1000 && port_ > 0 && !server_.is_running(); ++look) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~FaultServer() override {
        Release();
        server_.stop();
        thread_.join();
    }
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    bool Started() const { return port_ > 0; }
    std::string Url() const override {
        return "http://127.0.0.1:" + std::to_string(port_) + "/quarn55.msis";
    }

    // Answer a range request with 200 and the whole file.
    void SetIgnoreRange(bool ignore) { ignoreRange_ = ignore; }
    // The next GET's body ends after that many bytes and the connection is closed.
    void CloseNextAfter(std::int64_t bytes) { closeAfter_ = bytes; }
    // Every body stops after that many bytes until Release (or the server's end).
    void StallAfter(std::int64_t bytes) { stallAfter_ = bytes; }
    void Release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        releasedChanged_.notify_all();
    }
    // Answer every request with this status and a small error page.
    void SetStatus(int status) { status_ = status; }
    // Stream the body in chunks, without Content-Length (HEAD too).
    void SetNoContentLength(bool omit) { noContentLength_ = omit; }

    std::vector<SeenRequest> Requests() override {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Body bytes handed to the connections so far.
    std::uint64_t BodyBytesSent() const { return bodyBytesSent_; }

private:
    void Serve(const httplib::Request& request, httplib::Response& response) {
        {
            std::lock_guard lock(mutex_);
            requests_.push_back({request.method, request.get_header_value("Range")});
        }
        if (status_ != 200) {
            response.status = status_;
            response.set_content("<html><body>error page</body></html>", "text/html");
            return;
        }
        if (ignoreRange_) {
            // The library would answer the range by itself; this server pretends not to know it.
            const_cast<httplib::Request&>(request).ranges.clear();
        }
        std::int64_t limit = -1;
        if (request.method == "GET") {
            limit = closeAfter_.exchange(-1);
        }
        auto sent = std::make_shared<std::int64_t>(0);
        auto provide = [this, limit, sent](std::size_t offset, std::size_t length,
                                           httplib::DataSink& sink) {
            if (offset >= content_.size() || (limit >= 0 && *sent >= limit)) {
                return false;
            }
            const std::int64_t stall = stallAfter_;
            if (stall >= 0 && *sent >= stall) {
                std::unique_lock lock(mutex_);
                releasedChanged_.wait(lock, [this] { return released_; });
                return false;
            }
            std::size_t count = std::min<std::size_t>(length, 16384);
            count = std::min(count, content_.size() - offset);
            if (limit >= 0) {
                count = std::min<std::size_t>(count, static_cast<std::size_t>(limit - *sent));
            }
            if (stall >= 0) {
                count = std::min<std::size_t>(count, static_cast<std::size_t>(stall - *sent));
            }
            if (!sink.write(content_.data() + offset, count)) {
                return false;
            }
            *sent += static_cast<std::int64_t>(count);
            bodyBytesSent_ += count;
            return true;
        };
        if (noContentLength_) {
            response.set_chunked_content_provider(
                "application/octet-stream",
                [this, provide](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= content_.size()) {
                        sink.done();
                        return true;
                    }
                    return provide(offset, 16384, sink);
                });
            return;
        }
        response.set_content_provider(content_.size(), "application/octet-stream",
                                      std::move(provide));
    }

    const std::string content_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = -1;
    std::atomic<bool> ignoreRange_{false};
    std::atomic<std::int64_t> closeAfter_{-1};
    std::atomic<std::int64_t> stallAfter_{-1};
    std::atomic<int> status_{200};
    std::atomic<bool> noContentLength_{false};
    std::atomic<std::uint64_t> bodyBytesSent_{0};
    std::mutex mutex_;
    std::condition_variable releasedChanged_;
    bool released_ = false;
    std::vector<SeenRequest> requests_;
};

} // namespace dltest
