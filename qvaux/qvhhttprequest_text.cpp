// The engine's pure text rules: URL, user agent, failure text, response headers, status events.
#include <cstdio>

#include "qvaux/textutil.h"
#include "qvhhttprequest_internal.h"
#include "runtime/messagecatalog.h"

namespace QVH {

int ParseRequestUrl(std::string_view url, ParsedUrl& parsed) {
    std::string_view rest;
    if (textutil::StartsWithNoCase(url, "HTTP://")) {
        parsed.scheme = 1;
        rest = url.substr(7);
    } else if (textutil::StartsWithNoCase(url, "HTTPS://")) {
        parsed.scheme = 2;
        rest = url.substr(8);
    } else {
        return eHttpErrorScheme;
    }
    std::size_t slash = rest.find('/');
    std::string_view hostPart = rest.substr(0, slash);
    parsed.objectPath = slash == std::string_view::npos ? "" : std::string(rest.substr(slash + 1));
    hostPart = textutil::Trim(hostPart);
    std::size_t colon = hostPart.find(':');
    parsed.serverName = std::string(hostPart.substr(0, colon));
    // "host:" without a number means the scheme's port, as the Windows stack reads it.
    const std::string_view portText = colon == std::string_view::npos
                                          ? std::string_view()
                                          : textutil::Trim(hostPart.substr(colon + 1));
    parsed.port = !portText.empty()    ? textutil::DecimalValue(portText)
                  : parsed.scheme == 1 ? 80
                                       : 443;
    return parsed.serverName.empty() ? eHttpErrorNoHost : eHttpSuccess;
}

std::string RebuildUrl(int scheme, std::string_view serverName, int port,
                       std::string_view objectPath) {
    std::string url = scheme == 2 ? "https://" : "http://";
    url += serverName;
    url += ":" + std::to_string(port) + "/";
    url += objectPath;
    return url;
}

// Blanks are dropped from the version and it is upper-cased. Name "Tool", version "4.1 b" and
// comment "x" give "Tool/4.1B (Windows; I; <osName>; x)", and an empty comment adds nothing.
std::string BuildUserAgent(std::string_view name, std::string_view version,
                           std::string_view comment, std::string_view osName) {
    std::string compact;
    for (char c : version) {
        if (c != ' ') {
            compact += c;
        }
    }
    std::string agent = std::string(name) + "/" + textutil::ToUpper(compact) + " (Windows; I; ";
    agent += osName;
    if (!comment.empty()) {
        agent += "; ";
        agent += comment;
    }
    return agent + ")";
}

// Only 'E' selects English; every other catalog language gets the German texts.
platform::http::TextLanguage CatalogLanguage() {
    return GetMessageCatalog().GetLanguage() == 'E' ? platform::http::TextLanguage::English
                                                    : platform::http::TextLanguage::German;
}

namespace {

// The engine's own failure texts, in the catalog's encoding like the transport's (see ErrorText).
const char* const kNoChunkBuffer[] = {
    "F\374r den Empfangspuffer ist nicht gen\374gend Arbeitsspeicher vorhanden.",
    "No memory for the chunk buffer."};
const char* const kBodyTooLarge[] = {
    "Die Antwort des Servers ist gr\366\337er als die %u Bytes, die im Arbeitsspeicher gehalten "
    "werden k\366nnen.",
    "The response body is larger than the %u bytes that can be kept in memory."};

// Index 0 holds the German text and 1 the English one, picked by the comparison; the chosen text
// is converted to UTF-8.
std::string InLanguage(const char* const (&texts)[2]) {
    return Windows1252ToUtf8(texts[CatalogLanguage() == platform::http::TextLanguage::English]);
}

} // namespace

std::string NoChunkBufferText() {
    return InLanguage(kNoChunkBuffer);
}

// Every %u is replaced by the limit in decimal.
std::string BodyTooLargeText(std::uint32_t limit) {
    std::string text = InLanguage(kBodyTooLarge);
    textutil::ReplaceAll(text, "%u", std::to_string(limit));
    return text;
}

// Only the first %ld is replaced; a catalog text without one is returned unchanged.
std::string HttpFailureText(std::uint32_t code) {
    std::string text = LoadCatalogText(kTextHttpRequestFailed);
    std::size_t at = text.find("%ld");
    if (at != std::string::npos) {
        text.replace(at, 3, std::to_string(code));
    }
    return text;
}

// Lines are split at CRLF and trimmed. A line with a colon after its first character is stored
// under its upper-cased name, and repeats add values, so "Set-Cookie: a" and "set-cookie: b" give
// SET-COOKIE with a and b. Other non-empty lines, such as the status line or one starting with a
// colon, are stored whole with one empty value, and blank lines are skipped.
std::map<std::string, std::vector<std::string>> ParseResponseHeaders(std::string_view raw) {
    std::map<std::string, std::vector<std::string>> headers;
    std::size_t pos = 0;
    while (pos <= raw.size()) {
        std::size_t end = raw.find("\r\n", pos);
        if (end == std::string_view::npos) {
            end = raw.size();
        }
        std::string_view line = textutil::Trim(raw.substr(pos, end - pos));
        // Steps past the CRLF; after the last line this lies beyond raw.size() and ends the loop.
        pos = end + 2;
        std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && colon >= 1) {
            headers[textutil::ToUpper(line.substr(0, colon))].emplace_back(
                textutil::Trim(line.substr(colon + 1)));
        } else if (!line.empty()) {
            headers[std::string(line)].emplace_back();
        }
    }
    return headers;
}

