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

// Serves one file at /quarn55.msis with httplib, and injects faults: a range ignored, refused or
// answered from the wrong place, a connection closed after some bytes, a body that stalls or drips,
// an answer that never comes, an error status, no Content-Length, an endless body.
class FaultServer final : public TestServer {
public:
    // An endless body ends after this much, so that a test of a client that does not stop it still
    // ends.
    static constexpr std::int64_t kEndlessCap = 48 << 20;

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
    // Answer a range request with 416.
    void SetRefuseRanges(bool refuse) { refuseRanges_ = refuse; }
    // Answer a range request with the part that starts `shift` bytes later than asked (and says
    // so in its Content-Range).
    void SetRangeShift(std::int64_t shift) { rangeShift_ = shift; }
    // The next GET's body ends after that many bytes and the connection is closed.
    void CloseNextAfter(std::int64_t bytes) { closeAfter_ = bytes; }
    // Every body stops after that many bytes until Release (or the server's end).
    void StallAfter(std::int64_t bytes) { stallAfter_ = bytes; }
    // Requests of this method ("GET", "HEAD") get no answer until Release.
    void StallAnswers(const std::string& method) {
        std::lock_guard lock(mutex_);
        stallMethod_ = method;
    }
    void Release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }
    // Waits until a body or an answer has stalled; false after `limit`.
    bool WaitForStall(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return stalls_ > 0; });
    }
    // Answer every request with this status and a small error page.
    void SetStatus(int status) { status_ = status; }
    // Answer GET requests (only) with this status and a small page.
    void SetGetStatus(int status) { getStatus_ = status; }
    // Stream the body in chunks, without Content-Length (HEAD too).
    void SetNoContentLength(bool omit) { noContentLength_ = omit; }
    // GET answers an endless body without a length (206 with a Content-Range when a range was
    // asked for); HEAD still names the file's size.
    void SetEndless(bool endless) { endless_ = endless; }
    // GET answers 200 with an empty body; HEAD still names the file's size.
    void SetEmptyGet(bool empty) { emptyGet_ = empty; }
    // After `bytes` bytes, send one byte at a time, `pauseMs` apart: slow, but never silent.
    void DripAfter(std::int64_t bytes, int pauseMs) {
        dripMs_ = pauseMs;
        dripAfter_ = bytes;
    }
    // Send the body `bytes` at a time, `pauseMs` apart.
    void SetPace(std::size_t bytes, int pauseMs) {
        paceBytes_ = bytes;
        paceMs_ = pauseMs;
    }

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
        StallAnswer(request.method);
        const int status =
            request.method == "GET" && getStatus_ != 200 ? getStatus_.load() : status_.load();
        // The library would answer a range by itself; this server decides.
        auto& ranges = const_cast<httplib::Request&>(request).ranges;
        if (status != 200) {
            ranges.clear();
            response.status = status;
            response.set_content("<html><body>error page</body></html>", "text/html");
            return;
        }
        if (refuseRanges_ && !ranges.empty()) {
            ranges.clear();
            response.status = 416;
            response.set_header("Content-Range", "bytes */" + std::to_string(content_.size()));
            response.set_content("<html><body>range not satisfiable</body></html>", "text/html");
            return;
        }
        // It may pretend not to know ranges, or answer one from another place.
        if (ignoreRange_) {
            ranges.clear();
        } else if (!ranges.empty() && rangeShift_ != 0) {
            ranges[0].first += rangeShift_;
        }
        if (emptyGet_ && request.method == "GET") {
            response.set_content("", "application/octet-stream");
            return;
        }
        if (endless_ && request.method == "GET") {
            ServeEndless(request, response);
            return;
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
                WaitForRelease();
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
            if (const std::int64_t drip = dripAfter_; drip >= 0 && *sent < drip) {
                count = std::min<std::size_t>(count, static_cast<std::size_t>(drip - *sent));
            } else if (drip >= 0) {
                count = 1;
                std::this_thread::sleep_for(std::chrono::milliseconds(dripMs_));
                if (Released()) {
                    return false;
                }
            }
            if (paceBytes_ != 0) {
                count = std::min(count, paceBytes_.load());
                if (*sent != 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(paceMs_));
                }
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

    void ServeEndless(const httplib::Request& request, httplib::Response& response) {
        const auto& ranges = request.ranges;
        if (!ranges.empty()) {
            response.status = 206;
            response.set_header("Content-Range", "bytes " + std::to_string(ranges[0].first) + "-" +
                                                     std::to_string(content_.size() - 1) + "/" +
                                                     std::to_string(content_.size()));
        }
        response.set_chunked_content_provider(
            "application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
                if (static_cast<std::int64_t>(offset) >= kEndlessCap) {
                    sink.done();
                    return true;
                }
                const std::size_t count = std::min<std::size_t>(content_.size(), 16384);
                if (!sink.write(content_.data(), count)) {
                    return false;
                }
                bodyBytesSent_ += count;
                return true;
            });
    }

    void StallAnswer(const std::string& method) {
        std::unique_lock lock(mutex_);
        if (stallMethod_ == method && !released_) {
            ++stalls_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
        }
    }

    bool Released() {
        std::lock_guard lock(mutex_);
        return released_;
    }

    void WaitForRelease() {
        std::unique_lock lock(mutex_);
        ++stalls_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }

    const std::string content_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = -1;
    std::atomic<bool> ignoreRange_{false};
    std::atomic<bool> refuseRanges_{false};
    std::atomic<std::int64_t> rangeShift_{0};
    std::atomic<std::int64_t> closeAfter_{-1};
    std::atomic<std::int64_t> stallAfter_{-1};
    std::atomic<int> status_{200};
    std::atomic<int> getStatus_{200};
    std::atomic<bool> noContentLength_{false};
    std::atomic<bool> endless_{false};
    std::atomic<bool> emptyGet_{false};
    std::atomic<std::int64_t> dripAfter_{-1};
    std::atomic<int> dripMs_{0};
    std::atomic<std::size_t> paceBytes_{0};
    std::atomic<int> paceMs_{0};
    std::atomic<std::uint64_t> bodyBytesSent_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;   // guarded by mutex_
    int stalls_ = 0;          // guarded by mutex_
    std::string stallMethod_; // guarded by mutex_
    std::vector<SeenRequest> requests_;
};

} // namespace dltest
