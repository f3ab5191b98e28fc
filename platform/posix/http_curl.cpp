// The HTTP transport on libcurl: one easy handle driven by a multi handle, so that an abort from
// another thread wakes the waiting transfer at once instead of at its next progress call, and so
// that the loop driving it can watch for silence: the transfer time-out is the longest time without
// a byte, as the Windows stack has it, where libcurl's own low-speed check averages over seconds
// (a stall after a burst ran on for several seconds past the limit, and a slow but steady server
// was cut off).
#include "platform/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <utility>

#include "platform/asciitext.h"

namespace platform::http {
namespace {

// One owning wrapper for every libcurl handle type.
template <typename T, auto Release>
class CurlHandle {
public:
    CurlHandle() = default;
    explicit CurlHandle(T* handle) : handle_(handle) {}
    ~CurlHandle() { reset(); }
    CurlHandle(const CurlHandle&) = delete;
    CurlHandle& operator=(const CurlHandle&) = delete;
    // Moving leaves the source empty, so only one wrapper ever releases a given handle.
    CurlHandle(CurlHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    CurlHandle& operator=(CurlHandle&& other) noexcept {
        // Without this guard a self-move would release the handle in reset and then take back the
        // null that reset left behind.
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    T* get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    // Releases the held handle, if any, through Release and then adopts the given one; the default
    // argument just empties the wrapper.
    void reset(T* handle = nullptr) {
        if (handle_ != nullptr) {
            Release(handle_);
        }
        handle_ = handle;
    }

private:
    T* handle_ = nullptr;
};

using EasyHandle = CurlHandle<CURL, curl_easy_cleanup>;
using MultiHandle = CurlHandle<CURLM, curl_multi_cleanup>;
using HeaderList = CurlHandle<curl_slist, curl_slist_free_all>;

// The function-local static runs curl_global_init once, on the first call, and caches its result,
// so a failed init is not tried again on later calls.
bool InitCurl() {
    static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ok;
}

// Overwrites a plain credential before its memory is released.
void Wipe(std::string& text) {
    // Writing through a volatile pointer keeps the zeroing stores from being treated as dead
    // writes and left out before the string is cleared.
    volatile char* p = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) {
        p[i] = 0;
    }
    // clear keeps the capacity, so the zeroed bytes stay in the string's buffer until it is freed.
    text.clear();
}

struct UrlParts {
    bool https = false;
    std::string host;
    int port = 0;
};

UrlParts ParseUrl(std::string_view url) {
    UrlParts parts;
    std::string lower = AsciiLowercase(url.substr(0, 8));
    std::size_t start = 0;
    if (lower.starts_with("https://")) {
        parts.https = true;
        start = 8;
    } else if (lower.starts_with("http://")) {
        start = 7;
    }
    std::string_view rest = url.substr(start);
    // The host and port end at the first '/', '?' or '#'.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // A bracketed IPv6 literal: the host is the text inside the brackets. Without a closing ']'
    // everything after '[' becomes the host and no port is read.
    if (rest.starts_with("[")) {
        std::size_t close = rest.find(']');
        parts.host =
            std::string(rest.substr(1, close == std::string_view::npos ? rest.npos : close - 1));
        rest = close == std::string_view::npos ? std::string_view() : rest.substr(close + 1);
    } else {
        std::size_t colon = rest.find(':');
        parts.host = std::string(rest.substr(0, colon));
        // The colon is kept in rest so the port check below finds it.
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon);
    }
    // The scheme's default port is replaced only by an explicit ":port"; atoi turns non-numeric
    // port text into 0.
    parts.port = parts.https ? 443 : 80;
    if (rest.starts_with(":")) {
        parts.port = std::atoi(std::string(rest.substr(1)).c_str());
    }
    return parts;
}

// Whether the bypass list names the target: "<local>" for a host without a dot, "host" for any
// port, "host:port" for that port only.
bool Bypassed(const std::string& bypass, const UrlParts& target) {
    // Entries are separated by ';' or a space and compared in lowercase. Example: with bypass
    // "a.b:8080" a target a.b on port 443 is not bypassed, while "a.b" alone bypasses it on every
    // port.
    std::string host = AsciiLowercase(target.host);
    std::size_t pos = 0;
    while (pos < bypass.size()) {
        std::size_t end = bypass.find_first_of("; ", pos);
        if (end == std::string::npos) {
            end = bypass.size();
        }
        std::string entry = AsciiLowercase(std::string_view(bypass).substr(pos, end - pos));
        // pos skips the separator; two separators in a row yield an empty entry, which is skipped.
        pos = end + 1;
        if (entry.empty()) {
            continue;
        }
        if (entry == "<local>") {
            // A host containing ':' is an IPv6 literal, not a plain local name.
            if (host.find('.') == std::string::npos && host.find(':') == std::string::npos) {
                return true;
            }
            continue;
        }
        std::size_t colon = entry.rfind(':');
        // Only an entry with exactly one colon is split as host:port; one with several colons (a
        // bare IPv6 address) is compared whole against the host.
        if (colon != std::string::npos && entry.find(':') == colon) {
            if (entry.substr(0, colon) == host &&
                std::atoi(entry.c_str() + colon + 1) == target.port) {
                return true;
            }
        } else if (entry == host) {
            return true;
        }
    }
    return false;
}

std::string ProxyUrl(ProxyProtocol protocol, const std::string& host, std::int32_t port) {
    std::string name = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    std::string scheme = protocol == ProxyProtocol::Socks ? "socks5h://" : "http://";
    return scheme + name + ":" + std::to_string(port);
}

// Returns empty when the file cannot be opened; binary mode keeps the bytes unchanged.
std::string ReadWholeFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {};
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The system's trust anchors plus those named by QUARN_CA_BUNDLE (for tests and for networks that
// inspect TLS). Empty when the variable is unset: libcurl's own system store is used then.
std::string TrustAnchorsWithExtra(CURL* easy) {
    const char* extra = std::getenv("QUARN_CA_BUNDLE");
    if (extra == nullptr || *extra == '\0') {
        return {};
    }
    std::string bundle;
    // CURLINFO_CAINFO reports libcurl's default bundle path, which may be null; then the bundle
    // holds only the extra file.
    char* systemBundle = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &systemBundle) == CURLE_OK &&
        systemBundle != nullptr) {
        bundle = ReadWholeFile(systemBundle);
    }
    // The newline keeps the last certificate of the first file from running into the first
    // certificate of the second.
    bundle += "\n";
    bundle += ReadWholeFile(extra);
    return bundle;
}

