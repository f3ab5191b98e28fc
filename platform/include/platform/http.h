// The HTTP transport: one session with its proxy and time-outs, one request at a time performed on
// the calling thread, its progress, response and body delivered to a handler, and an abort that
// may come from any other thread. The request engine above keeps states, retries and texts; this
// layer only moves bytes and reports what happened with the system's error numbers (the internet
// API's numbers: 12007 name not resolved, 12029 cannot connect, 12002 time-out, ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace platform::http {

// Error numbers of the internet API, so that the numbers in a log are the ones support knows.
inline constexpr std::uint32_t kErrorOutOfMemory = 8;
inline constexpr std::uint32_t kErrorTimeout = 12002;
inline constexpr std::uint32_t kErrorInternalError = 12004;
inline constexpr std::uint32_t kErrorInvalidUrl = 12005;
inline constexpr std::uint32_t kErrorUnrecognizedScheme = 12006;
inline constexpr std::uint32_t kErrorNameNotResolved = 12007;
// The proxy refused the user name or password; trying again cannot help.
inline constexpr std::uint32_t kErrorProxyLoginRefused = 12015;
inline constexpr std::uint32_t kErrorOperationCancelled = 12017;
inline constexpr std::uint32_t kErrorCannotConnect = 12029;
inline constexpr std::uint32_t kErrorConnectionAborted = 12030;
inline constexpr std::uint32_t kErrorConnectionReset = 12031;
inline constexpr std::uint32_t kErrorHttpsToHttpOnRedirect = 12040;
inline constexpr std::uint32_t kErrorInvalidServerResponse = 12152;
inline constexpr std::uint32_t kErrorRedirectFailed = 12156;
inline constexpr std::uint32_t kErrorSecureChannel = 12157;
// The proxy cannot be reached, or it refused to connect to the server.
inline constexpr std::uint32_t kErrorProxyUnreachable = 12165;
inline constexpr std::uint32_t kErrorSecureFailure = 12175;

// The language of the texts a transport gives its failures.
enum class TextLanguage { German, English };

// The readable text of a failure number above, in the program's language, so that a message never
// mixes the program's language with a library's; empty for a number not in the table.
std::string ErrorText(std::uint32_t code, TextLanguage language);

// Status event numbers and the connection-state flags of event 200, as the internet API numbers
// them.
enum StatusEventCode : std::uint32_t {
    kStatusResolvingName = 10,
    kStatusNameResolved = 11,
    kStatusConnectingToServer = 20,
    kStatusConnectedToServer = 21,
    kStatusSendingRequest = 30,
    kStatusRequestSent = 31,
    kStatusReceivingResponse = 40,
    kStatusResponseReceived = 41,
    kStatusClosingConnection = 50,
    kStatusConnectionClosed = 51,
    kStatusHandleCreated = 60,
    kStatusHandleClosing = 70,
    kStatusRequestComplete = 100,
    kStatusRedirect = 110,
    kStatusIntermediateResponse = 120,
    kStatusStateChange = 200,
};

// One status event with whatever detail it carries.
struct StatusEvent {
    std::uint32_t code = 0;
    std::string name;            // host name (10, 11), new address (110)
    bool hasIpv4Address = false; // 20, 21
    std::uint8_t ipv4Address[4] = {};
    std::uint16_t port = 0;       // 20, 21 (0: not known)
    std::uint64_t byteCount = 0;  // 31
    std::uint32_t stateFlags = 0; // 200
    std::uintptr_t handle = 0;    // 60, 70
};

enum class ProxyKind {
    Configured, // the platform's pre-configured proxy (see ProxySettings::configured*)
    Direct,     // no proxy
    Named,      // the proxy named in the settings
};

enum class ProxyProtocol {
    Http,
    Socks, // SOCKS5, host names resolved by the proxy
};

struct ProxySettings {
    ProxyKind kind = ProxyKind::Configured;
    ProxyProtocol protocol = ProxyProtocol::Http;
    std::string host;
    std::int32_t port = 0;
    // Hosts reached without the proxy, separated by ';' or blanks; "<local>" stands for every host
    // name without a dot.
    std::string bypass;
    // What the pre-configured proxy is on this platform: the proxy of the user's internet options,
    // as the caller read it. Empty host: direct.
    ProxyProtocol configuredProtocol = ProxyProtocol::Http;
    std::string configuredHost;
    std::int32_t configuredPort = 0;
};

struct SessionOptions {
    std::string userAgent;
    std::uint32_t connectTimeoutMs = 25000;
    // Longest time without any byte sent or received once connected.
    std::uint32_t transferTimeoutMs = 15000;
    // The language of Result::errorText.
    TextLanguage language = TextLanguage::German;
    // Whether status events are reported at all (they cost a little per chunk).
    bool statusEvents = false;
};

enum class Method { Get, Post, Delete, Put, Head };

struct Request {
    Method method = Method::Get;
    std::string url;                    // http:// or https://
    std::string headers;                // extra header lines separated by "\r\n"
    std::span<const std::uint8_t> body; // sent as is (kept by the caller during Perform)
    bool http11 = true;                 // false: the platform's default protocol version
};

// Receives the progress and the response of one Perform, on the performing thread.
class ResponseHandler {
public:
    virtual ~ResponseHandler() = default;
    virtual void OnStatusEvent(const StatusEvent& event) = 0;
    // The final response's status and its raw header block (status line first, lines separated by
    // "\r\n"); called once, before the first body byte. False stops the transfer.
    virtual bool OnResponse(int status, std::string_view rawHeaders) = 0;
    // A piece of the body. False stops the transfer.
    virtual bool OnBody(std::span<const std::uint8_t> data) = 0;
};

struct Result {
    bool ok = false;
    // Whether OnResponse was called: a failure after it happened while the body was read.
    bool responseReceived = false;
    std::uint32_t errorCode = 0; // 0 when ok
    // The failure for the user, in the session's language (ErrorText); empty when ok.
    std::string errorText;
    // What the platform itself says of the failure, for the log only.
    std::string detail;
};

class Session {
public:
    // nullptr (and a text) when no session can be created.
    static std::unique_ptr<Session> Open(const SessionOptions& options, std::string* errorText);
    virtual ~Session() = default;

    // The proxy of the following requests. False (with errorText) when the platform refuses it.
    virtual bool SetProxy(const ProxySettings& proxy, std::string* errorText) = 0;
    // Credentials for the proxy; either may be empty. Copied at once: the caller may wipe them.
    virtual bool SetProxyCredentials(std::string_view user, std::string_view password,
                                     std::string* errorText) = 0;

    // Performs one request on the calling thread, following redirects (never from https to http).
    // A stop by the handler or by Abort ends with kErrorOperationCancelled.
    virtual Result Perform(const Request& request, ResponseHandler& handler) = 0;

    // Ends the running Perform soon; callable from any thread. The session stays aborted until
    // ResetAbort.
    virtual void Abort() = 0;
    virtual void ResetAbort() = 0;
};

// Redirects followed per request before the request fails with kErrorRedirectFailed.
inline constexpr int kMaxRedirects = 10;

} // namespace platform::http
