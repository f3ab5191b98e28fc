// Downloads the setup package into a file and survives interruptions: a record attached to the
// file (its named stream "qvhresume") remembers how many bytes at its start are valid, and the next
// download asks for the rest with a range request.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "qvaux/qvhhttprequest.h"
#include "qvquarnsetup/cancelabledownloader.h"

struct ProxyConfig;

// Receives the progress of a package download, on the request's worker thread.
class IMsiDownloaderProgressConsumer {
public:
    // The bytes of the package now in the file.
    virtual void OnProgress(std::uint32_t bytesInFile) = 0;

protected:
    ~IMsiDownloaderProgressConsumer() = default;
};

enum class MsiDownloadResult : int {
    eComplete = 0,      // the file holds the whole remote file
    eRequestFailed = 1, // the request failed or was cancelled; the message tells why
    eFileError = 2,     // the local file failed; the message is its error text
};
// The log text of a result; empty for an unknown value.
std::string_view Name(MsiDownloadResult result);

class MsiDownloader final : public QVH::IHttpContentReceiver, public CancelableDownloader {
public:
    static constexpr std::string_view kResumeStreamName = "qvhresume";

    // `consumer` (optional, not owned) must stay alive while a download runs.
    explicit MsiDownloader(IMsiDownloaderProgressConsumer* consumer);
    ~MsiDownloader() override;
    MsiDownloader(const MsiDownloader&) = delete;
    MsiDownloader& operator=(const MsiDownloader&) = delete;

    // Downloads `url` into the file at `path`, continuing after the bytes its resume record counts
    // as valid, and records the valid count again at the end (after failures too). The file may be
    // pre-sized to the length expected; the download then never writes more than one chunk past
    // that length.
    [[nodiscard]] MsiDownloadResult Download(const std::string& url, const std::string& path,
                                             const ProxyConfig& proxy);
    // True when the last download sent a range request.
    bool WasResumed() const { return resumed_; }

    // The resume record: "<ValidCount>%u</ValidCount>" and nothing else. Reading gives 0 when the
    // record is missing, unreadable or without both tags; writing fails silently where the file
    // system keeps no streams.
    static std::uint32_t ParseResumeRecord(std::string_view text);
    static std::string FormatResumeRecord(std::uint32_t validCount);
    static std::uint32_t ReadResumeRecord(const std::string& path);
    static void WriteResumeRecord(const std::string& path, std::uint32_t validCount);

    // Receiver of the download's body, on the request's worker thread.
    void OnContentLength(std::uint32_t expectedLength) override;
    void OnContent(QVH::HttpRequest* request, const std::uint8_t* data,
                   std::uint32_t length) override;

private:
    // What the owner's thread needs once the transfer has ended.
    struct Outcome {
        std::uint32_t validCount = 0;
        std::uint32_t bytesThisRun = 0;
        std::string writeError;
        bool oversized = false;
    };

    // Asks for the remote size and decides where to continue. False when the request failed.
    [[nodiscard]] bool PlanResume(const std::string& url);
    // Closes the file and takes the counts; no chunk is written after it.
    Outcome FinishTransfer();
    // A chunk that cannot be written stops the transfer.
    void FailTransfer(std::string reason);

    // Guards the file and the counts between the worker's OnContent and the owner's close, and
    // keeps a chunk that arrives after Download has returned from touching anything.
    std::mutex mutex_;
    platform::File file_;
    std::uint32_t bytesThisRun_ = 0;
    // Where the file stops taking data: its length when pre-sized, else the size the server gave.
    std::uint64_t writeLimit_ = 0;
    std::string writeError_;
    bool discardBody_ = false; // an error page is no part of the package
    bool oversized_ = false;   // the server sent more than the file can take

    IMsiDownloaderProgressConsumer* progressConsumer_;
    std::uint32_t validCount_ = 0;
    bool resumed_ = false;

    // Declared last, destroyed first: their workers call back into the members above.
    QVH::HttpRequest sizeRequest_;
    QVH::HttpRequest downloadRequest_;
};