// A proxy's refusal by what it refused: the login (not worth trying again) or the connection.
std::uint32_t MapProxyError(long proxyCode) {
    // proxyCode is a CURLPX value read with CURLINFO_PROXY_ERROR; every code not listed counts as
    // an unreachable proxy.
    switch (proxyCode) {
    case CURLPX_USER_REJECTED:
    case CURLPX_NO_AUTH:
    case CURLPX_RECV_AUTH:
    case CURLPX_SEND_AUTH:
        return kErrorProxyLoginRefused;
    default:
        return kErrorProxyUnreachable;
    }
}

// Codes not listed map to an internal error. An abort through the progress callback and a refusal
// from the write callback both map to cancellation.
std::uint32_t MapError(CURLcode code) {
    switch (code) {
    case CURLE_OK:
        return 0;
    case CURLE_OUT_OF_MEMORY:
        return kErrorOutOfMemory;
    case CURLE_OPERATION_TIMEDOUT:
        return kErrorTimeout;
    case CURLE_URL_MALFORMAT:
        return kErrorInvalidUrl;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return kErrorUnrecognizedScheme;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return kErrorNameNotResolved;
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_WRITE_ERROR:
        return kErrorOperationCancelled;
    case CURLE_COULDNT_CONNECT:
        return kErrorCannotConnect;
    case CURLE_PROXY:
        return kErrorProxyUnreachable;
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_ERROR:
        return kErrorConnectionAborted;
    case CURLE_RECV_ERROR:
        return kErrorConnectionReset;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
        return kErrorInvalidServerResponse;
    case CURLE_TOO_MANY_REDIRECTS:
        return kErrorRedirectFailed;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED:
        return kErrorSecureChannel;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return kErrorSecureFailure;
    default:
        return kErrorInternalError;
    }
}

