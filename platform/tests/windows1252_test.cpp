/*
 * Checks conversion between Windows-1252 bytes and UTF-8. All 256 byte values must survive the
 * round trip, both one at a time and together in a single string. Sample bytes must map to their
 * characters, and 0x81 must come out as U+0081. UTF-8 that has no 1252 form, or that is malformed,
 * must be refused, with the offset of the offending sequence reported through the last argument.
 */
#include "platform/windows1252.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Windows1252, EveryByteRoundTrips) {
    for (int byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        const std::string single(1, static_cast<char>(byte));
        std::string back;
        std::size_t bad = 0;
        ASSERT_TRUE(platform::Utf8ToWindows1252(platform::Windows1252ToUtf8(single), &back, &bad));
        EXPECT_EQ(back, single);
    }
    std::string all;
    for (int byte = 0; byte < 256; ++byte) {
        all.push_back(static_cast<char>(byte));
    }
    std::string back;
    std::size_t bad = 0;
    // Converting the whole range in one string also checks that the multi-byte output for each
    // byte leaves its neighbours intact.
    ASSERT_TRUE(platform::Utf8ToWindows1252(platform::Windows1252ToUtf8(all), &back, &bad));
    EXPECT_EQ(back, all);
}

TEST(Windows1252, ConvertsTheCharactersOfTheCodePage) {
    struct Case {
        unsigned char byte;
        std::string utf8;
    };
    const Case cases[] = {
        {'A', "A"},  {0x80, "€"},        {0x81, "\xC2\x81"}, {0x8A, "Š"}, {0x96, "–"},
        {0x9F, "Ÿ"}, {0xA0, "\xC2\xA0"}, {0xC4, "Ä"},        {0xDF, "ß"}, {0xFF, "ÿ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.byte));
        EXPECT_EQ(platform::Windows1252ToUtf8(std::string(1, static_cast<char>(c.byte))), c.utf8);
    }
}

TEST(Windows1252, RefusesWhatHasNoWindows1252Form) {
    struct Case {
        const char* name;
        std::string utf8;
        std::size_t badOffset;
    };
    const Case cases[] = {
        {"Cyrillic letter", "ab\xD0\x96", 2},   {"emoji", "x\xF0\x9F\x98\x80", 1},
        {"stray continuation byte", "\x80", 0}, {"cut sequence", "a\xC3", 1},
        {"overlong slash", "\xC0\xAF", 0},      {"surrogate", "\xED\xA0\x80", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        // bad starts at 99, so a match proves the function wrote the offset. The offset marks
        // where the bad sequence starts, for example 2 in "ab" followed by D0 96.
        std::size_t bad = 99;
        EXPECT_FALSE(platform::Utf8ToWindows1252(c.utf8, &out, &bad));
        EXPECT_EQ(bad, c.badOffset);
    }
}

} // namespace
