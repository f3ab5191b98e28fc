#include "qvquarnsetup/msidownloader.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "platform/error.h"
#include "platform/streams.h"
#include "platform/time.h"
#include "qvaux/kolvlibsystemos.h"
#include "qvaux/qvlogger.h"
#include "qvaux/textutil.h"
#include "runtime/messagecatalog.h"
#include "runtime/proxysettings.h"

namespace {

constexpr std::string_view kSource = "msidownloader";
constexpr std::string_view kOpenTag = "<ValidCount>";
constexpr std::string_view kCloseTag = "</ValidCount>";
constexpr std::uint16_t kTextInternalServerError = 8846;
constexpr int kConnectTimeoutSeconds = 30;
constexpr int kStatusOk = 200;
constexpr int kStatusPartialContent = 206;
constexpr int kStatusRangeNotSatisfiable = 416;
constexpr std::uint32_t kWritePiece = 8192;
// The counts are 32-bit: a file cannot grow past what the record can hold.
constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint32_t>::max();

std::string LastErrorText() {
    return CKOLVLib::System::Os::FormatErrorCode(platform::GetLastError());
}

// Where a Content-Range ("bytes 100-999/1000") says the body starts; none when it cannot be read.
std::optional<std::uint64_t> RangeStart(std::string_view contentRange) {
    constexpr std::string_view kUnit = "bytes ";
    contentRange = textutil::Trim(contentRange);
    if (!textutil::StartsWithNoCase(contentRange, kUnit)) {
        return std::nullopt;
    }
    contentRange.remove_prefix(kUnit.size());
    return CancelableDownloader::DecimalCount(contentRange.substr(0, contentRange.find('-')));
}

} // namespace

std::string_view Name(MsiDownloadResult result) {
    switch (result) {
    case MsiDownloadResult::eComplete:
        return "eComplete";
    case MsiDownloadResult::eRequestFailed:
        return "eRequestFailed";
    case MsiDownloadResult::eFileError:
        return "eFileError";
    }
    return {};
}

std::uint32_t MsiDownloader::ParseResumeRecord(std::string_view text) {
    const std::size_t open = text.find(kOpenTag);
    if (open == std::string_view::npos) {
        return 0;
    }
    const std::size_t begin = open + kOpenTag.size();
    const std::size_t close = text.find(kCloseTag, begin);
    if (close == std::string_view::npos) {
        return 0;
    }
    // A count too large for 32 bits stays above every size the server can name, so the download
    // starts over instead of continuing at a wrapped-around position.
    std::uint64_t count = 0;
    for (std::size_t at = begin; at < close && text[at] >= '0' && text[at] <= '9'; ++at) {
        count = std::min(count * 10 + static_cast<std::uint64_t>(text[at] - '0'), kMaxCount);
    }
    return static_cast<std::uint32_t>(count);
}

std::string MsiDownloader::FormatResumeRecord(std::uint32_t validCount) {
    return std::string(kOpenTag) + std::to_string(validCount) + std::string(kCloseTag);
}

std::uint32_t MsiDownloader::ReadResumeRecord(const std::string& path) {
    std::string text;
    if (!platform::ReadFileStream(path, std::string(kResumeStreamName), &text)) {
        return 0;
    }
    return ParseResumeRecord(text);
}

void MsiDownloader::WriteResumeRecord(const std::string& path, std::uint32_t validCount) {
    // Without streams every download starts at 0, which is slow but right.
    (void)platform::WriteFileStream(path, std::string(kResumeStreamName),
                                    FormatResumeRecord(validCount));
}

MsiDownloader::MsiDownloader(std::shared_ptr<IMsiDownloaderProgressConsumer> consumer)
    : progressConsumer_(std::move(consumer)) {}

MsiDownloader::~MsiDownloader() {
    // A worker abandoned after a cancel may still deliver a chunk: end it while this object is
    // whole.
    downloadRequest_.Stop();
    sizeRequest_.Stop();
}