// curl_slist_append returns the list head: on the first append the wrapper adopts that new head,
// and later appends return the head it already owns. On failure the existing list stays as it was
// and stays owned.
bool AppendHeader(HeaderList& list, const char* line) {
    curl_slist* head = curl_slist_append(list.get(), line);
    if (head == nullptr) {
        return false;
    }
    if (!list) {
        list.reset(head);
    }
    return true;
}

// Only these statuses are counted as redirects that libcurl follows; 300 and 304 are not among
// them.
bool IsRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// out receives the four address bytes in network order, as they sit in s_addr; null or unparsable
// text yields false and leaves out untouched.
bool ParseIpv4(const char* text, std::uint8_t out[4]) {
    in_addr address{};
    if (text == nullptr || inet_pton(AF_INET, text, &address) != 1) {
        return false;
    }
    std::memcpy(out, &address.s_addr, 4);
    return true;
}

// The state of one Perform, handed to libcurl's callbacks.
struct Transfer {
    // Not owned; it points to the handler passed to Perform, which outlives the transfer.
    ResponseHandler* handler = nullptr;
    bool statusEvents = false;
    // Points to the session's abort flag, read by the body and progress callbacks.
    std::atomic<bool>* aborted = nullptr;
    bool https = false;
    bool viaProxy = false;
    std::string host;

    // The silence watch: runs from the moment a connection stands (the connect time-out covers
    // the way there) and is reset by every byte that comes or goes.
    bool watching = false;
    std::chrono::steady_clock::time_point lastActivity;
    // The last upload count OnProgress saw, so that only a change counts as activity.
    curl_off_t uploaded = 0;
    bool silenceExceeded = false;

    // Each header line without its line end, followed by CRLF; cleared at every status line.
    std::string block; // header block of the response being received
    int blockStatus = 0;
    bool blockDone = false;
    bool blockHasLocation = false;
    // Set when a finished block is a redirect with a Location header: libcurl follows it, so that
    // block is not delivered.
    bool redirectPending = false;
    bool responseDelivered = false;
    bool handlerStopped = false;
    bool nameResolved = false;
    bool socketOpened = false; // since the last request went out
    // Counted by OnDebug, which is installed only when status events are on; otherwise it stays
    // zero.
    std::uint64_t bytesSent = 0;
    bool sentReported = false;

    // Events are dropped unless the session asked for them.
    void Event(StatusEvent event) const {
        if (statusEvents) {
            handler->OnStatusEvent(event);
        }
    }
    void Event(std::uint32_t code) const {
        StatusEvent event;
        event.code = code;
        Event(event);
    }
    void Active() { lastActivity = std::chrono::steady_clock::now(); }
    // The response counts as delivered before the handler is called, so a refusal is not followed
    // by a second delivery in Perform.
    bool Deliver() {
        responseDelivered = true;
        if (!handler->OnResponse(blockStatus, block)) {
            handlerStopped = true;
            return false;
        }
        return true;
    }
};

// At most once per request, and never when no bytes were counted.
void ReportSent(Transfer& transfer) {
    if (!transfer.sentReported && transfer.bytesSent != 0) {
        transfer.sentReported = true;
        StatusEvent event;
        event.code = kStatusRequestSent;
        event.byteCount = transfer.bytesSent;
        transfer.Event(event);
    }
}

