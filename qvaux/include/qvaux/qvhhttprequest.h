// One HTTP or HTTPS request at a time on a worker thread of its own: the session with the product's
// user agent and time-outs, the proxy configuration, bounded retries on transport failures, the
// status line and headers, and the body into memory or, chunk by chunk, to a receiver. The owner
// sets the request up, starts it, polls GetState until eHttpStateFinished and reads the results.
//
// A request object serves several runs: for each later run, call SetUrl after the other setters
// (the first setter after a run releases the finished worker, which sets the abort flag; SetUrl
// clears it).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/handle.h"
#include "runtime/proxysettings.h"

namespace platform {
class Thread;
namespace http {
class Session;
struct StatusEvent;
} // namespace http
} // namespace platform

namespace QVH {

class HttpRequest;

// The text of a failed request for an HTTP status or a failure number: "The HTTP request failed
// (error %ld)." in the catalog's language.
std::string HttpFailureText(std::uint32_t code);

// Receives a streamed response body; OnContent runs on the request's worker thread. The body of a
// response with a failure status (404, 500, ...) is delivered too: check the request's result.
class IHttpContentReceiver {
public:
    virtual ~IHttpContentReceiver() = default;
    // Once before the first chunk: the response's Content-Length, 0 when unknown.
    virtual void OnContentLength(std::uint32_t expectedLength) { (void)expectedLength; }
    // Every chunk of at most GetBufferSize bytes; a slow body comes in smaller chunks, at least
    // every half second while bytes arrive. A receiver that cannot take it calls
    // request->Abort().
    virtual void OnContent(HttpRequest* request, const std::uint8_t* data,
                           std::uint32_t length) = 0;
    virtual std::uint32_t GetBufferSize() { return 65536; }
};

enum HttpRequestState : int {
    eHttpStateStarted = 0,   // the worker is being created
    eHttpStateRunning = 1,   // connecting, sending, retrying
    eHttpStateReceiving = 3, // receiving the body
    eHttpStateReceived = 4,  // body received
    eHttpStateFinished = 5,  // success or failure; also when a run could not start
};

enum HttpRequestError : int {
    eHttpSuccess = 0,
    eHttpErrorScheme = 1,             // not "http://" or "https://"
    eHttpErrorNoHost = 2,             // the URL has no host
    eHttpErrorPostWithoutHeaders = 3, // POST without request headers
    eHttpErrorBusy = 4,               // a run is in progress; the call was refused
    eHttpErrorThread = 5,             // the worker could not be started
    eHttpErrorSession = 6,            // the internet session could not be created
    eHttpErrorConnection = 7,         // the connection object could not be created
    eHttpErrorOpenRequest = 8,        // the request could not be opened (or unknown method)
    eHttpErrorRequestOptions = 9,     // the request options could not be set
    eHttpErrorRequestFailed = 10,     // transport failure or status outside 200-206
    eHttpErrorIncompleteBody = 11,    // the body ended before Content-Length bytes
    eHttpErrorStoreBody = 12,         // the body could not be stored
    eHttpErrorAborted = 13,           // aborted
};

enum HttpRequestMethod : int {
    eHttpMethodGet = 0,
    eHttpMethodPost = 1,
    eHttpMethodDelete = 2,
    eHttpMethodPut = 3,
    eHttpMethodHead = 4, // no body is read
};

// LastErrorType: what LastErrorCode holds.
enum HttpLastErrorType : int {
    eHttpLastErrorSystem = 0, // a system (internet API) error number
    eHttpLastErrorStatus = 1, // an HTTP status
};

class HttpRequest {
public:
    // The most a body kept in memory may hold; a larger one ends with eHttpErrorStoreBody.
    static constexpr std::uint32_t kMaxMemoryBody = 8u * 1024u * 1024u;

    HttpRequest();
    // Stops a running worker (about 2 s at most) and releases everything.
    virtual ~HttpRequest();
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    // Starts a run and waits for its end (without spinning). True when it ended with eHttpSuccess.
    virtual bool Execute();

    // Setters. While a run is in progress they refuse (ErrorCode eHttpErrorBusy) and return false;
    // SetProxyConfig, SetContentReceiver and SetRetryCount always take effect (call them only
    // between runs).
    bool SetUrl(std::string_view url);
    bool AddRequestHeader(std::string_view line);
    // Forgets the header lines added so far.
    bool ClearRequestHeaders();
    bool SetMethod(int method);
    bool SetConnectTimeout(int seconds);
    bool SetTransferTimeout(int seconds);
    bool SetUserAgent(std::string_view name, std::string_view version, std::string_view comment);
    // The body sent with the next run (POST, PUT); released at the end of every run.
    bool SetRequestBody(std::span<const std::uint8_t> body);
    // nullptr: a default ProxyConfig.
    void SetProxyConfig(const ProxyConfig* config);
    void SetProxyConfig(const ProxyConfig& config) { SetProxyConfig(&config); }
    // Not owned; nullptr keeps the body in memory.
    void SetContentReceiver(IHttpContentReceiver* receiver);
    void SetRetryCount(int retries);

    // Starts a run on a worker thread and returns at once.
    void StartAsynchronCommunication();
    // Asks the run to end; returns at once.
    void Abort();
    // Aborts and waits for the worker. It notices an abort at once; should it not have ended after
    // 2 s (a receiver that blocks), that goes to the log and the wait goes on, since the worker
    // uses this object.
    void Stop();

