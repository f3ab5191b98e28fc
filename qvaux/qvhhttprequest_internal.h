// Pieces of the request engine shared by its files: the pure text rules (URL, user agent, status
// event texts, header parsing) and the session object of one run.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.h"
#include "qvaux/qvhhttprequest.h"
#include "qvaux/qvlogger.h"

namespace QVH {

// Catalog texts of the engine.
inline constexpr std::uint16_t kTextCanceledByUser = 1476;
inline constexpr std::uint16_t kTextHttpRequestFailed = 4781;
inline constexpr std::uint16_t kTextTlsHint = 12486;
inline constexpr std::uint16_t kTextHttpRequestError = 12677;

struct ParsedUrl {
    int scheme = 0;
    std::string serverName;
    int port = 0;
    std::string objectPath;
};

// eHttpSuccess, eHttpErrorScheme or eHttpErrorNoHost.
int ParseRequestUrl(std::string_view url, ParsedUrl& parsed);
std::string RebuildUrl(int scheme, std::string_view serverName, int port,
                       std::string_view objectPath);
// name + "/" + version (blanks removed, upper case) + " (Windows; I; " + os ["; " + comment] + ")".
std::string BuildUserAgent(std::string_view name, std::string_view version,
                           std::string_view comment, std::string_view osName);
// The language of the texts the user reads: the catalog's.
platform::http::TextLanguage CatalogLanguage();
// The engine's own failures, in that language.
std::string NoChunkBufferText();
std::string BodyTooLargeText(std::uint32_t limit);
// The response header block as upper-case names with their values in arrival order.
std::map<std::string, std::vector<std::string>> ParseResponseHeaders(std::string_view raw);
// "Event: NAME, details"; `detail` receives the state flags for event 200 and -1 otherwise.
std::string StatusEventText(const platform::http::StatusEvent& event, std::int64_t* detail);

// The internet session of one run: the platform's session, whose status events come back to the
// request.
class HttpRequest::MyInternetSession {
public:
    MyInternetSession(HttpRequest& owner, std::unique_ptr<platform::http::Session> session)
        : owner_(owner), session_(std::move(session)) {}
    platform::http::Session& Transport() { return *session_; }
    void Abort() { session_->Abort(); }
    void OnStatusCallback(const platform::http::StatusEvent& event) {
        owner_.OnStatusCallback(event);
    }

private:
    HttpRequest& owner_;
    std::unique_ptr<platform::http::Session> session_;
};

} // namespace QVH