// Called for each header line, the status line and the closing blank line included. Every status
// line starts a new block, so interim 1xx replies, redirect hops and a proxy's tunnel reply each
// replace the one before.
size_t OnHeaderLine(char* data, size_t size, size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    transfer.Active();
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        ReportSent(transfer);
        // The block just finished was an interim 1xx response.
        if (transfer.blockDone && transfer.blockStatus >= 100 && transfer.blockStatus < 200) {
            transfer.Event(kStatusIntermediateResponse);
        }
        transfer.Event(kStatusReceivingResponse);
        transfer.block.clear();
        transfer.blockDone = false;
        transfer.blockHasLocation = false;
        transfer.redirectPending = false;
        std::size_t space = line.find(' ');
        // The status is the three characters after the first space: "HTTP/1.1 204 No Content"
        // gives 204; a line without a space gives 0.
        transfer.blockStatus = space == std::string_view::npos
                                   ? 0
                                   : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
    }
    std::string_view trimmed = line;
    while (!trimmed.empty() && (trimmed.back() == '\r' || trimmed.back() == '\n')) {
        trimmed.remove_suffix(1);
    }
    // The blank line ends the block; it is not appended to it.
    if (trimmed.empty()) {
        transfer.blockDone = true;
        transfer.redirectPending =
            IsRedirectStatus(transfer.blockStatus) && transfer.blockHasLocation;
        transfer.Event(kStatusResponseReceived);
        if (transfer.redirectPending) {
            transfer.Event(kStatusRedirect);
        }
        return size * count;
    }
    // Header names are compared case-insensitively.
    if (AsciiLowercase(trimmed.substr(0, 9)) == "location:") {
        transfer.blockHasLocation = true;
    }
    transfer.block.append(trimmed);
    transfer.block.append("\r\n");
    // Returning the full size accepts the line; any other value would make libcurl stop the
    // transfer.
    return size * count;
}

// The first body piece delivers the header block first. Returning CURL_WRITEFUNC_ERROR makes
// libcurl end with CURLE_WRITE_ERROR, which maps to cancellation.
size_t OnBodyData(char* data, size_t size, size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    size_t length = size * count;
    // The abort flag is checked here as well, so a busy download stops at its next piece.
    if (transfer.aborted->load()) {
        return CURL_WRITEFUNC_ERROR;
    }
    if (!transfer.responseDelivered && !transfer.Deliver()) {
        return CURL_WRITEFUNC_ERROR;
    }
    transfer.Active();
    transfer.Event(kStatusReceivingResponse);
    const bool taken =
        transfer.handler->OnBody({reinterpret_cast<const std::uint8_t*>(data), length});
    // The time the handler took with the piece is no silence of the server's.
    transfer.Active();
    if (!taken) {
        transfer.handlerStopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    transfer.Event(kStatusResponseReceived);
    return length;
}

// Only the upload count is used here; received bytes already count as activity in the header and
// body callbacks. A non-zero return makes libcurl end with CURLE_ABORTED_BY_CALLBACK.
int OnProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    auto& transfer = *static_cast<Transfer*>(context);
    if (uploaded != transfer.uploaded) {
        transfer.uploaded = uploaded;
        transfer.Active();
    }
    return transfer.aborted->load() ? 1 : 0;
}

// A connection outlives the request that opened it (libcurl keeps it for the next one and closes it
// later), so the socket callbacks reach the transfer through a slot that lives as long as the
// session.
struct TransferSlot {
    // Set by Perform for the duration of Run and null otherwise, when the socket callbacks report
    // no events.
    Transfer* current = nullptr;
};

// The socket is made here with SOCK_CLOEXEC so it is not inherited across exec. The name-resolved
// event is sent once per transfer, at its first socket, since a socket is opened only after the
// name resolves; address and port are filled in for IPv4 only.
curl_socket_t OnOpenSocket(void* context, curlsocktype, curl_sockaddr* address) {
    int fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    Transfer* current = static_cast<TransferSlot*>(context)->current;
    if (current == nullptr) {
        return fd < 0 ? CURL_SOCKET_BAD : fd;
    }
    Transfer& transfer = *current;
    // A new connection (a redirect to another server): its connect time-out applies until it
    // stands.
    transfer.watching = false;
    if (!transfer.nameResolved) {
        transfer.nameResolved = true;
        StatusEvent resolved;
        resolved.code = kStatusNameResolved;
        resolved.name = transfer.host;
        transfer.Event(resolved);
    }
    StatusEvent event;
    event.code = kStatusConnectingToServer;
    if (address->family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
        event.hasIpv4Address = true;
        std::memcpy(event.ipv4Address, &in->sin_addr.s_addr, 4);
        event.port = ntohs(in->sin_port);
    }
    transfer.Event(event);
    transfer.socketOpened = true;
    // A failed socket call is reported as CURL_SOCKET_BAD, after the connecting event has already
    // gone out.
    return fd < 0 ? CURL_SOCKET_BAD : fd;
}