MsiDownloadResult MsiDownloader::Download(const std::string& url, const std::string& path,
                                          const ProxyConfig& proxy) {
    resumed_ = false;
    validBefore_ = ReadResumeRecord(path);
    validAfter_ = validBefore_;
    {
        std::lock_guard lock(mutex_);
        path_ = path;
        bytesThisRun_ = 0;
        validCount_ = validBefore_;
        recordedCount_ = validBefore_;
        recordedAtMs_ = platform::GetTickCount64();
        writeError_.clear();
        refusal_.clear();
        rangeRefused_ = false;
        oversized_ = false;
        if (!file_.Open(path, platform::FileAccess::ReadWrite, platform::FileShare::ReadWrite,
                        platform::FileDisposition::OpenAlways)) {
            message_ = LastErrorText();
            return MsiDownloadResult::eFileError;
        }
        std::uint64_t length = 0;
        writeLimit_ = file_.GetLength(&length) && length != 0 ? std::min(length, kMaxCount) : 0;
        accepting_ = true;
    }

    sizeRequest_.SetProxyConfig(proxy);
    downloadRequest_.SetProxyConfig(proxy);
    downloadRequest_.SetUrl(url);
    downloadRequest_.SetMethod(QVH::eHttpMethodGet);
    downloadRequest_.SetContentReceiver(this);
    downloadRequest_.SetConnectTimeout(kConnectTimeoutSeconds);

    bool complete = false;
    bool succeeded = true;
    if (validBefore_ != 0) {
        if (!PlanResume(url)) {
            (void)FinishTransfer();
            return MsiDownloadResult::eRequestFailed;
        }
        std::lock_guard lock(mutex_);
        complete = validCount_ != 0 && !resumed_;
    }
    if (!complete) {
        succeeded = RunRequest(downloadRequest_);
        bool startOver = false;
        if (!succeeded && IsFinished()) {
            std::lock_guard lock(mutex_);
            startOver = rangeRefused_;
        }
        if (startOver) {
            succeeded = StartOver(url);
        }
    }

    Outcome outcome = FinishTransfer();
    validAfter_ = outcome.validBytes;
    if (validAfter_ != validBefore_ || outcome.wroteBytes) {
        WriteResumeRecord(path, validAfter_);
    }
    MsiDownloadResult result = MsiDownloadResult::eComplete;
    if (!outcome.writeError.empty()) {
        result = MsiDownloadResult::eFileError;
        message_ = std::move(outcome.writeError);
    } else if (outcome.oversized) {
        result = MsiDownloadResult::eRequestFailed;
        message_ = FormatCatalogText(kTextInternalServerError);
    } else if (!outcome.refusal.empty()) {
        result = MsiDownloadResult::eRequestFailed;
        message_ = std::move(outcome.refusal);
    } else if (!succeeded) {
        result = MsiDownloadResult::eRequestFailed;
    }
    QVLOG_FN(result == MsiDownloadResult::eComplete ? QVLOG_DEBUG2 : QVLOG_WARNING, kSource,
             "MsiDownloader::Download",
             "Download result: " + std::string(Name(result)) +
                 ", valid bytes: " + std::to_string(validAfter_) + (resumed_ ? ", resumed" : ""));
    return result;
}

bool MsiDownloader::PlanResume(const std::string& url) {
    sizeRequest_.SetConnectTimeout(kConnectTimeoutSeconds);
    sizeRequest_.SetUrl(url);
    sizeRequest_.SetMethod(QVH::eHttpMethodHead);
    if (!RunRequest(sizeRequest_)) {
        return false;
    }
    const std::uint64_t remote = RemoteSize(sizeRequest_);
    std::lock_guard lock(mutex_);
    if (remote == validCount_) {
        return true;
    }
    if (writeLimit_ == 0) {
        writeLimit_ = std::min(remote, kMaxCount);
    }
    if (remote < validCount_ || !file_.Seek(validCount_, platform::SeekOrigin::Begin)) {
        // The file is rewritten from its start; it is not truncated, its length stays what the
        // caller made it.
        validCount_ = 0;
        return true;
    }
    downloadRequest_.AddRequestHeader("Range: bytes=" + std::to_string(validCount_) + "-");
    resumed_ = true;
    return true;
}

