// The common ground of the downloaders: runs one request to its end while watching the user's
// cancel flag, and turns the request's result into a message ready to be shown.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace QVH {
class HttpRequest;
}

class CancelableDownloader {
public:
    // How long a cancelled request may take to end before it is abandoned. With the look at the
    // flag before and the closing after it, a download returns within 500 ms of a cancel even
    // when the request's worker is stuck.
    static constexpr std::uint64_t kCancelGraceMs = 400;

    // A byte the user interface sets to 1 to cancel; nullptr: nothing to watch.
    void SetCancelFlag(const std::atomic<std::uint8_t>* cancelFlag) { cancelFlag_ = cancelFlag; }

    // Runs the request (with the setup's user agent and two retries) until it ends. After a cancel
    // it is aborted and waited for at most kCancelGraceMs; a request still running then is
    // abandoned (IsFinished stays false). Either way a failure after a cancel is the user's cancel
    // and the message says so. False with the request's error text in the message when the
    // request failed.
    [[nodiscard]] bool RunRequest(QVH::HttpRequest& request);

    // The reason of the last failure, ready to be shown.
    const std::string& GetMessage() const { return message_; }
    // False while the last request may still be running on its worker: the owner must then keep
    // the downloader alive until its end.
    bool IsFinished() const { return finished_; }

    // A count in decimal digits and nothing else; none for anything else or more than 64 bits.
    static std::optional<std::uint64_t> DecimalCount(std::string_view digits);

protected:
    // The decimal value of the response's Content-Length header; 0 when absent or not a number.
    static std::uint64_t RemoteSize(const QVH::HttpRequest& request);

    std::string message_;

private:
    bool CancelRequested() const;

    const std::atomic<std::uint8_t>* cancelFlag_ = nullptr;
    bool finished_ = false;
};