// The two events bracket the close; with no current transfer (such as while the session is
// destroyed) only the close happens.
int OnCloseSocket(void* context, curl_socket_t fd) {
    Transfer* transfer = static_cast<TransferSlot*>(context)->current;
    if (transfer != nullptr) {
        transfer->Event(kStatusClosingConnection);
    }
    int result = close(fd);
    if (transfer != nullptr) {
        transfer->Event(kStatusConnectionClosed);
    }
    return result;
}

// Its context is the transfer itself, set per Perform. The connected event goes out only after a
// fresh socket; a kept connection skips it. Each request restarts the sent-byte count and starts
// the silence watch.
int OnConnected(void* context, char* primaryIp, char*, int primaryPort, int) {
    auto& transfer = *static_cast<Transfer*>(context);
    // Called before every request, on a new or a kept connection.
    if (transfer.socketOpened) {
        transfer.socketOpened = false;
        StatusEvent event;
        event.code = kStatusConnectedToServer;
        event.hasIpv4Address = ParseIpv4(primaryIp, event.ipv4Address);
        event.port = static_cast<std::uint16_t>(primaryPort);
        transfer.Event(event);
    }
    transfer.bytesSent = 0;
    transfer.sentReported = false;
    transfer.watching = true;
    transfer.Active();
    transfer.Event(kStatusSendingRequest);
    // Returning OK lets the request go out.
    return CURL_PREREQFUNC_OK;
}

// Counts outgoing header and body bytes only; the data itself is not read. Returning 0 is what
// libcurl expects.
int OnDebug(CURL*, curl_infotype type, char*, size_t size, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    if (type == CURLINFO_HEADER_OUT || type == CURLINFO_DATA_OUT) {
        transfer.bytesSent += size;
    }
    return 0;
}

// Every Perform reuses the one easy handle, error buffer and socket slot, so Performs must run one
// after another.
class CurlSession final : public Session {
public:
    CurlSession(SessionOptions options, EasyHandle easy, MultiHandle multi)
        : options_(std::move(options)), easy_(std::move(easy)), multi_(std::move(multi)) {
        // Built once per session; Configure hands it to libcurl without a copy, so it must live as
        // long as the session, which as a member it does.
        trustAnchors_ = TrustAnchorsWithExtra(easy_.get());
    }
    ~CurlSession() override {
        // Closing the kept connections calls the socket callbacks: no transfer is theirs now.
        slot_.current = nullptr;
        multi_.reset();
        easy_.reset();
        Wipe(proxyUser_);
        Wipe(proxyPassword_);
    }

    // Stored only; ConfigureProxy applies it at the next Perform.
    bool SetProxy(const ProxySettings& proxy, std::string*) override {
        proxy_ = proxy;
        return true;
    }

    // The old values are zeroed before they are replaced.
    bool SetProxyCredentials(std::string_view user, std::string_view password,
                             std::string*) override {
        Wipe(proxyUser_);
        Wipe(proxyPassword_);
        proxyUser_.assign(user);
        proxyPassword_.assign(password);
        return true;
    }

    Result Perform(const Request& request, ResponseHandler& handler) override;

    // Callable from another thread: the wakeup ends a waiting curl_multi_poll at once. The flag
    // stays set until ResetAbort, so every Perform until then ends cancelled without running.
    void Abort() override {
        aborted_.store(true);
        curl_multi_wakeup(multi_.get());
    }
    void ResetAbort() override { aborted_.store(false); }

private:
    bool Configure(const Request& request, Transfer& transfer, HeaderList& headers);
    void ConfigureProxy(const UrlParts& target, Transfer& transfer);
    void ConfigureMethod(const Request& request);
    bool ConfigureHeaders(const Request& request, HeaderList& headers);
    void ConfigureCallbacks(Transfer& transfer);
    CURLcode Run(Transfer& transfer);
    Result Finish(CURLcode code, const Transfer& transfer);

