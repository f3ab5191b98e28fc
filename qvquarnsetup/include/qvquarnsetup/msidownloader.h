// Downloads the setup package into a file and survives interruptions: a record attached to the
// file (its named stream "qvhresume") remembers how many bytes at its start are valid, and the next
// download asks for the rest with a range request.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "qvaux/qvhhttprequest.h"
#include "qvquarnsetup/cancelabledownloader.h"

struct ProxyConfig;

// Receives the progress of a package download, on the request's worker thread.
class IMsiDownloaderProgressConsumer {
public:
    virtual ~IMsiDownloaderProgressConsumer() = default;
    // The bytes of the package now in the file.
    virtual void OnProgress(std::uint32_t bytesInFile) = 0;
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
    // While the body comes, the resume record is renewed (the data made durable first) once this
    // much has been written since, or this long has passed, so a killed run loses at most that.
    static constexpr std::uint32_t kRecordEveryBytes = 8u * 1024u * 1024u;
    static constexpr std::uint64_t kRecordEveryMs = 2000;

    // `consumer` (optional) is shared: a progress call still running when Download returns after a
    // cancel keeps it alive.
    explicit MsiDownloader(std::shared_ptr<IMsiDownloaderProgressConsumer> consumer);
    ~MsiDownloader() override;
    MsiDownloader(const MsiDownloader&) = delete;
    MsiDownloader& operator=(const MsiDownloader&) = delete;

    // Downloads `url` into the file at `path`, continuing after the bytes its resume record counts
    // as valid, and records the valid count as it goes and at the end (after failures too). The
    // file may be pre-sized to the length expected; the download then never writes more than one
    // chunk past that length. Only a 200 body, or a 206 body that starts where the record says,
    // reaches the file. A range the server refuses (416) means the record no longer fits the
    // remote file: the download starts again at byte 0.
    [[nodiscard]] MsiDownloadResult Download(const std::string& url, const std::string& path,
                                             const ProxyConfig& proxy);
    // True when the last download sent a range request.
    bool WasResumed() const { return resumed_; }
    // The valid count of the file before and after the last download.
    std::uint32_t ValidBytesBefore() const { return validBefore_; }
    std::uint32_t ValidBytesAfter() const { return validAfter_; }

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
        std::uint32_t validBytes = 0; // the durable valid part, for the record
        bool wroteBytes = false;
        std::string writeError;
        std::string refusal; // why the response was not taken; empty when it was
        bool oversized = false;
    };
    // Whether a response's body may go into the file.
    enum class Acceptance { eTake, eRefuse, eRangeRefused };

    // Asks for the remote size and decides where to continue. False when the request failed.
    [[nodiscard]] bool PlanResume(const std::string& url);
    // The record no longer fits (416): forgets it and fetches the whole file. The first request
    // has ended.
    [[nodiscard]] bool StartOver(const std::string& url);
    // Stops the file taking data and takes the counts; returns at once even while the worker is
    // stuck in a write or a progress call (it closes the file itself when it comes back).
    Outcome FinishTransfer();
    Acceptance Accept(int status);
    // Writes a chunk outside the lock and gives the valid count after it; none when the chunk was
    // not taken (the transfer has ended, the response was refused, the file failed).
    std::optional<std::uint32_t> WriteChunk(const std::uint8_t* data, std::uint32_t length);
    // Makes the data durable and renews the record when one is due.
    void RecordProgress(std::uint32_t validCount);
    // A chunk that cannot be written stops the transfer. Called under the lock.
    void FailTransfer(std::string reason);
    // Closes the file after the transfer has ended, once no write uses it. Called under the lock.
    void CloseWhenIdle();

    // Guards the fields up to progressConsumer_ for short moments only: a write, a flush and a
    // progress call happen outside it, so that the owner never waits for them.
    std::mutex mutex_;
    platform::File file_;
    std::string path_;
    bool accepting_ = false; // the transfer takes data; false once FinishTransfer has run
    bool fileBusy_ = false;  // the worker writes or flushes the file outside the lock
    std::uint32_t bytesThisRun_ = 0;
    std::uint32_t validCount_ = 0;
    // Where the file stops taking data: its length when pre-sized, else the size the server gave.
    std::uint64_t writeLimit_ = 0;
    std::string writeError_;
    std::string refusal_; // the response is no part of the package (status, range)
    bool rangeRefused_ = false;
    bool oversized_ = false; // the server sent more than the file can take
    std::uint32_t recordedCount_ = 0;
    std::uint64_t recordedAtMs_ = 0;

    std::shared_ptr<IMsiDownloaderProgressConsumer> progressConsumer_;
    bool resumed_ = false;
    std::uint32_t validBefore_ = 0;
    std::uint32_t validAfter_ = 0;

    // Declared last, destroyed first: their workers call back into the members above.
    QVH::HttpRequest sizeRequest_;
    QVH::HttpRequest downloadRequest_;
};