bool MsiDownloader::StartOver(const std::string& url) {
    {
        std::lock_guard lock(mutex_);
        QVLOG_FN(QVLOG_WARNING, kSource, "MsiDownloader::StartOver",
                 "The server refused the range from byte " + std::to_string(validCount_) +
                     ": the record does not fit the remote file, the download starts at byte 0");
        validCount_ = 0;
        bytesThisRun_ = 0;
        recordedCount_ = 0;
        refusal_.clear();
        rangeRefused_ = false;
        if (!file_.Seek(0, platform::SeekOrigin::Begin)) {
            writeError_ = LastErrorText();
            return false;
        }
    }
    resumed_ = false;
    downloadRequest_.ClearRequestHeaders();
    downloadRequest_.SetUrl(url);
    return RunRequest(downloadRequest_);
}

MsiDownloader::Outcome MsiDownloader::FinishTransfer() {
    std::lock_guard lock(mutex_);
    accepting_ = false;
    // The data is made durable before the record that counts it. A file the worker still uses
    // (stuck in a write) is left to it: the record then counts what was durable already.
    bool durable = !fileBusy_;
    if (durable && file_.IsOpen() && bytesThisRun_ != 0 && !file_.Flush()) {
        durable = false;
        if (writeError_.empty()) {
            writeError_ = LastErrorText();
        }
    }
    CloseWhenIdle();
    Outcome outcome;
    outcome.validBytes = durable ? validCount_ + bytesThisRun_ : recordedCount_;
    outcome.wroteBytes = bytesThisRun_ != 0;
    outcome.writeError = writeError_;
    outcome.refusal = refusal_;
    outcome.oversized = oversized_;
    return outcome;
}

void MsiDownloader::CloseWhenIdle() {
    if (!fileBusy_ && file_.IsOpen() && !file_.Close() && writeError_.empty()) {
        writeError_ = LastErrorText();
    }
}

void MsiDownloader::FailTransfer(std::string reason) {
    if (writeError_.empty()) {
        writeError_ = std::move(reason);
    }
    downloadRequest_.Abort();
}

MsiDownloader::Acceptance MsiDownloader::Accept(int status) {
    if (status == kStatusOk) {
        return Acceptance::eTake;
    }
    if (status == kStatusPartialContent) {
        std::string contentRange;
        std::optional<std::uint64_t> start;
        if (downloadRequest_.GetResponseHeader("Content-Range", contentRange)) {
            start = RangeStart(contentRange);
        }
        if (start && *start == validCount_) {
            return Acceptance::eTake;
        }
        QVLOG_FN(QVLOG_WARNING, kSource, "MsiDownloader::OnContentLength",
                 "Partial content \"" + contentRange + "\" does not start at byte " +
                     std::to_string(validCount_) + "; it is not written");
        refusal_ = FormatCatalogText(kTextInternalServerError);
        return Acceptance::eRefuse;
    }
    // Any other body (an error page, a 203 or 207 page) is no part of the package.
    refusal_ = QVH::HttpFailureText(static_cast<std::uint32_t>(status));
    return status == kStatusRangeNotSatisfiable && resumed_ ? Acceptance::eRangeRefused
                                                            : Acceptance::eRefuse;
}

