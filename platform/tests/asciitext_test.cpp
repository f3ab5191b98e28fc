/*
 * Checks the ASCII-only text helpers through tables of cases: case folding, case-blind equality,
 * prefix and ordering, and reading a leading decimal number, where every byte outside A-Z and a-z
 * must stay as it is.
 */
#include "platform/asciitext.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AsciiText, FoldsOnlyAsciiLetters) {
    struct Case {
        std::string text;
        std::string lower;
        std::string upper;
    };
    const Case cases[] = {
        {"MSIEXEC.exe", "msiexec.exe", "MSIEXEC.EXE"},
        {"@[`{", "@[`{", "@[`{"},                         // the neighbours of A-Z and a-z stay
        {"\xC3\xA4rger", "\xC3\xA4rger", "\xC3\xA4RGER"}, // UTF-8 bytes are kept, so is the length
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::AsciiLowercase(c.text), c.lower);
        EXPECT_EQ(platform::AsciiUppercase(c.text), c.upper);
    }
    EXPECT_EQ(platform::AsciiToUpper('z'), 'Z');
    EXPECT_EQ(platform::AsciiToUpper('{'), '{');
    // A byte above 0x7F comes back unchanged, since it is no ASCII letter.
    EXPECT_EQ(platform::AsciiToLower('\xC4'), '\xC4');
}

TEST(AsciiText, ComparesWithoutCase) {
    struct Case {
        std::string a;
        std::string b;
        bool equal;
        bool startsWith; // a starts with b
        bool less;       // a before b
    };
    // For "_x" against "ax", '_' is 0x5F and 'a' is 0x61, so folding to lower case puts "_x"
    // first; folding to upper case would compare with 'A' at 0x41 and put it last. The bytes 0xC4
    // and 0xE4 are not folded and decide the order as they are.
    const Case cases[] = {
        {"Software", "SOFTWARE", true, true, false},
        {"hex(2):41", "HEX", false, true, false},
        {"ab", "abc", false, false, true},
        {"B", "a", false, false, false},
        {"_x", "ax", false, false, true}, // folded to lower case, so "_" comes first
        {"a\xC4", "A\xE4", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        EXPECT_EQ(platform::AsciiEqualsNoCase(c.a, c.b), c.equal);
        EXPECT_EQ(platform::AsciiStartsWithNoCase(c.a, c.b), c.startsWith);
        EXPECT_EQ(platform::AsciiLessNoCase(c.a, c.b), c.less);
    }
}

TEST(AsciiText, ReadsTheLeadingDecimalNumber) {
    struct Case {
        std::string text;
        std::int32_t value;
    };
    // "4294967295" is 2^32 - 1 and reads as -1, and 2^32 reads as 0, so the digits are accumulated
    // modulo 2^32; a leading blank or a non-digit gives 0.
    const Case cases[] = {
        {"42", 42},
        {"-17x", -17},
        {"+8", 8},
        {"", 0},
        {"abc", 0},
        {" 5", 0}, // no white space before the number
        {"2147483647", 2147483647},
        {"4294967295", -1}, // wraps around in 32 bits
        {"4294967296", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::LeadingDecimal32(c.text), c.value);
    }
}

} // namespace
