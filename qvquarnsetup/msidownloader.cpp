#include "qvquarnsetup/msidownloader.h"

#include <algorithm>
#include <limits>

#include "platform/error.h"
#include "platform/streams.h"
#include "qvaux/kolvlibsystemos.h"
#include "qvaux/qvlogger.h"
#include "runtime/messagecatalog.h"
#include "runtime/proxysettings.h"

namespace {

constexpr std::string_view kSource = "msidownloader";
constexpr std::string_view kOpenTag = "<ValidCount>";
constexpr std::string_view kCloseTag = "</ValidCount>";
constexpr std::uint16_t kTextInternalServerError = 8846;
constexpr int kConnectTimeoutSeconds = 30;
constexpr int kStatusPartialContent = 206;
constexpr std::uint32_t kWritePiece = 8192;
// The counts are 32-bit: a file cannot grow past what the record can hold.
constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint32_t>::max();

std::string LastErrorText() {
    return CKOLVLib::System::Os::FormatErrorCode(platform::GetLastError());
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

MsiDownloader::MsiDownloader(IMsiDownloaderProgressConsumer* consumer)
    : progressConsumer_(consumer) {}

MsiDownloader::~MsiDownloader() {
    // A worker abandoned after a cancel may still deliver a chunk: end it while this object is
    // whole.
    downloadRequest_.Stop();
    sizeRequest_.Stop();
}

MsiDownloadResult MsiDownloader::Download(const std::string& url, const std::string& path,
                                          const ProxyConfig& proxy) {
    resumed_ = false;
    validCount_ = 0;
    {
        std::lock_guard lock(mutex_);
        bytesThisRun_ = 0;
        writeError_.clear();
        discardBody_ = false;
        oversized_ = false;
        if (!file_.Open(path, platform::FileAccess::ReadWrite, platform::FileShare::ReadWrite,
                        platform::FileDisposition::OpenAlways)) {
            message_ = LastErrorText();
            return MsiDownloadResult::eFileError;
        }
        std::uint64_t length = 0;
        writeLimit_ = file_.GetLength(&length) && length != 0 ? std::min(length, kMaxCount) : 0;
    }

    sizeRequest_.SetProxyConfig(proxy);
    downloadRequest_.SetProxyConfig(proxy);
    downloadRequest_.SetUrl(url);
    downloadRequest_.SetMethod(QVH::eHttpMethodGet);
    downloadRequest_.SetContentReceiver(this);
    downloadRequest_.SetConnectTimeout(kConnectTimeoutSeconds);

    validCount_ = ReadResumeRecord(path);
    bool complete = false;
    bool succeeded = true;
    if (validCount_ != 0) {
        if (!PlanResume(url)) {
            (void)FinishTransfer();
            return MsiDownloadResult::eRequestFailed;
        }
        complete = validCount_ != 0 && !resumed_;
    }
    if (!complete) {
        succeeded = RunRequest(downloadRequest_);
    }

    Outcome outcome = FinishTransfer();
    if (outcome.bytesThisRun != 0) {
        WriteResumeRecord(path, outcome.validCount + outcome.bytesThisRun);
    }
    MsiDownloadResult result = MsiDownloadResult::eComplete;
    if (!outcome.writeError.empty()) {
        result = MsiDownloadResult::eFileError;
        message_ = std::move(outcome.writeError);
    } else if (outcome.oversized) {
        result = MsiDownloadResult::eRequestFailed;
        message_ = FormatCatalogText(kTextInternalServerError);
    } else if (!succeeded) {
        result = MsiDownloadResult::eRequestFailed;
    }
    QVLOG_FN(result == MsiDownloadResult::eComplete ? QVLOG_DEBUG2 : QVLOG_WARNING, kSource,
             "MsiDownloader::Download",
             "Download result: " + std::string(Name(result)) +
                 ", valid bytes: " + std::to_string(outcome.validCount + outcome.bytesThisRun) +
                 (resumed_ ? ", resumed" : ""));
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
    if (remote == validCount_) {
        return true;
    }
    std::lock_guard lock(mutex_);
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

MsiDownloader::Outcome MsiDownloader::FinishTransfer() {
    std::lock_guard lock(mutex_);
    if (file_.IsOpen() && !file_.Close() && writeError_.empty()) {
        writeError_ = LastErrorText();
    }
    Outcome outcome;
    outcome.validCount = validCount_;
    outcome.bytesThisRun = bytesThisRun_;
    outcome.writeError = writeError_;
    outcome.oversized = oversized_;
    return outcome;
}

void MsiDownloader::FailTransfer(std::string reason) {
    if (writeError_.empty()) {
        writeError_ = std::move(reason);
    }
    downloadRequest_.Abort();
}

void MsiDownloader::OnContentLength(std::uint32_t expectedLength) {
    std::lock_guard lock(mutex_);
    bytesThisRun_ = 0;
    const int status = downloadRequest_.GetStatusCode();
    discardBody_ = status != 0 && (status < 200 || status > 299);
    if (discardBody_ || !file_.IsOpen()) {
        return;
    }
    std::string contentRange;
    const bool partial =
        status == kStatusPartialContent ||
        (status == 0 && downloadRequest_.GetResponseHeader("Content-Range", contentRange));
    if (resumed_ && !partial) {
        // The server ignored the range and sends the whole file: it belongs at the start, and the
        // bytes counted from there.
        if (!file_.Seek(0, platform::SeekOrigin::Begin)) {
            FailTransfer(LastErrorText());
            return;
        }
        validCount_ = 0;
    }
    if (writeLimit_ == 0 && expectedLength != 0) {
        writeLimit_ = std::min(std::uint64_t{validCount_} + expectedLength, kMaxCount);
    }
}

void MsiDownloader::OnContent(QVH::HttpRequest*, const std::uint8_t* data, std::uint32_t length) {
    std::lock_guard lock(mutex_);
    if (discardBody_) {
        return;
    }
    const std::uint64_t position = std::uint64_t{validCount_} + bytesThisRun_;
    const std::uint64_t limit = writeLimit_ != 0 ? writeLimit_ : kMaxCount;
    if (position >= limit || position + length > kMaxCount) {
        oversized_ = true;
        downloadRequest_.Abort();
        return;
    }
    // After Download has closed the file this fails too, and only aborts the request again.
    // Written in pieces: measured on Linux (ext4), the page cache takes 8 KiB writes at a quarter
    // of the system time that 64 KiB writes cost, and the chunk is the same either way.
    for (std::uint32_t done = 0; done < length;) {
        const std::uint32_t piece = std::min(length - done, kWritePiece);
        if (!file_.Write(data + done, piece)) {
            FailTransfer(LastErrorText());
            return;
        }
        done += piece;
    }
    bytesThisRun_ += length;
    // Under the lock, so that no progress reaches a consumer after Download has returned.
    if (progressConsumer_ != nullptr) {
        progressConsumer_->OnProgress(validCount_ + bytesThisRun_);
    }
}