    int GetState() const { return state_.load(); }
    int GetErrorCode() const { return errorCode_.load(); }
    // The readable result: the failure's text for eHttpErrorRequestFailed, "Canceled by user." for
    // eHttpErrorAborted, otherwise the error number + 22000 with the last error text.
    std::string GetErrorText() const;
    // The first value of a response header (name compared without regard to case); false when
    // absent or empty.
    bool GetResponseHeader(std::string_view name, std::string& value) const;
    // All response header lines: upper-case name -> values in arrival order (the status line is a
    // name with an empty value).
    const std::map<std::string, std::vector<std::string>>& GetResponseHeaders() const {
        return responseHeaders_;
    }
    // The memory body, only in state eHttpStateReceived or eHttpStateFinished. Stays owned by the
    // request.
    bool GetResponseData(const std::uint8_t*& data, std::uint32_t& length) const;

    // Valid after the run has finished.
    std::uint32_t GetLastErrorCode() const { return lastErrorCode_; }
    int GetLastErrorType() const { return lastErrorType_; }
    const std::string& GetLastErrorText() const { return lastErrorText_; }
    // The status of the last response, 0 when none arrived.
    int GetStatusCode() const { return statusCode_; }
    std::uint32_t GetContentLength() const { return contentLength_; }
    const std::string& GetContentType() const { return contentType_; }
    // Body bytes received in this run; readable while the run goes on.
    std::uint32_t GetReceivedBytes() const { return receivedBytes_.load(); }
    const std::string& GetProxyDescription() const { return proxyDescription_; }

    // The parsed URL.
    int GetScheme() const { return scheme_; } // 0 none, 1 http, 2 https
    const std::string& GetServerName() const { return serverName_; }
    int GetPort() const { return port_; }
    const std::string& GetObjectPath() const { return objectPath_; }
    // The URL as the log shows it: scheme, server, port and path.
    std::string GetUrl() const;
    const std::string& GetUserAgent() const { return userAgent_; }
    int GetMethod() const { return method_; }
    int GetRetryCount() const { return retryCount_; }

    // Test seam: forgets that explicit proxy options were applied in this process.
    static void ResetProxyFlagForTesting();

private:
    class MyInternetSession;
    class Handler;

    // The setters' check: refuses while running, releases a finished worker.
    bool PrepareChange();
    bool IsRunning() const;
    void SetState(int state);
    static std::uint32_t WorkerMain(void* parameter);
    void RunWorker();
    void RunSingleRequest();
    bool CreateAndConfigureInternetSession();
    bool OpenRequest();
    void ReleaseHandles();
    bool ActivateProxyConfig();
    bool ApplyProxyChoice(const ProxyConfig& config, const std::string& suffix);
    int SendRequest();
    void ResetResponse();
    int EvaluateResponse(int status, std::string_view rawHeaders);
    bool BeginBody();
    bool TakeBody(std::span<const std::uint8_t> data);
    void EndBody(bool transferFailed, std::uint32_t code, std::string_view text);
    bool FlushChunk();
    void ReadFailedRequestBody();
    bool WaitBeforeRetry();
    void SaveSystemErrorCode(int type, std::uint32_t code);
    void SaveSystemErrorMessage(std::uint32_t code, std::string_view message);
    void OnStatusCallback(const platform::http::StatusEvent& event);

    std::string requestHeaders_;
    std::vector<std::uint8_t> requestBody_;
    std::atomic<int> errorCode_{eHttpErrorScheme};
    int connectTimeout_ = 25;
    int transferTimeout_ = 15;
    int scheme_ = 0;
    std::string serverName_;
    int port_ = 0;
    std::string objectPath_;
    int method_ = eHttpMethodGet;
    std::string userAgent_;
    ProxyConfig proxy_;
    std::string proxyDescription_;
    std::shared_ptr<platform::Thread> worker_;
    platform::Handle workerHandle_;
    std::atomic<int> state_{eHttpStateStarted};
    std::unique_ptr<MyInternetSession> session_;
    std::mutex sessionMutex_; // guards session_ against Abort from the owner's thread
    bool requestOpen_ = false;
    std::string lastErrorText_;
    std::uint32_t lastErrorCode_ = 0;
    int lastErrorType_ = eHttpLastErrorSystem;
    int statusCode_ = 0;
    std::uint32_t contentLength_ = 0;
    std::atomic<std::uint32_t> receivedBytes_{0};
    std::atomic<bool> abortFlag_{false};
    std::atomic<std::uint64_t> abortTime_{0};
    std::mutex abortMutex_;
    std::condition_variable abortSignal_;
    std::vector<std::uint8_t> responseData_;
    bool hasResponseData_ = false;
    std::string contentType_;
    int retryCount_ = 0;
    std::map<std::string, std::vector<std::string>> responseHeaders_;
    IHttpContentReceiver* contentReceiver_ = nullptr;
    struct StatusPair {
        std::uint32_t event;
        std::int64_t detail;
    };
    StatusPair statusHistory_[2] = {{200, -1}, {200, -1}};

    // One attempt's body: the chunk buffer of a receiver and whether storing failed.
    std::vector<std::uint8_t> chunk_;
    std::size_t chunkFill_ = 0;
    std::uint64_t lastDeliveryMs_ = 0; // when the receiver last got a chunk
    bool bodyStoreFailed_ = false;
    int bodyResult_ = eHttpSuccess;
    int sendResult_ = 0;
    // The failure of the send, kept while the body is read.
    std::string savedErrorText_;
    std::uint32_t savedErrorCode_ = 0;
    int savedErrorType_ = eHttpLastErrorSystem;
};

} // namespace QVH
