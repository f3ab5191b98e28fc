// Fetches the last bytes of a remote file into memory: asks for the file's size, then for its
// tail with a range request. The online version check reads the signature block at the end of
// the published package with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qvaux/qvhhttprequest.h"
#include "qvquarnsetup/cancelabledownloader.h"

struct ProxyConfig;

class EndOfFileDownloader : public CancelableDownloader {
public:
    EndOfFileDownloader();
    ~EndOfFileDownloader();
    EndOfFileDownloader(const EndOfFileDownloader&) = delete;
    EndOfFileDownloader& operator=(const EndOfFileDownloader&) = delete;

    // On success the data holds the last `maximum` bytes of the remote file (all of a shorter
    // one). False with the reason in GetMessage.
    [[nodiscard]] bool Download(const std::string& url, std::uint32_t maximum,
                                const ProxyConfig& proxy);
    const std::vector<std::uint8_t>& GetData() const { return data_; }

private:
    // Keeps only the last bytes of the body, so a server that ignores the range costs time but
    // never memory, and stops the body once it is longer than it can be: the remote size for the
    // whole file, the bytes asked for for a part of it.
    class TailReceiver final : public QVH::IHttpContentReceiver {
    public:
        void Reset(std::uint32_t maximum, std::uint64_t remoteSize);
        void OnContent(QVH::HttpRequest* request, const std::uint8_t* data,
                       std::uint32_t length) override;
        // The last `maximum` bytes received.
        std::vector<std::uint8_t> Take();
        // Whether the body was stopped for being too long.
        bool Overlong() const { return overlong_; }

    private:
        std::uint32_t maximum_ = 0;
        std::uint64_t remoteSize_ = 0;
        std::uint64_t received_ = 0;
        bool overlong_ = false;
        std::vector<std::uint8_t> bytes_;
    };

    std::vector<std::uint8_t> data_;
    TailReceiver tail_; // outlives the requests, whose worker writes into it
    QVH::HttpRequest sizeRequest_;
    QVH::HttpRequest rangeRequest_;
};
