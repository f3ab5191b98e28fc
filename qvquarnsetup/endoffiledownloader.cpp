/*
 * Downloads the end of a remote file in two requests: a HEAD request for its size, then a GET with
 * a Range header whose body goes to TailReceiver. The receiver keeps only the last maximum bytes
 * and aborts the body once it is longer than the server should send. Both requests run through
 * RunRequest, so cancellation and the messages come from the base class. The receiver and the
 * requests are members, so they outlive a worker still running.
 */
#include "qvquarnsetup/endoffiledownloader.h"

#include <algorithm>

#include "runtime/messagecatalog.h"
#include "runtime/proxysettings.h"

namespace {

constexpr std::uint16_t kTextInternalServerError = 8846;
constexpr int kConnectTimeoutSeconds = 30;
// The status of an answer that honoured the Range header.
constexpr int kStatusPartialContent = 206;

} // namespace

void EndOfFileDownloader::TailReceiver::Reset(std::uint32_t maximum, std::uint64_t remoteSize) {
    maximum_ = maximum;
    remoteSize_ = remoteSize;
    received_ = 0;
    overlong_ = false;
    bytes_.clear();
    bytes_.shrink_to_fit();
}

void EndOfFileDownloader::TailReceiver::OnContent(QVH::HttpRequest* request,
                                                  const std::uint8_t* data, std::uint32_t length) {
    // A server that answers without a length, or ignores the range, could send without end.
    const std::uint64_t longest = request->GetStatusCode() == kStatusPartialContent
                                      ? std::min<std::uint64_t>(maximum_, remoteSize_)
                                      : remoteSize_;
    // With a maximum of 4096 and a remote size of 10000, a 206 body may carry 4096 bytes and a 200
    // body 10000; byte 4097 of a 206 body aborts it.
    received_ += length;
    if (overlong_ || received_ > longest) {
        overlong_ = true;
        request->Abort();
        return;
    }
    // A chunk at least as long as the maximum replaces everything, since only its last maximum
    // bytes can survive.
    if (length >= maximum_) {
        bytes_.assign(data + (length - maximum_), data + length);
        return;
    }
    bytes_.insert(bytes_.end(), data, data + length);
    // Dropping the surplus only now and then keeps the copying linear; the buffer stays below
    // twice the maximum plus one chunk.
    if (bytes_.size() >= 2 * static_cast<std::size_t>(maximum_)) {
        // With a maximum of 100 the bytes pile up to 200 or more, then are cut back to the last
        // 100.
        bytes_.erase(bytes_.begin(), bytes_.end() - maximum_);
    }
}

std::vector<std::uint8_t> EndOfFileDownloader::TailReceiver::Take() {
    // OnContent may leave up to twice the maximum plus a chunk, so the last trim happens here.
    if (bytes_.size() > maximum_) {
        bytes_.erase(bytes_.begin(), bytes_.end() - maximum_);
    }
    return std::move(bytes_);
}

EndOfFileDownloader::EndOfFileDownloader() = default;
EndOfFileDownloader::~EndOfFileDownloader() {
    // The workers write into the receiver: stop them while it still exists.
    rangeRequest_.Stop();
    sizeRequest_.Stop();
}

bool EndOfFileDownloader::Download(const std::string& url, std::uint32_t maximum,
                                   const ProxyConfig& proxy) {
    // Cleared first, so a failed download never leaves an earlier download's data behind.
    data_.clear();
    sizeRequest_.SetProxyConfig(proxy);
    rangeRequest_.SetProxyConfig(proxy);

    sizeRequest_.SetUrl(url);
    sizeRequest_.SetMethod(QVH::eHttpMethodHead);
    sizeRequest_.SetConnectTimeout(kConnectTimeoutSeconds);
    if (!RunRequest(sizeRequest_)) {
        return false;
    }
    const std::uint64_t size = RemoteSize(sizeRequest_);
    // A missing, non-numeric or zero length leaves nothing to ask a range of, and is reported as a
    // server error.
    if (size == 0) {
        message_ = FormatCatalogText(kTextInternalServerError);
        return false;
    }

    // Reset before the GET, so the counts and bytes of an earlier download do not carry over.
    tail_.Reset(maximum, size);
    rangeRequest_.SetUrl(url);
    rangeRequest_.SetMethod(QVH::eHttpMethodGet);
    rangeRequest_.SetConnectTimeout(kConnectTimeoutSeconds);
    rangeRequest_.SetContentReceiver(&tail_);
    // A size of 10000 with a maximum of 4096 asks for "bytes=5904-"; a file no longer than the
    // maximum is fetched whole without a Range header.
    if (maximum < size) {
        rangeRequest_.AddRequestHeader("Range: bytes=" + std::to_string(size - maximum) + "-");
    }
    if (!RunRequest(rangeRequest_)) {
        // Overlong is read only when the request has ended; otherwise the worker may still be
        // writing into the receiver, and the base class's cancel or error message stands.
        if (IsFinished() && tail_.Overlong()) {
            message_ = FormatCatalogText(kTextInternalServerError);
        }
        return false;
    }
    data_ = tail_.Take();
    if (data_.empty()) {
        // A success without a byte is no end of a file.
        message_ = FormatCatalogText(kTextInternalServerError);
        return false;
    }
    return true;
}
