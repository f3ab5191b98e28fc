// The request object: its setters, the start and end of a run, and the results.
#include "qvaux/qvhhttprequest.h"

#include <algorithm>

#include "platform/http.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "qvaux/kolvlibsystemos_identification.h"
#include "qvaux/kolvlibsystemthreads.h"
#include "qvaux/textutil.h"
#include "qvhhttprequest_internal.h"
#include "runtime/messagecatalog.h"

namespace QVH {

namespace Threads = CKOLVLib::System::Threads;

namespace {

// Stop waits this long for the worker before it says so in the log.
constexpr std::uint64_t kStopWaitMs = 2000;

} // namespace

// SetUserAgent goes through PrepareChange, which passes here since no worker exists yet.
HttpRequest::HttpRequest() {
    SetUserAgent("QVHHttpRequest", "1.0", "");
}

// Stop aborts a run and waits for the worker, which uses this object, before the members are
// destroyed.
HttpRequest::~HttpRequest() {
    Stop();
}

bool HttpRequest::IsRunning() const {
    // Waits a moment: the worker sets the final state just before it returns.
    return worker_ != nullptr && Threads::IsThreadRunning(workerHandle_);
}

// Gate for the setters that change the request: refused with eHttpErrorBusy while the worker runs;
// a finished worker is released by Stop first.
bool HttpRequest::PrepareChange() {
    if (IsRunning()) {
        errorCode_ = eHttpErrorBusy;
        return false;
    }
    if (worker_ != nullptr) {
        Stop();
    }
    return true;
}

// On success the parsed parts replace the old ones and all results and abort state of an earlier
// run are reset. A parse error is kept in errorCode_ and the old parts stay, so the next
// StartAsynchronCommunication finishes at once.
bool HttpRequest::SetUrl(std::string_view url) {
    if (!PrepareChange()) {
        return false;
    }
    ParsedUrl parsed;
    int result = ParseRequestUrl(url, parsed);
    if (result != eHttpSuccess) {
        errorCode_ = result;
        return false;
    }
    scheme_ = parsed.scheme;
    serverName_ = parsed.serverName;
    port_ = parsed.port;
    objectPath_ = parsed.objectPath;
    errorCode_ = eHttpSuccess;
    lastErrorCode_ = 0;
    lastErrorText_.clear();
    responseData_ = {};
    hasResponseData_ = false;
    receivedBytes_ = 0;
    abortFlag_ = false;
    abortTime_ = 0;
    return true;
}

bool HttpRequest::AddRequestHeader(std::string_view line) {
    if (!PrepareChange()) {
        return false;
    }
    // Headers are kept as one block joined by CRLF, with nothing after the last line.
    if (!requestHeaders_.empty()) {
        requestHeaders_ += "\r\n";
    }
    requestHeaders_ += line;
    return true;
}

bool HttpRequest::ClearRequestHeaders() {
    if (!PrepareChange()) {
        return false;
    }
    requestHeaders_.clear();
    return true;
}

bool HttpRequest::SetMethod(int method) {
    if (!PrepareChange()) {
        return false;
    }
    method_ = method;
    return true;
}

bool HttpRequest::SetConnectTimeout(int seconds) {
    if (!PrepareChange()) {
        return false;
    }
    connectTimeout_ = seconds;
    return true;
}

bool HttpRequest::SetTransferTimeout(int seconds) {
    if (!PrepareChange()) {
        return false;
    }
    transferTimeout_ = seconds;
    return true;
}

bool HttpRequest::SetUserAgent(std::string_view name, std::string_view version,
                               std::string_view comment) {
    if (!PrepareChange()) {
        return false;
    }
    userAgent_ = BuildUserAgent(name, version, comment, CKOLVLib::System::Os::GetUserAgentOsName());
    return true;
}

bool HttpRequest::SetRequestBody(std::span<const std::uint8_t> body) {
    if (!PrepareChange()) {
        return false;
    }
    requestBody_.assign(body.begin(), body.end());
    return true;
}

// Null resets the proxy to a default ProxyConfig. This setter and the two below do not go through
// PrepareChange.
void HttpRequest::SetProxyConfig(const ProxyConfig* config) {
    proxy_ = config != nullptr ? *config : ProxyConfig{};
}

void HttpRequest::SetContentReceiver(IHttpContentReceiver* receiver) {
    contentReceiver_ = receiver;
}

void HttpRequest::SetRetryCount(int retries) {
    retryCount_ = retries;
}

void HttpRequest::StartAsynchronCommunication() {
    if (IsRunning()) {
        errorCode_ = eHttpErrorBusy;
        return;
    }
    if (worker_ != nullptr) {
        Stop();
    }
    // An error left by a setter ends the run before any thread is made, with state Finished.
    if (errorCode_ != eHttpSuccess) {
        SetState(eHttpStateFinished);
        return;
    }
    // A POST needs at least one request header; otherwise it finishes with
    // eHttpErrorPostWithoutHeaders.
    if (method_ == eHttpMethodPost && requestHeaders_.empty()) {
        errorCode_ = eHttpErrorPostWithoutHeaders;
        SetState(eHttpStateFinished);
        return;
    }
    // If the thread cannot be made, both handles are cleared and the run ends with
    // eHttpErrorThread.
    SetState(eHttpStateStarted);
    Threads::ThreadCreator creator{"QVH::HttpRequest::StartAsynchronCommunication",
                                   "qvhhttprequest", 349};
    if (!Threads::BeginThread(creator, &HttpRequest::WorkerMain, this,
                              Threads::kThreadPriorityNormal, 0, 0, nullptr, &worker_,
                              &workerHandle_)) {
        worker_.reset();
        workerHandle_.reset();
        errorCode_ = eHttpErrorThread;
        SetState(eHttpStateFinished);
    }
}

// Starts the run and waits on the worker handle, processing only paint messages meanwhile; the
// handles stay set until the next Stop.
bool HttpRequest::Execute() {
    StartAsynchronCommunication();
    if (workerHandle_ != nullptr) {
        Threads::WaitForHandle(workerHandle_, 0, Threads::MessageProcessing::PaintOnly);
    }
    return errorCode_ == eHttpSuccess;
}

void HttpRequest::Abort() {
    // Compare-exchange from 0 keeps the time of the first Abort; the max with 1 keeps a tick count
    // of 0 from reading as unset.
    abortFlag_ = true;
    std::uint64_t none = 0;
    abortTime_.compare_exchange_strong(none,
                                       std::max<std::uint64_t>(platform::GetTickCount64(), 1));
    { std::lock_guard lock(abortMutex_); }
    abortSignal_.notify_all();
    // session_ is aborted under sessionMutex_, so it cannot be replaced meanwhile.
    std::lock_guard lock(sessionMutex_);
    if (session_ != nullptr) {
        session_->Abort();
    }
}

void HttpRequest::Stop() {
    Abort();
    if (worker_ == nullptr) {
        return;
    }
    // The wait is counted from the first Abort, so once 2000 ms have passed only 1 ms is waited
    // before logging. Example: aborted 500 ms ago, the wait is 1500 ms.
    std::uint64_t elapsed = platform::GetTickCount64() - abortTime_.load();
    std::uint64_t wait = elapsed < kStopWaitMs ? kStopWaitMs - elapsed : 1;
    if (platform::WaitForHandle(workerHandle_, static_cast<std::uint32_t>(wait)) !=
        platform::WaitResult::Signaled) {
        // A thread cannot be ended from outside here; it uses this object, so wait for it to
        // notice the abort (a receiver that blocks in OnContent holds it up).
        QVLOG(QVLOG_WARNING, "qvhhttprequest",
              "Worker did not end within " + std::to_string(kStopWaitMs) + " ms, waiting for it");
        platform::WaitForHandle(workerHandle_, platform::kInfinite);
    }
    worker_.reset();
    workerHandle_.reset();
}

// A failed request returns only the stored text, and an abort returns the catalog's canceled text;
// any other code is shown offset by 22000, with the stored detail after a blank line when there is
// one.
std::string HttpRequest::GetErrorText() const {
    int code = errorCode_;
    if (code == eHttpErrorRequestFailed) {
        return lastErrorText_;
    }
    if (code == eHttpErrorAborted) {
        return LoadCatalogText(kTextCanceledByUser) + ".";
    }
    std::string text = FormatCatalogText(kTextHttpRequestError, {code + 22000});
    if (!lastErrorText_.empty()) {
        text += "\n\n" + lastErrorText_;
    }
    return text;
}

// Names are looked up in upper case, as ParseResponseHeaders stores them; only the first value is
// returned, and an empty first value counts as missing.
bool HttpRequest::GetResponseHeader(std::string_view name, std::string& value) const {
    auto found = responseHeaders_.find(textutil::ToUpper(name));
    if (found == responseHeaders_.end() || found->second.empty() || found->second.front().empty()) {
        return false;
    }
    value = found->second.front();
    return true;
}

// The pointer refers to responseData_ and is offered only in state Received or Finished when data
// was stored.
bool HttpRequest::GetResponseData(const std::uint8_t*& data, std::uint32_t& length) const {
    int state = state_;
    if ((state != eHttpStateReceived && state != eHttpStateFinished) || !hasResponseData_) {
        return false;
    }
    data = responseData_.data();
    length = static_cast<std::uint32_t>(responseData_.size());
    return true;
}

std::string HttpRequest::GetUrl() const {
    return RebuildUrl(scheme_, serverName_, port_, objectPath_);
}

// Only real changes are logged, at DEBUG1.
void HttpRequest::SetState(int state) {
    int old = state_.exchange(state);
    if (old != state) {
        QVLOG_FN(QVLOG_DEBUG1, "qvhhttprequest", "QVH::HttpRequest::SetState",
                 "Changed state from " + std::to_string(old) + " to " + std::to_string(state) +
                     " for " + GetUrl());
    }
}

} // namespace QVH
