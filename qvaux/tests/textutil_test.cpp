/*
 * Tests the UTF-8 text helpers: counting whole characters, changing case without changing byte
 * length, comparing and searching without case, trimming, reading a leading decimal number, and
 * replacing all matches. Most tests are table-driven. Malformed byte sequences run through several
 * tables to fix that each bad byte is kept and counted alone.
 */
#include "qvaux/textutil.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace {

struct CaseCase {
    const char* text;
    const char* upper;
    const char* lower;
};

// Only ASCII letters and two-byte Latin-1 letters change. ß, ×, ÷ and ÿ stay as they are. A lead
// byte that does not start a valid sequence is passed over by itself, so the ASCII letters after
// it still change.
const CaseCase kCaseCases[] = {
    {"", "", ""},
    {"Setup 55.msi", "SETUP 55.MSI", "setup 55.msi"},
    {"Grüße ÄÖÜ", "GRÜßE ÄÖÜ", "grüße äöü"},
    {"× ÷ ÿ", "× ÷ ÿ", "× ÷ ÿ"},                               // no same-length counterpart
    {"é\xC3", "É\xC3", "é\xC3"},                               // a cut sequence at the end stays
    {"\xA4\xC3\x41", "\xA4\xC3\x41", "\xA4\xC3\x61"},          // stray bytes are kept, each alone
    {"\xC3pll\xC3\xA4", "\xC3PLL\xC3\x84", "\xC3pll\xC3\xA4"}, // a lead byte alone is one byte
    {"\xE2\x82x\xF0\x9F\x98y", "\xE2\x82X\xF0\x9F\x98Y", "\xE2\x82x\xF0\x9F\x98y"},
};

struct CharacterCase {
    const char* name;
    std::string text;
    std::size_t count;
    std::string first;
};

// Each valid UTF-8 sequence counts as one character. Overlong forms, encoded surrogates, stray
// continuation bytes and cut sequences count one byte each, and the cut is never made inside a
// valid character.
const CharacterCase kCharacterCases[] = {
    {"ASCII", "abcdef", 3, "abc"},
    {"shorter text", "ab", 5, "ab"},
    {"two-byte letters", "\xC3\xA4\xC3\xB6\xC3\xBC", 2, "\xC3\xA4\xC3\xB6"},
    {"three- and four-byte characters", "\xE2\x82\xAC\xF0\x9F\x98\x80z", 2,
     "\xE2\x82\xAC\xF0\x9F\x98\x80"},
    {"never inside a character", "ab\xE2\x82\xAC", 3, "ab\xE2\x82\xAC"},
    {"stray lead byte counts alone", "\xC3pq", 2, "\xC3p"},
    {"stray continuation bytes count alone", "\x80\x80x", 2, "\x80\x80"},
    {"overlong form counts byte by byte", "\xC0\xAFx", 2, "\xC0\xAF"},
    {"encoded surrogate counts byte by byte", "\xED\xA0\x80", 1, "\xED"},
    {"cut sequence at the end", "a\xF0\x9F\x98", 2, "a\xF0"},
    {"zero characters", "abc", 0, ""},
};

TEST(TextUtil, TakesTheFirstCharactersWithoutCuttingOne) {
    for (const CharacterCase& c : kCharacterCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(textutil::FirstCharacters(c.text, c.count), c.first);
    }
}

TEST(TextUtil, ChangesCaseKeepingTheLength) {
    for (const CaseCase& c : kCaseCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(textutil::ToUpper(c.text), c.upper);
        EXPECT_EQ(textutil::ToLower(c.text), c.lower);
    }
}

// FindNoCase starts at byte 3, which skips "PLL=" at 2, so it finds "pll=" at 8.
TEST(TextUtil, ComparesWithoutCase) {
    EXPECT_TRUE(textutil::EqualsNoCase("Basis/QV32GL.ini", "basis/qv32gl.INI"));
    EXPECT_TRUE(textutil::EqualsNoCase("Straße", "STRAßE"));
    EXPECT_FALSE(textutil::EqualsNoCase("abc", "abcd"));
    EXPECT_TRUE(textutil::StartsWithNoCase("/LogLevel:2", "/LOGLEVEL:"));
    EXPECT_FALSE(textutil::StartsWithNoCase("/Log", "/LOGLEVEL:"));
    EXPECT_TRUE(textutil::EndsWithNoCase("quarn.MSIS", ".msis"));
    EXPECT_EQ(textutil::FindNoCase("a PLL=1 pll=2", "pll=", 3), 8u);
    EXPECT_EQ(textutil::FindNoCase("abc", "x"), std::string::npos);
}

// The whitespace set is blank, tab, CR, LF, VT and FF, at both ends.
TEST(TextUtil, Trims) {
    EXPECT_EQ(textutil::Trim(" \t\r\n x y \v\f"), "x y");
    EXPECT_EQ(textutil::TrimLeft("  x "), "x ");
    EXPECT_EQ(textutil::TrimRight("  x "), "  x");
    EXPECT_EQ(textutil::Trim("   "), "");
    EXPECT_EQ(textutil::Trim(""), "");
}

// Leading whitespace and one sign are accepted. Digits stop at the first non-digit, and "0x10"
// reads as 0. Values wrap modulo 2^32: 4294967297 = 2^32 + 1 gives 1, and -4294967295 gives 1.
TEST(TextUtil, ReadsTheLeadingDecimalNumber) {
    const struct {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"42", 42},
        {"-7", -7},
        {"+5", 5},
        {" \t\r\n\v\f36 ", 36},
        {"8080/", 8080},
        {"12abc", 12},
        {"1 2", 1},
        {"- 1", 0},
        {"--1", 0},
        {"0x10", 0},
        {"abc", 0},
        {"", 0},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", -2147483647 - 1}, // wraps around in 32 bits
        {"4294967297", 1},
        {"-4294967295", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(textutil::DecimalValue(c.text), c.value);
    }
}

struct ReplaceCase {
    const char* text;
    const char* from;
    const char* to;
    const char* result;
    std::size_t count;
};

// The search resumes after the inserted text. So "aba" with a→aa gives "aabaa" rather than
// looping, and "aaa" with aa→a makes one replacement because the remaining "aa" starts before the
// resume point. An empty search text replaces nothing.
const ReplaceCase kReplaceCases[] = {
    {"a\\WOW6432Node\\b\\WOW6432Node\\", "\\WOW6432Node\\", "\\", "a\\b\\", 2},
    {"aaa", "aa", "a", "aa", 1},
    {"aba", "a", "aa", "aabaa", 2},
    {"abc", "", "x", "abc", 0},
    {"", "a", "b", "", 0},
    {"x\r\ny\r\n", "\r\n", "", "xy", 2},
};

TEST(TextUtil, ReplacesAll) {
    for (const ReplaceCase& c : kReplaceCases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        EXPECT_EQ(textutil::ReplaceAll(text, c.from, c.to), c.count);
        EXPECT_EQ(text, c.result);
    }
}

} // namespace
