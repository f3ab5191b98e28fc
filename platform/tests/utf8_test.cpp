/*
 * Checks that DecodeUtf8 reads one code point at a given offset and returns its byte length. It
 * must return 0 for sequences that are overlong, surrogates, beyond U+10FFFF, cut short or
 * malformed. Each accepted code point must re-encode through AppendUtf8 to the same bytes.
 */
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8, DecodesOneCharacter) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t length; // 0: no valid sequence
        char32_t codePoint;
    };
    const Case cases[] = {
        {"ASCII", "A", 1, U'A'},
        {"NUL", std::string(1, '\0'), 1, 0},
        {"two bytes", "\xC3\xA4", 2, 0xE4},
        {"three bytes", "\xE2\x82\xAC", 3, 0x20AC},
        {"four bytes", "\xF0\x9F\x98\x80", 4, 0x1F600},
        {"last code point", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
        {"beyond the last code point", "\xF4\x90\x80\x80", 0, 0},
        {"overlong two bytes", "\xC1\xBF", 0, 0},
        {"overlong three bytes", "\xE0\x9F\xBF", 0, 0},
        {"surrogate", "\xED\xA0\x80", 0, 0},
        {"stray continuation byte", "\x80", 0, 0},
        {"cut sequence", "\xE2\x82", 0, 0},
        {"broken continuation", "\xC3\x41", 0, 0},
        {"no lead byte", "\xF8\x88\x80\x80\x80", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every rejected case expects a code point of 0, so a rejected sequence must leave this
        // value at 0.
        char32_t codePoint = 0;
        EXPECT_EQ(platform::DecodeUtf8(c.text, 0, &codePoint), c.length);
        EXPECT_EQ(codePoint, c.codePoint);
        // Only accepted sequences are re-encoded. For example, U+20AC must come back as the three
        // bytes E2 82 AC.
        if (c.length != 0) {
            std::string encoded;
            platform::AppendUtf8(codePoint, &encoded);
            EXPECT_EQ(encoded, c.text);
        }
    }
}

} // namespace