    SessionOptions options_;
    TransferSlot slot_;
    EasyHandle easy_;
    MultiHandle multi_;
    ProxySettings proxy_;
    std::string proxyUser_;
    std::string proxyPassword_;
    std::string trustAnchors_;
    std::atomic<bool> aborted_{false};
    // Filled by libcurl with a message on failure; Configure empties it before each transfer.
    char errorBuffer_[CURL_ERROR_SIZE] = {};
};

// A Named proxy uses host and port as given, a Configured one its configured fields; any other
// kind, an empty host or a bypassed target means no proxy. Credentials are passed only when set,
// and CURLAUTH_ANY lets libcurl pick a scheme the proxy offers.
void CurlSession::ConfigureProxy(const UrlParts& target, Transfer& transfer) {
    CURL* easy = easy_.get();
    std::string url;
    if (proxy_.kind == ProxyKind::Named && !proxy_.host.empty()) {
        url = ProxyUrl(proxy_.protocol, proxy_.host, proxy_.port);
    } else if (proxy_.kind == ProxyKind::Configured && !proxy_.configuredHost.empty()) {
        url = ProxyUrl(proxy_.configuredProtocol, proxy_.configuredHost, proxy_.configuredPort);
    }
    if (!url.empty() && Bypassed(proxy_.bypass, target)) {
        url.clear();
    }
    transfer.viaProxy = !url.empty();
    // An empty proxy also keeps libcurl from taking one from the environment.
    curl_easy_setopt(easy, CURLOPT_PROXY, url.c_str());
    // An empty no-proxy list also overrides any no_proxy from the environment, so only Bypassed
    // decides.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    if (!url.empty()) {
        if (!proxyUser_.empty()) {
            curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxyUser_.c_str());
        }
        if (!proxyPassword_.empty()) {
            curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxyPassword_.c_str());
        }
        curl_easy_setopt(easy, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
    }
}

// curl_easy_reset drops every option of the previous Perform, callback data included, while kept
// connections stay. Returns false only when building the header list fails.
bool CurlSession::Configure(const Request& request, Transfer& transfer, HeaderList& headers) {
    CURL* easy = easy_.get();
    curl_easy_reset(easy);
    UrlParts target = ParseUrl(request.url);
    transfer.https = target.https;
    transfer.host = target.host;

    // Emptied so Finish can tell whether libcurl wrote a message for this transfer.
    errorBuffer_[0] = '\0';
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer_);
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    // Only http and https may be used, for the first URL as for redirects.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // NOSIGNAL keeps libcurl from using signals, which are process-wide, for its time-outs.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, options_.userAgent.c_str());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connectTimeoutMs));
    // The transfer time-out is watched by Run as a limit on silence.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
    // A redirect never leaves TLS.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, target.https ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!trustAnchors_.empty()) {
        // CURL_BLOB_NOCOPY makes libcurl read trustAnchors_ in place.
        curl_blob blob{trustAnchors_.data(), trustAnchors_.size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                     request.http11 ? CURL_HTTP_VERSION_1_1 : CURL_HTTP_VERSION_NONE);
    ConfigureProxy(target, transfer);
    ConfigureMethod(request);
    ConfigureCallbacks(transfer);
    return ConfigureHeaders(request, headers);
}

// POST and PUT send request.body; libcurl reads it from the request without copying, so the
// request must stay alive through Run, as it does inside Perform. PUT is a POST with its method
// word replaced. DELETE sends no body.
void CurlSession::ConfigureMethod(const Request& request) {
    CURL* easy = easy_.get();
    switch (request.method) {
    case Method::Get:
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        break;
    case Method::Head:
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        break;
    case Method::Post:
    case Method::Put:
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        if (request.method == Method::Put) {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PUT");
        }
        break;
    case Method::Delete:
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
        break;
    }
}

