// The request engine's text rules: status event texts and response header parsing.
#include <gtest/gtest.h>

#include "../qvhhttprequest_internal.h"
#include "runtime/messagecatalog.h"

namespace {

using platform::http::StatusEvent;

// Builds a StatusEvent with only the code set, so every other field keeps its default. The bare
// cases rely on this: Event(20) has no address, so its expected text carries no address part.
StatusEvent Event(std::uint32_t code) {
    StatusEvent event;
    event.code = code;
    return event;
}

TEST(HttpRequestText, StatusEventTexts) {
    StatusEvent resolving = Event(10);
    resolving.name = "update.example";
    StatusEvent connecting = Event(20);
    connecting.hasIpv4Address = true;
    // Only address bytes 0 and 3 are set, and the middle bytes stay at their default, so the
    // expected text reads 10.0.0.7.
    connecting.ipv4Address[0] = 10;
    connecting.ipv4Address[3] = 7;
    connecting.port = 8443;
    // This is a copy of the connecting event with code 21 and port 0. The expected text ends at
    // the address, so a zero port drops the ":port" part.
    StatusEvent connectedNoPort = connecting;
    connectedNoPort.code = 21;
    connectedNoPort.port = 0;
    StatusEvent sent = Event(31);
    sent.byteCount = 123;
    StatusEvent handle = Event(60);
    handle.handle = 0xcafe;
    StatusEvent state = Event(200);
    // Two flag bits are set. The expected text shows them as "CB", and the detail written back is
    // 0x201, the raw flags. With no flags set, the text shows "--" and the detail is 0.
    state.stateFlags = 0x1 | 0x200;
    StatusEvent stateNone = Event(200);
    struct Case {
        StatusEvent event;
        const char* text;
        // The value StatusEventText writes through its out-parameter. In this table it is -1 for
        // every event other than the state change.
        std::int64_t detail;
    } const cases[] = {
        {resolving, "Event: INTERNET_STATUS_RESOLVING_NAME, update.example", -1},
        {connecting, "Event: INTERNET_STATUS_CONNECTING_TO_SERVER, 10.0.0.7:8443", -1},
        {connectedNoPort, "Event: INTERNET_STATUS_CONNECTED_TO_SERVER, 10.0.0.7", -1},
        {Event(20), "Event: INTERNET_STATUS_CONNECTING_TO_SERVER", -1},
        {sent, "Event: INTERNET_STATUS_REQUEST_SENT, 123 bytes", -1},
        {handle, "Event: INTERNET_STATUS_HANDLE_CREATED, 0xcafe", -1},
        {Event(110), "Event: INTERNET_STATUS_REDIRECT", -1},
        {state, "Event: INTERNET_STATUS_STATE_CHANGE, state: CB", 0x201},
        {stateNone, "Event: INTERNET_STATUS_STATE_CHANGE, state: --", 0},
        {Event(999), "Event: 999", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts at 0, so the -1 expectations prove that StatusEventText writes the detail itself
        // for those events.
        std::int64_t detail = 0;
        EXPECT_EQ(QVH::StatusEventText(c.event, &detail), c.text);
        EXPECT_EQ(detail, c.detail);
    }
}

TEST(HttpRequestText, ResponseHeadersByUpperCaseName) {
    // Header names are stored upper-cased, each with a vector of values.
    const auto headers = QVH::ParseResponseHeaders(
        "HTTP/1.1 206 Partial Content\r\ncontent-range: bytes 0-9/100\r\nSet-Cookie: a=1\r\n"
        "set-cookie:  b=2 \r\n: no name\r\nX-Empty:\r\n\r\n");
    // A line with no name before a colon is stored under the whole line, in its own case. That
    // holds for the status line here and for ": no name" below.
    ASSERT_EQ(headers.count("HTTP/1.1 206 PARTIAL CONTENT"), 0u);
    ASSERT_EQ(headers.count("HTTP/1.1 206 Partial Content"), 1u);
    EXPECT_EQ(headers.at("CONTENT-RANGE"), std::vector<std::string>{"bytes 0-9/100"});
    // Repeated names collect their values in order, whatever the case of the name. Spaces around a
    // value are trimmed, so "  b=2 " becomes "b=2".
    EXPECT_EQ(headers.at("SET-COOKIE"), (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_EQ(headers.at(": no name"), std::vector<std::string>{""});
    // A header with nothing after the colon is kept, with one empty value.
    EXPECT_EQ(headers.at("X-EMPTY"), std::vector<std::string>{""});
}

TEST(HttpRequestText, FailureTextShowsTheNumber) {
    // The catalog language is shared state, so each expectation directly follows its own
    // SetLanguage call. The number is shown in both languages.
    GetMessageCatalog().SetLanguage('E');
    EXPECT_EQ(QVH::HttpFailureText(12029), "The HTTP request failed (error 12029).");
    GetMessageCatalog().SetLanguage('D');
    EXPECT_EQ(QVH::HttpFailureText(404),
              "Die HTTP-Anfrage an den Server ist fehlgeschlagen (Fehler 404).");
}

} // namespace