void MsiDownloader::OnContentLength(std::uint32_t expectedLength) {
    std::lock_guard lock(mutex_);
    bytesThisRun_ = 0;
    if (!accepting_) {
        return;
    }
    const int status = downloadRequest_.GetStatusCode();
    switch (Accept(status)) {
    case Acceptance::eTake:
        break;
    case Acceptance::eRangeRefused:
        rangeRefused_ = true;
        [[fallthrough]];
    case Acceptance::eRefuse:
        // Its body is not worth reading.
        downloadRequest_.Abort();
        return;
    }
    if (resumed_ && status == kStatusOk) {
        // The server ignored the range and sends the whole file: it belongs at the start, and the
        // bytes counted from there.
        if (!file_.Seek(0, platform::SeekOrigin::Begin)) {
            FailTransfer(LastErrorText());
            return;
        }
        validCount_ = 0;
        recordedCount_ = 0;
    }
    if (writeLimit_ == 0 && expectedLength != 0) {
        writeLimit_ = std::min(std::uint64_t{validCount_} + expectedLength, kMaxCount);
    }
}

std::optional<std::uint32_t> MsiDownloader::WriteChunk(const std::uint8_t* data,
                                                       std::uint32_t length) {
    {
        std::lock_guard lock(mutex_);
        if (!accepting_ || !refusal_.empty() || oversized_ || !writeError_.empty()) {
            return std::nullopt;
        }
        const std::uint64_t position = std::uint64_t{validCount_} + bytesThisRun_;
        const std::uint64_t limit = writeLimit_ != 0 ? writeLimit_ : kMaxCount;
        if (position >= limit || position + length > kMaxCount) {
            oversized_ = true;
            downloadRequest_.Abort();
            return std::nullopt;
        }
        fileBusy_ = true;
    }
    // Outside the lock, so that a cancel never waits for a slow disk; the file stays open while
    // this thread uses it (FinishTransfer leaves a busy file to it), so no write can ever reach a
    // descriptor that meanwhile names another file. Written in pieces: measured on Linux (ext4),
    // the page cache takes 8 KiB writes at a quarter of the system time that 64 KiB writes cost,
    // and the chunk is the same either way.
    bool written = true;
    for (std::uint32_t done = 0; written && done < length;) {
        const std::uint32_t piece = std::min(length - done, kWritePiece);
        written = file_.Write(data + done, piece);
        done += piece;
    }
    const std::string error = written ? std::string() : LastErrorText();

    std::lock_guard lock(mutex_);
    fileBusy_ = false;
    if (!accepting_) {
        CloseWhenIdle();
        return std::nullopt;
    }
    if (!written) {
        FailTransfer(error);
        return std::nullopt;
    }
    bytesThisRun_ += length;
    return validCount_ + bytesThisRun_;
}

void MsiDownloader::RecordProgress(std::uint32_t validCount) {
    const std::uint64_t now = platform::GetTickCount64();
    {
        std::lock_guard lock(mutex_);
        if (!accepting_ || validCount <= recordedCount_ ||
            (validCount - recordedCount_ < kRecordEveryBytes &&
             now - recordedAtMs_ < kRecordEveryMs)) {
            return;
        }
        fileBusy_ = true;
    }
    const bool durable = file_.Flush();
    {
        std::lock_guard lock(mutex_);
        fileBusy_ = false;
        if (!accepting_) {
            CloseWhenIdle();
            return;
        }
        recordedCount_ = validCount;
        recordedAtMs_ = now;
    }
    // A record that counts data not yet durable could outlive the data in a power loss.
    if (durable) {
        WriteResumeRecord(path_, validCount);
    }
}

void MsiDownloader::OnContent(QVH::HttpRequest*, const std::uint8_t* data, std::uint32_t length) {
    const std::optional<std::uint32_t> validCount = WriteChunk(data, length);
    if (!validCount) {
        return;
    }
    RecordProgress(*validCount);
    // Outside the lock: a consumer that takes its time holds up this worker, never the owner.
    if (progressConsumer_ != nullptr) {
        progressConsumer_->OnProgress(*validCount);
    }
}