// request.headers holds CRLF-separated lines; empty lines and a trailing CRLF are skipped.
// Example: "A: 1\r\nB: 2" gives two entries.
bool CurlSession::ConfigureHeaders(const Request& request, HeaderList& headers) {
    std::size_t pos = 0;
    std::string_view lines = request.headers;
    while (pos < lines.size()) {
        std::size_t end = lines.find("\r\n", pos);
        if (end == std::string_view::npos) {
            end = lines.size();
        }
        std::string line(lines.substr(pos, end - pos));
        pos = end + 2;
        if (!line.empty()) {
            if (!AppendHeader(headers, line.c_str())) {
                return false;
            }
        }
    }
    // The body goes out at once, without waiting for the server's go-ahead.
    if ((request.method == Method::Post || request.method == Method::Put) &&
        !AppendHeader(headers, "Expect:")) {
        return false;
    }
    // libcurl keeps only the pointer, so the list must live until the transfer ends; Perform owns
    // it.
    curl_easy_setopt(easy_.get(), CURLOPT_HTTPHEADER, headers.get());
    return true;
}

// The per-request callbacks get the transfer; the socket callbacks get the slot, since connections
// outlive transfers.
void CurlSession::ConfigureCallbacks(Transfer& transfer) {
    CURL* easy = easy_.get();
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeaderLine);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBodyData);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    // The progress callback is called only when progress is switched on.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &OnOpenSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &slot_);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &OnCloseSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &slot_);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &OnConnected);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &transfer);
    if (options_.statusEvents) {
        curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &OnDebug);
        curl_easy_setopt(easy, CURLOPT_DEBUGDATA, &transfer);
        // The debug callback is called only in verbose mode.
        curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
    }
}

// Drives the transfer until it ends, the session is aborted or the connection has been silent for
// the transfer time-out; waits in the multi handle's poll, which an Abort wakes, and never past
// the moment the silence would exceed the time-out.
CURLcode CurlSession::Run(Transfer& transfer) {
    using Clock = std::chrono::steady_clock;
    // Without a silence watch a poll still returns at least once a second.
    constexpr auto kLongestPoll = std::chrono::milliseconds(1000);
    const auto silenceLimit = std::chrono::milliseconds(options_.transferTimeoutMs);
    CURLM* multi = multi_.get();
    if (curl_multi_add_handle(multi, easy_.get()) != CURLM_OK) {
        return CURLE_FAILED_INIT;
    }
    // The loop ends on an abort with this value still in place.
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    int running = 1;
    while (!aborted_.load()) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        // No transfer is running: its result comes from its done message; without one it stays
        // CURLE_FAILED_INIT.
        if (running == 0) {
            int left = 0;
            result = CURLE_FAILED_INIT;
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy_.get()) {
                    result = message->data.result;
                }
            }
            break;
        }
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kLongestPoll);
        // A transfer time-out of 0 turns the silence watch off.
        if (transfer.watching && options_.transferTimeoutMs != 0) {
            const auto silent = Clock::now() - transfer.lastActivity;
            if (silent >= silenceLimit) {
                transfer.silenceExceeded = true;
                result = CURLE_OPERATION_TIMEDOUT;
                break;
            }
            wait =
                std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(silenceLimit - silent));
        }
        // The poll returns early on socket activity or on the wakeup from Abort.
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    // The easy handle is removed on every exit, so the next Perform can add it again.
    curl_multi_remove_handle(multi, easy_.get());
    return result;
}

// Special cases refine the mapped code first; an abort or a handler's refusal then overrides every
// code. The detail is the silence message, libcurl's own message, or its generic text for the
// code.
Result CurlSession::Finish(CURLcode code, const Transfer& transfer) {
    Result result;
    result.responseReceived = transfer.responseDelivered;
    if (code == CURLE_OK) {
        result.ok = true;
        return result;
    }
    result.errorCode = MapError(code);
    // A transfer that started on https had its redirect hop refused by the protocol list set in
    // Configure.
    if (code == CURLE_UNSUPPORTED_PROTOCOL && transfer.https && transfer.redirectPending) {
        result.errorCode = kErrorHttpsToHttpOnRedirect;
    } else if (code == CURLE_PROXY) {
        long proxyCode = CURLPX_OK;
        curl_easy_getinfo(easy_.get(), CURLINFO_PROXY_ERROR, &proxyCode);
        result.errorCode = MapProxyError(proxyCode);
    } else if (code == CURLE_COULDNT_CONNECT && transfer.viaProxy) {
        // With a proxy, the only connection this side makes is the one to the proxy.
        result.errorCode = kErrorProxyUnreachable;
    }
    if (aborted_.load() || transfer.handlerStopped) {
        result.errorCode = kErrorOperationCancelled;
    }
    if (transfer.silenceExceeded) {
        result.detail = "No data for " + std::to_string(options_.transferTimeoutMs) + " ms";
    } else {
        result.detail = errorBuffer_[0] != '\0' ? errorBuffer_ : curl_easy_strerror(code);
    }
    result.errorText = ErrorText(result.errorCode, options_.language);
    return result;
}

