// An update server on loopback that misbehaves to order: it serves one published package at the
// package folder's path and drops connections, ignores or refuses ranges, stalls or sends without
// end, counting what it sends.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace e2e {

class FaultServer {
public:
    // What the setup's end-of-file check asks for.
    static constexpr std::size_t kTailBytes = 3072;

    explicit FaultServer(std::string content) : content_(std::move(content)) {
        server_.Get("/downloads/quarn-setups/msi/quarn55.msis",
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
    ~FaultServer() {
        Release();
        server_.stop();
        thread_.join();
    }
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    bool Started() const { return port_ > 0; }
    // Ends with "/".
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

    // The next `count` package bodies end after `bytes` bytes each and their connections are
    // closed. The end-of-file check (a range over the last kTailBytes) is left alone, so the drops
    // hit the download itself.
    void DropConnections(int count, std::int64_t bytes) {
        dropAfter_ = bytes;
        dropsLeft_ = count;
    }
    // Answer a range request with 200 and the whole file.
    void SetIgnoreRange(bool ignore) { ignoreRange_ = ignore; }
    // Answer a range request for the package (not the end-of-file check) with 416.
    void SetRefuseRanges(bool refuse) { refuseRanges_ = refuse; }
    // Answer every GET with 200 and a body without a length that goes on until the client stops
    // it (or kEndlessCap bytes have gone); HEAD still names the file's size.
    void SetEndless(bool endless) { endless_ = endless; }
    static constexpr std::uint64_t kEndlessCap = 256ull << 20;
    // Every body stops after that many bytes and waits until Release (or the server's end).
    void StallAfter(std::int64_t bytes) {
        std::lock_guard lock(mutex_);
        released_ = false;
        stallAbsolute_ = false;
        stallAfter_ = bytes;
    }
    // Every body that covers this position of the file stops there (a resume from it at once)
    // and waits until Release: a server that has nothing more to give.
    void StallAt(std::int64_t position) {
        std::lock_guard lock(mutex_);
        released_ = false;
        stallAbsolute_ = true;
        stallAfter_ = position;
    }
    void Release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
            stallAfter_ = -1;
        }
        changed_.notify_all();
    }
    // Waits until a body has stalled; false after `limit`.
    bool WaitForStall(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return stalls_ > 0; });
    }

    std::uint64_t BodyBytesSent() const { return bodyBytesSent_; }
    int RefusedRanges() const { return refusedRanges_; }
    int Drops() const { return drops_; }
    int Requests() const { return requests_; }
    int RangeRequests() const { return rangeRequests_; }

private:
    void Serve(const httplib::Request& request, httplib::Response& response) {
        ++requests_;
        if (request.has_header("Range")) {
            ++rangeRequests_;
        }
        // The library would answer a range by itself; this server decides.
        auto& ranges = const_cast<httplib::Request&>(request).ranges;
        if (ignoreRange_) {
            ranges.clear();
        }
        const bool isGet = request.method == "GET";
        if (isGet && endless_) {
            ranges.clear();
            ServeEndless(response);
            return;
        }
        if (isGet && refuseRanges_ && !ranges.empty() &&
            RangeStart(request) + kTailBytes < content_.size()) {
            ranges.clear();
            ++refusedRanges_;
            response.status = 416;
            response.set_header("Content-Range", "bytes */" + std::to_string(content_.size()));
            response.set_content("range not satisfiable", "text/plain");
            return;
        }
        const bool droppable = isGet && RangeStart(request) + kTailBytes < content_.size();
        const auto start = static_cast<std::int64_t>(ranges.empty() ? 0 : RangeStart(request));
        auto sent = std::make_shared<std::int64_t>(0);
        auto provide = [this, isGet, droppable, start, sent](std::size_t offset, std::size_t length,
                                                             httplib::DataSink& sink) {
            if (offset >= content_.size()) {
                return false;
            }
            if (droppable && dropsLeft_ > 0 && *sent >= dropAfter_) {
                --dropsLeft_;
                ++drops_;
                return false;
            }
            if (isGet && !WaitWhileStalled(*sent, start)) {
                return false;
            }
            std::size_t count = std::min<std::size_t>(length, 16384);
            count = std::min(count, content_.size() - offset);
            if (droppable && dropsLeft_ > 0) {
                count = std::min<std::size_t>(count, static_cast<std::size_t>(dropAfter_ - *sent));
            }
            const std::int64_t stall = StallPoint(start);
            if (stall >= 0 && stall > *sent) {
                count = std::min<std::size_t>(count, static_cast<std::size_t>(stall - *sent));
            }
            if (!sink.write(content_.data() + offset, count)) {
                return false;
            }
            *sent += static_cast<std::int64_t>(count);
            bodyBytesSent_ += count;
            return true;
        };
        response.set_content_provider(content_.size(), "application/octet-stream",
                                      std::move(provide));
    }

    void ServeEndless(httplib::Response& response) {
        response.set_chunked_content_provider(
            "application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= kEndlessCap) {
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

    // Where a "bytes=N-" range starts; 0 without one.
    static std::size_t RangeStart(const httplib::Request& request) {
        const std::string range = request.get_header_value("Range");
        constexpr std::string_view kPrefix = "bytes=";
        if (range.compare(0, kPrefix.size(), kPrefix) != 0) {
            return 0;
        }
        return static_cast<std::size_t>(std::strtoull(range.c_str() + kPrefix.size(), nullptr, 10));
    }

    // Where a body that starts at `start` stalls, counted in its own bytes; -1: it does not.
    std::int64_t StallPoint(std::int64_t start) const {
        const std::int64_t at = stallAfter_;
        if (at < 0 || !stallAbsolute_) {
            return at;
        }
        return start <= at ? at - start : -1;
    }

    // False when the body must end because it stalled and was released.
    bool WaitWhileStalled(std::int64_t sent, std::int64_t start) {
        std::unique_lock lock(mutex_);
        const std::int64_t stall = StallPoint(start);
        if (stall < 0 || sent < stall) {
            return true;
        }
        ++stalls_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
        return false;
    }

    const std::string content_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = -1;
    std::atomic<bool> ignoreRange_{false};
    std::atomic<bool> refuseRanges_{false};
    std::atomic<bool> endless_{false};
    std::atomic<int> refusedRanges_{0};
    std::atomic<std::int64_t> dropAfter_{0};
    std::atomic<int> dropsLeft_{0};
    std::atomic<int> drops_{0};
    std::atomic<int> requests_{0};
    std::atomic<int> rangeRequests_{0};
    std::atomic<std::uint64_t> bodyBytesSent_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<std::int64_t> stallAfter_{-1};
    std::atomic<bool> stallAbsolute_{false};
    bool released_ = false; // guarded by mutex_
    int stalls_ = 0;        // guarded by mutex_
};

} // namespace e2e
