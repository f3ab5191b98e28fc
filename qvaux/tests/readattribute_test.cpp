/*
 * Tests two readers of attribute strings, using a table of cases and one extra run that removes
 * attributes one after another. ReadAttribute is tried three ways on each case: on a string_view,
 * on a string without removing, and on a string with removing. The cases pin down how keys are
 * matched without regard to case, how a value ends, how quotes are read, and which blanks go away
 * with a removed attribute. HexToBytes is checked on how far it decodes before it stops.
 */
#include "qvaux/readattribute.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// One ReadAttribute case: the input text, the key looked for, the default returned when the key is
// absent, the expected value, and the text left after the attribute is removed.
struct AttributeCase {
    const char* name;
    std::string text;
    const char* key;
    const char* defaultValue;
    std::string value;
    std::string textAfterRemove;
};

// Removal takes the blanks before the attribute and keeps the blank after it. For example,
// "/OFFLINE:1 /URL:x DATADIR=…" loses " /URL:x", while "A=1   B=2" loses "   B=2". A doubled quote
// inside a quoted value reads as one quote, and an unclosed quote takes the rest of the text.
const AttributeCase kAttributeCases[] = {
    {"not found keeps the text", "/OFFLINE:1 /URL:x", "PLL=", "dflt", "dflt", "/OFFLINE:1 /URL:x"},
    {"empty text", "", "PLL=", "d", "d", ""},
    {"lower-case key in the text", "/url:abc /x:1", "/URL:", "", "abc", " /x:1"},
    {"key inside a longer name", "XPLL=1 PLL=2", "PLL=", "", "1", "X PLL=2"},
    {"middle attribute", "/OFFLINE:1 /URL:x DATADIR=C:\\Data", "/URL:", "", "x",
     "/OFFLINE:1 DATADIR=C:\\Data"},
    {"first attribute leaves the blank", "/OFFLINE:1 DATADIR=C:\\Data", "/OFFLINE:", "", "1",
     " DATADIR=C:\\Data"},
    {"last attribute", "A=1   B=2", "B=", "", "2", "A=1"},
    {"last attribute with empty value", "A=1 B=", "B=", "x", "", "A=1"},
    {"key followed by a blank", "A= B=1", "A=", "x", "", " B=1"},
    {"quoted value", "A=\"x y\" B=2", "A=", "", "x y", " B=2"},
    {"doubled quotes read as one", "A=\"say \"\"hi\"\" now\" B", "A=", "", "say \"hi\" now", " B"},
    {"empty quoted value", "A=\"\" B=1", "A=", "x", "", " B=1"},
    {"quote closed at the end without blank", "X=1 K=\"abc def\"", "K=", "", "abc def", "X=1"},
    {"unclosed quote takes the rest", "X=1 K=\"abc \"\"q\"\"  ", "K=", "", "abc \"q", "X=1"},
    {"value ending in a doubled quote is not closed", "K=\"a\"\"\" B=1", "K=", "", "a\"\" B=1", ""},
    {"empty key is found at the start", "a b", "", "d", "a", " b"},
    {"key longer than the text", "A=", "A=1 ", "d", "d", "A="},
    {"lone quote", "K=\"", "K=", "x", "", ""},
    {"only quotes", "K=\"\"\"\"", "K=", "x", "", ""},
    {"tag attribute before the tag end", "<sig v=\"1\" PLL=42 />", "pll=", "", "42",
     "<sig v=\"1\" />"},
    {"Latin-1 letters match regardless of case", "ärger=1 x=2", "ÄRGER=", "", "1", " x=2"},
    {"value keeps its case", "/DATADIR:C:\\Daten\\Ä", "/datadir:", "", "C:\\Daten\\Ä", ""},
    {"key right after a stray lead byte", "\xC3pll=5 x", "PLL=", "", "5", "\xC3 x"},
    {"key right after a cut three-byte sequence", "\xE2\x82/url:a", "/URL:", "", "a", "\xE2\x82"},
};

TEST(ReadAttribute, ReadsAndRemoves) {
    for (const AttributeCase& c : kAttributeCases) {
        SCOPED_TRACE(c.name);
        std::string text = c.text;
        EXPECT_EQ(ReadAttribute(std::string_view(text), c.key, c.defaultValue), c.value);
        EXPECT_EQ(ReadAttribute(text, c.key, c.defaultValue), c.value);
        // Reading without the remove flag must leave the text exactly as it was.
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(ReadAttribute(text, c.key, c.defaultValue, true), c.value);
        EXPECT_EQ(text, c.textAfterRemove);
    }
}

// Removing several attributes in turn from the same string shows that each removal works on what
// the earlier ones left. Once the attribute is gone, the default comes back.
TEST(ReadAttribute, RemovesOneAfterAnother) {
    std::string text = "/OFFLINE:1 /URL:x DATADIR=C:\\Data";
    EXPECT_EQ(ReadAttribute(text, "/URL:", "", true), "x");
    EXPECT_EQ(ReadAttribute(text, "/OFFLINE:", "", true), "1");
    EXPECT_EQ(text, " DATADIR=C:\\Data");
    EXPECT_EQ(ReadAttribute(text, "DATADIR=", "", true), "C:\\Data");
    EXPECT_EQ(text, "");
    EXPECT_EQ(ReadAttribute(text, "DATADIR=", "none", true), "none");
}

struct HexCase {
    const char* text;
    std::vector<std::uint8_t> bytes;
};

// Decoding takes two digits per byte and stops at the first pair that is not all hex, or at a lone
// final digit. So "abc" yields only 0xAB, and "0a 1b" stops at the blank.
const HexCase kHexCases[] = {
    {"", {}},
    {"0a1B", {0x0A, 0x1B}},
    {"ff00", {0xFF, 0x00}},
    {"abc", {0xAB}},
    {"1", {}},
    {"0AZZ12", {0x0A}},
    {"G0", {}},
    {"0a 1b", {0x0A}},
    {"0123456789abcdefABCDEF", {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF}},
};

TEST(HexToBytes, DecodesUpToTheFirstBadPair) {
    for (const HexCase& c : kHexCases) {
        SCOPED_TRACE(c.text);
        // The vector is prefilled with seven 0x55 bytes. Since the result must equal the expected
        // bytes exactly, HexToBytes must replace the old contents rather than append to them, and
        // the returned count must match the new size.
        std::vector<std::uint8_t> out(7, 0x55);
        EXPECT_EQ(HexToBytes(c.text, out), c.bytes.size());
        EXPECT_EQ(out, c.bytes);
    }
}

} // namespace