namespace {

// nullptr for a code not listed, which StatusEventText then shows as its number.
const char* StatusEventName(std::uint32_t code) {
    switch (code) {
    case 10:
        return "INTERNET_STATUS_RESOLVING_NAME";
    case 11:
        return "INTERNET_STATUS_NAME_RESOLVED";
    case 20:
        return "INTERNET_STATUS_CONNECTING_TO_SERVER";
    case 21:
        return "INTERNET_STATUS_CONNECTED_TO_SERVER";
    case 30:
        return "INTERNET_STATUS_SENDING_REQUEST";
    case 31:
        return "INTERNET_STATUS_REQUEST_SENT";
    case 40:
        return "INTERNET_STATUS_RECEIVING_RESPONSE";
    case 41:
        return "INTERNET_STATUS_RESPONSE_RECEIVED";
    case 42:
        return "INTERNET_STATUS_CTL_RESPONSE_RECEIVED";
    case 43:
        return "INTERNET_STATUS_PREFETCH";
    case 50:
        return "INTERNET_STATUS_CLOSING_CONNECTION";
    case 51:
        return "INTERNET_STATUS_CONNECTION_CLOSED";
    case 60:
        return "INTERNET_STATUS_HANDLE_CREATED";
    case 70:
        return "INTERNET_STATUS_HANDLE_CLOSING";
    case 80:
        return "INTERNET_STATUS_DETECTING_PROXY";
    case 100:
        return "INTERNET_STATUS_REQUEST_COMPLETE";
    case 110:
        return "INTERNET_STATUS_REDIRECT";
    case 120:
        return "INTERNET_STATUS_INTERMEDIATE_RESPONSE";
    case 140:
        return "INTERNET_STATUS_USER_INPUT_REQUIRED";
    case 200:
        return "INTERNET_STATUS_STATE_CHANGE";
    case 320:
        return "INTERNET_STATUS_COOKIE_SENT";
    case 321:
        return "INTERNET_STATUS_COOKIE_RECEIVED";
    case 324:
        return "INTERNET_STATUS_PRIVACY_IMPACTED";
    case 325:
        return "INTERNET_STATUS_P3P_HEADER";
    case 326:
        return "INTERNET_STATUS_P3P_POLICYREF";
    case 327:
        return "INTERNET_STATUS_COOKIE_HISTORY";
    default:
        return nullptr;
    }
}

// Empty unless the event carries an IPv4 address; otherwise ", a.b.c.d", plus ":port" when the
// port is not 0.
std::string AddressText(const platform::http::StatusEvent& event) {
    if (!event.hasIpv4Address) {
        return {};
    }
    char text[32];
    std::snprintf(text, sizeof(text), ", %u.%u.%u.%u", event.ipv4Address[0], event.ipv4Address[1],
                  event.ipv4Address[2], event.ipv4Address[3]);
    std::string result = text;
    if (event.port != 0) {
        result += ":" + std::to_string(event.port);
    }
    return result;
}

// Connection-state flags of event 200.
constexpr std::uint32_t kStateConnected = 0x1;
constexpr std::uint32_t kStateDisconnected = 0x2;
constexpr std::uint32_t kStateDisconnectedByUser = 0x10;
constexpr std::uint32_t kStateIdle = 0x100;
constexpr std::uint32_t kStateBusy = 0x200;

std::string StateText(std::uint32_t flags) {
    std::string text = ", state: ";
    text += (flags & kStateConnected) != 0            ? 'C'
            : (flags & kStateDisconnected) != 0       ? 'D'
            : (flags & kStateDisconnectedByUser) != 0 ? 'U'
                                                      : '-';
    text += (flags & kStateIdle) != 0 ? 'I' : (flags & kStateBusy) != 0 ? 'B' : '-';
    return text;
}

} // namespace

// detail must not be null; it gets the state flags for event 200 and -1 otherwise. The text names
// the event and adds the field that event carries: host name, address, byte count, handle in hex
// or state.
std::string StatusEventText(const platform::http::StatusEvent& event, std::int64_t* detail) {
    *detail = event.code == 200 ? static_cast<std::int64_t>(event.stateFlags) : -1;
    const char* name = StatusEventName(event.code);
    std::string text = "Event: ";
    text += name != nullptr ? name : std::to_string(event.code);
    switch (event.code) {
    case 10:
    case 11:
        text += ", " + event.name;
        break;
    case 20:
    case 21:
        text += AddressText(event);
        break;
    case 31:
        text += ", " + std::to_string(event.byteCount) + " bytes";
        break;
    case 60:
    case 70: {
        char hex[32];
        std::snprintf(hex, sizeof(hex), ", 0x%llx", static_cast<unsigned long long>(event.handle));
        text += hex;
        break;
    }
    case 200:
        text += StateText(event.stateFlags);
        break;
    default:
        break;
    }
    return text;
}

} // namespace QVH