Result CurlSession::Perform(const Request& request, ResponseHandler& handler) {
    Transfer transfer;
    transfer.handler = &handler;
    transfer.statusEvents = options_.statusEvents;
    transfer.aborted = &aborted_;
    HeaderList headers;
    if (!Configure(request, transfer, headers)) {
        Result result;
        result.errorCode = kErrorOutOfMemory;
        result.errorText = ErrorText(kErrorOutOfMemory, options_.language);
        return result;
    }
    StatusEvent resolving;
    resolving.code = kStatusResolvingName;
    resolving.name = transfer.host;
    // The resolving event goes out before the transfer runs; its resolved counterpart comes from
    // OnOpenSocket.
    transfer.Event(resolving);

    // The slot points to this transfer only while it runs, so socket callbacks of kept connections
    // report to it.
    slot_.current = &transfer;
    CURLcode code = Run(transfer);

    // A response whose headers are complete but no body byte arrived (HEAD, an empty body, a
    // connection closed before the body) is delivered now. A proxy's refusal of a tunnel is the
    // response too.
    long connectCode = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_HTTP_CONNECTCODE, &connectCode);
    // A CONNECT reply of 300 or more whose header block is complete: the proxy's reply is
    // delivered as the response and the result becomes success.
    bool refusedTunnel = code != CURLE_OK && connectCode >= 300 && transfer.blockDone;
    // Delivered only when the block is complete, is no redirect being followed, nothing stopped
    // the transfer, and it ended in success, a cut-off body, a receive error, a time-out or a
    // refused tunnel.
    if (!transfer.responseDelivered && transfer.blockDone && !transfer.redirectPending &&
        !aborted_.load() && !transfer.handlerStopped &&
        (code == CURLE_OK || code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR ||
         code == CURLE_OPERATION_TIMEDOUT || refusedTunnel)) {
        ReportSent(transfer);
        if (!transfer.Deliver()) {
            // The handler's refusal is reported as a write error, which Finish turns into
            // cancellation through handlerStopped.
            code = CURLE_WRITE_ERROR;
        } else if (refusedTunnel) {
            code = CURLE_OK;
        }
    }
    // Success without any delivered response, such as when no header block ever ended, counts as
    // nothing received.
    if (code == CURLE_OK && !transfer.responseDelivered) {
        code = CURLE_GOT_NOTHING;
    }
    transfer.Event(kStatusRequestComplete);
    slot_.current = nullptr;
    return Finish(code, transfer);
}

} // namespace

// errorText is optional. On any failure the wrappers release whatever handles were made, and the
// session takes ownership of both handles only when both exist.
std::unique_ptr<Session> Session::Open(const SessionOptions& options, std::string* errorText) {
    auto fail = [&](std::uint32_t code) -> std::unique_ptr<Session> {
        if (errorText != nullptr) {
            *errorText = ErrorText(code, options.language);
        }
        return nullptr;
    };
    if (!InitCurl()) {
        return fail(kErrorInternalError);
    }
    EasyHandle easy(curl_easy_init());
    MultiHandle multi(curl_multi_init());
    if (!easy || !multi) {
        return fail(kErrorOutOfMemory);
    }
    return std::make_unique<CurlSession>(options, std::move(easy), std::move(multi));
}

} // namespace platform::http
