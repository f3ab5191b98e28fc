/*
 * Tests text-level helpers that edit a profile held as one string. SetValue takes the old text, a
 * section, a key and a value, and returns new text in which only the matching line changes or one
 * line is added, in the text's own encoding. IsWritableEntry tells which names and values can be
 * stored without breaking the line format. TrimBlanks strips the blanks around a piece of text
 * while keeping line-end characters.
 */
#include "../common/profile_format.h"

#include <gtest/gtest.h>

#include <string>

#include "../common/utf16.h"

namespace {

using platform::profile::SetValue;

std::string Wide(std::string_view text) {
    // Produces UTF-16 little-endian bytes with their byte order mark, so the UTF-16 case can be
    // written with UTF-8 literals.
    return std::string(platform::kUtf16LeByteOrderMark) + platform::Utf8ToUtf16Le(text);
}

TEST(ProfileFormat, SetValueChangesOnlyTheTextItMust) {
    struct Case {
        const char* name;
        std::string before;
        const char* section;
        const char* key;
        const char* value;
        std::string after;
    };
    // Section and key match regardless of case but keep their stored spelling: for section "s" and
    // key "KEY", the line "  Key = 1 ;x" under "[S]" becomes "Key=3". A new key goes after the
    // section's last line and before the next section, ending in "\n" even where the text uses
    // lone CRs.
    const Case cases[] = {
        {"empty text", "", "S", "k", "v", "[S]\nk=v\n"},
        {"keeps the key's spelling and its neighbours", "[S]\n; c\n  Key = 1 ;x\nj=2\n", "s", "KEY",
         "3", "[S]\n; c\nKey=3\nj=2\n"},
        {"keys before any section are no section's", "k=1\n[S]\n", "S", "k", "2",
         "k=1\n[S]\nk=2\n"},
        {"lone CR line ends", "[S]\rk=1\r[T]\r", "S", "j", "2", "[S]\rk=1\rj=2\n[T]\r"},
        {"a section name in another case is the same section", "[Install]\nA=1\n", "INSTALL", "b",
         "2", "[Install]\nA=1\nb=2\n"},
        {"the next section ends the search", "[S]\na=1\n[T]\nk=1\n", "S", "k", "2",
         "[S]\na=1\nk=2\n[T]\nk=1\n"},
        {"UTF-16 text stays UTF-16", Wide("[S]\r\nk=1\r\n"), "S", "k", "\xE2\x82\xAC",
         Wide("[S]\r\nk=\xE2\x82\xAC\r\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SetValue(c.before, c.section, c.key, c.value), c.after);
    }
}

TEST(ProfileFormat, TellsWhatCanBeWritten) {
    struct Case {
        const char* name;
        std::string section;
        std::string key;
        std::string value;
        bool writable;
    };
    // Writable means the entry would read back unchanged: no line break or NUL anywhere, no "=" in
    // the key, and no key that would start a section or comment line.
    const Case cases[] = {
        {"plain", "S", "k", "v", true},
        {"empty value", "S", "k", "", true},
        {"brackets and semicolons inside", "S", "k[1];x", "[v];w", true},
        {"empty section", "", "k", "v", false},
        {"empty key", "S", "", "v", false},
        {"line break in the value", "S", "k", "v\n[T]", false},
        {"CR in the section", "S\r", "k", "v", false},
        {"NUL in the key", "S", std::string("k\0x", 3), "v", false},
        {"equals sign in the key", "S", "k=x", "v", false},
        {"key that reads as a section", "S", "[k]", "v", false},
        {"key that reads as a comment", "S", ";k", "v", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::profile::IsWritableEntry(c.section, c.key, c.value), c.writable);
    }
}

TEST(ProfileFormat, TrimsBlanksAsTheSystemDoes) {
    EXPECT_EQ(platform::profile::TrimBlanks(" \t\v\f\x1a x y \x1a"), "x y");
    EXPECT_EQ(platform::profile::TrimBlanks("\nx\r"), "\nx\r"); // line ends are no blanks
    EXPECT_EQ(platform::profile::TrimBlanks("  "), "");
}

} // namespace
