// One run on the worker thread: session, request, sends with retries, response and body.
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/http.h"
#include "platform/time.h"
#include "qvaux/textutil.h"
#include "qvhhttprequest_internal.h"
#include "runtime/messagecatalog.h"

namespace QVH {

namespace {

// Pause between a transport failure and the next send; WaitBeforeRetry sleeps this long unless
// abortFlag_ is set first.
constexpr std::uint32_t kRetryPauseMs = 1000;
// A receiver gets what has arrived at least this often, however slowly the body comes, so that a
// slow download shows its progress instead of waiting for a full buffer.
constexpr std::uint64_t kPartialChunkIntervalMs = 500;

// What SendRequest gives.
enum SendResult : int {
    // Only kSendTransportFailure is sent again. kSendRefused still counts for IsTransportFailure,
    // so it gets the empty body states and can map to eHttpErrorAborted like any send that got no
    // response.
    kSendOk = 0,
    kSendTransportFailure = 1, // tried again
    kSendHttpFailure = 2,      // not tried again
    kSendRefused = 3,          // a transport failure that another try cannot mend
};

// True when no response arrived at all; SendRequest returns these two results only when the
// transport reports no response.
bool IsTransportFailure(int result) {
    return result == kSendTransportFailure || result == kSendRefused;
}
// Growth step of a memory body without a Content-Length.
constexpr std::uint32_t kMemoryBodyStep = 40960;
// SaveSystemErrorMessage cuts the transport's message to this many characters before adding its
// own text.
constexpr std::size_t kMaxErrorText = 4095;

// Codes outside the four listed fall back to GET here, though OpenRequest already refuses any
// method_ outside Get..Head before a send.
platform::http::Method TransportMethod(int method) {
    switch (method) {
    case eHttpMethodPost:
        return platform::http::Method::Post;
    case eHttpMethodDelete:
        return platform::http::Method::Delete;
    case eHttpMethodPut:
        return platform::http::Method::Put;
    case eHttpMethodHead:
        return platform::http::Method::Head;
    default:
        return platform::http::Method::Get;
    }
}

// Content-Length as a number: 0 when absent, not a number or beyond 32 bits.
std::uint32_t ContentLengthValue(std::string_view text) {
    // Blanks around the text are dropped first. More than ten digits cannot fit in 32 bits, and a
    // ten-digit value is still checked: "4294967295" gives that number, while "4294967296" and
    // "12a" give 0, which callers read as no length.
    text = textutil::Trim(text);
    if (text.empty() || text.size() > 10) {
        return 0;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return 0;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value > 0xFFFFFFFFull ? 0 : static_cast<std::uint32_t>(value);
}

} // namespace

// Hands the transport's callbacks to the request.
class HttpRequest::Handler final : public platform::http::ResponseHandler {
public:
    // Holds only a reference: the handler lives on SendRequest's stack for one Perform call.
    explicit Handler(HttpRequest& owner) : owner_(owner) {}
    void OnStatusEvent(const platform::http::StatusEvent& event) override {
        owner_.session_->OnStatusCallback(event);
    }
    // Copies the error state right after the status is judged, so RunSingleRequest can report the
    // status failure even if EndBody later writes its own error. A HEAD wants no body, so it
    // answers true without BeginBody.
    bool OnResponse(int status, std::string_view rawHeaders) override {
        owner_.sendResult_ = owner_.EvaluateResponse(status, rawHeaders);
        owner_.savedErrorText_ = owner_.lastErrorText_;
        owner_.savedErrorCode_ = owner_.lastErrorCode_;
        owner_.savedErrorType_ = owner_.lastErrorType_;
        return owner_.method_ == eHttpMethodHead || owner_.BeginBody();
    }
    // Every piece of body goes to TakeBody; its false answer, like BeginBody's, comes from an
    // abort or a failed store.
    bool OnBody(std::span<const std::uint8_t> data) override { return owner_.TakeBody(data); }

private:
    HttpRequest& owner_;
};

// Thread entry: parameter must be the HttpRequest to run. The result is always 0, and the outcome
// is kept in the request's fields.
std::uint32_t HttpRequest::WorkerMain(void* parameter) {
    static_cast<HttpRequest*>(parameter)->RunWorker();
    return 0;
}

// Releases any session first, so a run never starts on an earlier session, and again at the end.
// An exception anywhere in the run becomes the transport's internal-error text and
// eHttpErrorRequestOptions. The state always ends at eHttpStateFinished and the request body is
// dropped.
void HttpRequest::RunWorker() {
    ReleaseHandles();
    try {
        RunSingleRequest();
    } catch (const std::exception& error) {
        QVLOG(QVLOG_ERROR, "qvhhttprequest", std::string("Request failed: ") + error.what());
        lastErrorText_ =
            platform::http::ErrorText(platform::http::kErrorInternalError, CatalogLanguage());
        errorCode_ = eHttpErrorRequestOptions;
    }
    ReleaseHandles();
    requestBody_.clear();
    SetState(eHttpStateFinished);
}

// session_ is replaced only under sessionMutex_, the lock CreateAndConfigureInternetSession also
// takes when it installs one.
void HttpRequest::ReleaseHandles() {
    requestOpen_ = false;
    std::lock_guard lock(sessionMutex_);
    session_.reset();
}

// Order: session, open, proxy, send, and each retry reopens and reapplies the proxy before
// sending. attempt counts retries, so a retryCount_ of 2 allows three sends in all.
void HttpRequest::RunSingleRequest() {
    SetState(eHttpStateRunning);
    if (!CreateAndConfigureInternetSession()) {
        errorCode_ = eHttpErrorSession;
        return;
    }
    // The transport connects per request; there is no separate connection object to create.
    if (!OpenRequest()) {
        return;
    }
    ActivateProxyConfig();

    int attempt = 0;
    int result = SendRequest();
    while (result == kSendTransportFailure && attempt < retryCount_) {
        requestOpen_ = false;
        // An abort ends the pauses; a request that cannot be opened again ends the run.
        if (!WaitBeforeRetry()) {
            break;
        }
        if (!OpenRequest()) {
            return;
        }
        ActivateProxyConfig();
        QVLOG(QVLOG_DEBUG2, "qvhhttprequest", "Retry number " + std::to_string(attempt + 1));
        ++attempt;
        result = SendRequest();
    }
    // A send that got no response never ran BeginBody or EndBody, so the receiving states are
    // passed here instead.
    if (IsTransportFailure(result)) {
        ReadFailedRequestBody();
    }
    if (result != kSendOk) {
        // A transfer that ended because it was asked to is the user's cancel, whatever the
        // transport calls it, also before any response arrived.
        errorCode_ =
            IsTransportFailure(result) && abortFlag_ ? eHttpErrorAborted : eHttpErrorRequestFailed;
        // The saved copies are reported, not the last values. They hold the status failure taken
        // in OnResponse or the error of a send without response, untouched by whatever EndBody
        // wrote later.
        lastErrorText_ = savedErrorText_;
        lastErrorCode_ = savedErrorCode_;
        lastErrorType_ = savedErrorType_;
    } else if (method_ != eHttpMethodHead) {
        // With a 2xx status the body's outcome decides; a HEAD has no body and keeps errorCode_ as
        // it stands.
        errorCode_ = bodyResult_;
    }
}

bool HttpRequest::CreateAndConfigureInternetSession() {
    platform::http::SessionOptions options;
    options.userAgent = userAgent_;
    QVLOG(QVLOG_INFO, "qvhhttprequest", "Used agent string: " + userAgent_);
    // Seconds become milliseconds and negative settings count as 0: a connectTimeout_ of 30 gives
    // 30000, and one of -5 gives 0.
    options.connectTimeoutMs = static_cast<std::uint32_t>(std::max(connectTimeout_, 0)) * 1000u;
    options.transferTimeoutMs = static_cast<std::uint32_t>(std::max(transferTimeout_, 0)) * 1000u;
    // Status events are requested only when DEBUG1 lines are written, as OnStatusCallback does
    // nothing but log them.
    options.statusEvents = QvLogIsEnabled(QVLOG_DEBUG1);
    options.language = CatalogLanguage();
    std::string error;
    std::unique_ptr<platform::http::Session> transport =
        platform::http::Session::Open(options, &error);
    if (transport == nullptr) {
        lastErrorText_ = error;
        return false;
    }
    std::lock_guard lock(sessionMutex_);
    session_ = std::make_unique<MyInternetSession>(*this, std::move(transport));
    // An abort that came before the session existed is applied to it now, so it is not lost.
    if (abortFlag_) {
        session_->Abort();
    }
    return true;
}

// Only checks the method code and marks the request open; no transport call is made until
// SendRequest.
bool HttpRequest::OpenRequest() {
    if (method_ < eHttpMethodGet || method_ > eHttpMethodHead) {
        errorCode_ = eHttpErrorOpenRequest;
        return false;
    }
    requestOpen_ = true;
    return true;
}

// Returns true after the full pause and false as soon as abortFlag_ is seen under abortMutex_. It
// also returns false when the flag was set before the wait, since the predicate is checked first.
bool HttpRequest::WaitBeforeRetry() {
    std::unique_lock lock(abortMutex_);
    return !abortSignal_.wait_for(lock, std::chrono::milliseconds(kRetryPauseMs),
                                  [this] { return abortFlag_.load(); });
}

// Called before each send, so a retry never shows the counts, headers or body of the try before
// it; lastErrorText_ and the error type are left as they were.
void HttpRequest::ResetResponse() {
    lastErrorCode_ = 0;
    contentLength_ = 0;
    receivedBytes_ = 0;
    contentType_.clear();
    responseHeaders_.clear();
    statusCode_ = 0;
    responseData_ = {};
    hasResponseData_ = false;
    chunk_ = {};
    chunkFill_ = 0;
    bodyStoreFailed_ = false;
    bodyResult_ = eHttpSuccess;
}

// A SendResult. The body of a response is read within the same transfer.
int HttpRequest::SendRequest() {
    ResetResponse();
    QVLOG(QVLOG_DEBUG2, "qvhhttprequest",
          "Performing request to " + GetUrl() + " " + proxyDescription_);
    platform::http::Request request;
    request.method = TransportMethod(method_);
    request.url = GetUrl();
    request.headers = requestHeaders_;
    request.body = requestBody_;
    // Every method but POST is sent as HTTP/1.1.
    request.http11 = method_ != eHttpMethodPost;

    Handler handler(*this);
    // Perform runs the whole transfer and calls the Handler from inside it, so by its return
    // sendResult_ and the body fields are set for any send that got a response.
    platform::http::Result result = session_->Transport().Perform(request, handler);
    if (!result.ok && !result.detail.empty()) {
        QVLOG(QVLOG_DEBUG2, "qvhhttprequest", "Transport reports: " + result.detail);
    }
    if (!result.responseReceived) {
        // Without a response no Handler call happened, so the error is recorded here and copied
        // into the saved slots that RunSingleRequest reports.
        SaveSystemErrorCode(eHttpLastErrorSystem, result.errorCode);
        SaveSystemErrorMessage(result.errorCode, result.errorText);
        savedErrorText_ = lastErrorText_;
        savedErrorCode_ = lastErrorCode_;
        savedErrorType_ = lastErrorType_;
        // A refused login stays refused; trying again only risks locking the account.
        return result.errorCode == platform::http::kErrorProxyLoginRefused ? kSendRefused
                                                                           : kSendTransportFailure;
    }
    if (method_ != eHttpMethodHead) {
        // Ends the body also when the transfer broke after the response, so that outcome lands in
        // bodyResult_.
        EndBody(!result.ok, result.errorCode, result.errorText);
    }
    // The send result comes from the status alone; body problems show only through bodyResult_.
    return sendResult_;
}

int HttpRequest::EvaluateResponse(int status, std::string_view rawHeaders) {
    statusCode_ = status;
    responseHeaders_ = ParseResponseHeaders(rawHeaders);
    std::string value;
    contentLength_ = GetResponseHeader("Content-Length", value) ? ContentLengthValue(value) : 0;
    contentType_ = GetResponseHeader("Content-Type", value) ? value : "";
    SaveSystemErrorCode(eHttpLastErrorStatus, static_cast<std::uint32_t>(status));
    // Only 200 to 206 are success: 204 passes, while 304 or 404 give kSendHttpFailure with the
    // status in the failure text.
    if (status >= 200 && status <= 206) {
        return kSendOk;
    }
    lastErrorText_ = HttpFailureText(static_cast<std::uint32_t>(status));
    return kSendHttpFailure;
}

// The body of a failed send: there is nothing to read.
void HttpRequest::ReadFailedRequestBody() {
    if (method_ != eHttpMethodHead) {
        SetState(eHttpStateReceiving);
        SetState(eHttpStateReceived);
    }
}

// A receiver is told the length and gets a chunk buffer of its own size, or 65536 bytes when it
// names none. Otherwise the announced length is reserved, or 40960 bytes without one, and a length
// above kMaxMemoryBody is refused before any byte arrives. Every refusal sets bodyStoreFailed_,
// which EndBody turns into eHttpErrorStoreBody.
bool HttpRequest::BeginBody() {
    SetState(eHttpStateReceiving);
    lastDeliveryMs_ = platform::GetTickCount64();
    if (contentReceiver_ != nullptr) {
        contentReceiver_->OnContentLength(contentLength_);
        std::uint32_t size = contentReceiver_->GetBufferSize();
        try {
            chunk_.assign(size != 0 ? size : 65536, 0);
        } catch (const std::bad_alloc&) {
            bodyStoreFailed_ = true;
            return false;
        }
        return !abortFlag_;
    }
    // A body kept in memory is bounded, whatever the server announces or sends.
    if (contentLength_ > kMaxMemoryBody) {
        bodyStoreFailed_ = true;
        return false;
    }
    try {
        responseData_.reserve(contentLength_ != 0 ? contentLength_ : kMemoryBodyStep);
    } catch (const std::bad_alloc&) {
        bodyStoreFailed_ = true;
        return false;
    }
    hasResponseData_ = true;
    return !abortFlag_;
}

// A memory body grows to at most kMaxMemoryBody in total, also without a length header. For a
// receiver, bytes go into chunk_ and each full chunk is handed on at once. With a 65536-byte
// chunk, a piece of 100000 bytes hands on 65536 and keeps 34464 until the chunk fills or 500 ms
// have passed since the last hand-on.
bool HttpRequest::TakeBody(std::span<const std::uint8_t> data) {
    if (abortFlag_ || bodyStoreFailed_) {
        return false;
    }
    if (contentReceiver_ == nullptr) {
        if (responseData_.size() + data.size() > kMaxMemoryBody) {
            bodyStoreFailed_ = true;
            return false;
        }
        try {
            responseData_.insert(responseData_.end(), data.begin(), data.end());
        } catch (const std::bad_alloc&) {
            bodyStoreFailed_ = true;
            return false;
        }
        receivedBytes_ += static_cast<std::uint32_t>(data.size());
        return true;
    }
    while (!data.empty()) {
        std::size_t take = std::min(data.size(), chunk_.size() - chunkFill_);
        std::memcpy(chunk_.data() + chunkFill_, data.data(), take);
        chunkFill_ += take;
        data = data.subspan(take);
        if (chunkFill_ == chunk_.size() && !FlushChunk()) {
            return false;
        }
    }
    if (chunkFill_ != 0 &&
        platform::GetTickCount64() - lastDeliveryMs_ >= kPartialChunkIntervalMs) {
        return FlushChunk();
    }
    return true;
}

// chunkFill_ is cleared and receivedBytes_ raised before OnContent, so a receiver's bytes count
// when handed on, not when they arrive. With nothing buffered only the abort is checked.
bool HttpRequest::FlushChunk() {
    if (chunkFill_ == 0) {
        return !abortFlag_;
    }
    std::uint32_t count = static_cast<std::uint32_t>(chunkFill_);
    chunkFill_ = 0;
    receivedBytes_ += count;
    contentReceiver_->OnContent(this, chunk_.data(), count);
    lastDeliveryMs_ = platform::GetTickCount64();
    return !abortFlag_;
}

// The last partial chunk is handed on unless the body was aborted or could not be stored. A store
// failure outranks every other outcome, and a transport error during the body is recorded unless
// it came from an abort.
void HttpRequest::EndBody(bool transferFailed, std::uint32_t code, std::string_view text) {
    if (contentReceiver_ != nullptr && !abortFlag_ && !bodyStoreFailed_) {
        FlushChunk();
    }
    chunk_ = {};
    if (bodyStoreFailed_) {
        SaveSystemErrorCode(eHttpLastErrorSystem, platform::http::kErrorOutOfMemory);
        lastErrorText_ =
            contentReceiver_ != nullptr ? NoChunkBufferText() : BodyTooLargeText(kMaxMemoryBody);
        QVLOG(QVLOG_WARNING, "qvhhttprequest", lastErrorText_);
        bodyResult_ = eHttpErrorStoreBody;
        SetState(eHttpStateReceived);
        return;
    }
    // With Content-Length 1000 and the connection lost after 600 bytes, transferFailed keeps
    // contentLength_ at 1000, so the result is eHttpErrorIncompleteBody.
    if (transferFailed && !abortFlag_) {
        SaveSystemErrorCode(eHttpLastErrorSystem, code);
        SaveSystemErrorMessage(code, text);
    } else if (!transferFailed) {
        // The body ended normally: what arrived is the whole body.
        contentLength_ = receivedBytes_;
    }
    // An abort wins: without a length the counts agree whenever nothing was handed on yet, and
    // the last piece of a receiver's body is not handed on after one.
    bodyResult_ = abortFlag_                         ? eHttpErrorAborted
                  : contentLength_ == receivedBytes_ ? eHttpSuccess
                                                     : eHttpErrorIncompleteBody;
    SetState(eHttpStateReceived);
}

// type tells whether code is a status or a system error; each call replaces both and logs them at
// DEBUG1.
void HttpRequest::SaveSystemErrorCode(int type, std::uint32_t code) {
    lastErrorType_ = type;
    lastErrorCode_ = code;
    QVLOG(QVLOG_DEBUG1, "qvhhttprequest",
          "Result for type " + std::to_string(type) + ": " + std::to_string(code));
}

// Uses lastErrorCode_, so SaveSystemErrorCode must come first, as every caller here does. Escaped
// "\n" pairs become line breaks, trailing blanks go, and a cannot-connect error gets the TLS hint.
// Whatever remains follows the failure text after a blank line.
void HttpRequest::SaveSystemErrorMessage(std::uint32_t code, std::string_view message) {
    std::string text(message.substr(0, kMaxErrorText));
    textutil::ReplaceAll(text, "\\n", "\n");
    text = std::string(textutil::TrimRight(text));
    if (code == platform::http::kErrorCannotConnect) {
        if (!text.empty()) {
            text += "\n\n";
        }
        text += LoadCatalogText(kTextTlsHint);
    }
    if (!text.empty()) {
        text = "\n\n" + text;
    }
    lastErrorText_ = HttpFailureText(lastErrorCode_) + text;
    QVLOG(QVLOG_DEBUG2, "qvhhttprequest", "Encountered error " + lastErrorText_);
}

// A line is logged only when event code and detail differ from both of the last two events, so an
// alternating A, B, A, B logs only the first A and B. detail is -1 except for state changes, so
// those count as new whenever their flags change.
void HttpRequest::OnStatusCallback(const platform::http::StatusEvent& event) {
    std::int64_t detail = -1;
    std::string text = StatusEventText(event, &detail);
    StatusPair current{event.code, detail};
    auto same = [&current](const StatusPair& pair) {
        return pair.event == current.event && pair.detail == current.detail;
    };
    if (!same(statusHistory_[0]) && !same(statusHistory_[1])) {
        QVLOG_FN(QVLOG_DEBUG1, "qvhhttprequest",
                 "QVH::HttpRequest::MyInternetSession::OnStatusCallback", text);
    }
    statusHistory_[0] = statusHistory_[1];
    statusHistory_[1] = current;
}

} // namespace QVH
