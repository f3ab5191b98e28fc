/*
 * Tests the INI-style profile code: ProfileDocument::Parse and Lookup on raw bytes,
 * ReadProfileString and ReadProfileInt on files, and WriteProfileValue editing files in place.
 * Parse accepts UTF-8 with or without a byte-order mark, and UTF-16LE, which Wide builds from
 * UTF-8 here. Lookups match section and key names without regard to case, and the first match
 * wins. Writes change only the affected line and keep the file's encoding, line ends, mode and
 * links. They refuse values that would add structure, leave no extra file behind, and concurrent
 * writers keep every key.
 */
#include "platform/profile.h"

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// A UTF-8 text as a file saved as UTF-16LE holds it: the byte-order mark, then the code units.
std::string Wide(std::string_view text) {
    std::string bytes = "\xFF\xFE";
    const auto unit = [&bytes](char32_t value) {
        // Low byte first, as UTF-16LE stores each unit.
        bytes += static_cast<char>(value & 0xFF);
        bytes += static_cast<char>(value >> 8);
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // Input must be well-formed UTF-8, since continuation bytes are read by position. The lead
        // byte gives the length, and 0x7F >> length masks off its prefix: lead 0xC5 with
        // continuation 0x82 has length 2, 0xC5 & 0x1F = 0x05, then (0x05 << 6) | 0x02 = 0x142.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t value = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        i += length;
        // Above 0xFFFF the value becomes a surrogate pair: for 0x10400, 0x400 >> 10 = 1 gives
        // 0xD801 and 0x400 & 0x3FF = 0 gives 0xDC00.
        if (value >= 0x10000) {
            unit(0xD800 + ((value - 0x10000) >> 10));
            unit(0xDC00 + ((value - 0x10000) & 0x3FF));
        } else {
            unit(value);
        }
    }
    return bytes;
}

// One Parse-and-Lookup case: found says whether Lookup must succeed, and value is what it must
// then write.
struct LookupCase {
    const char* name;
    std::string text;
    const char* section;
    const char* key;
    bool found;
    std::string value;
};

TEST(ProfileDocument, FollowsTheSystemsLookupRules) {
    // Names match without case and with blanks trimmed, and one pair of matching quotes around a
    // value is removed. The first of duplicate keys or sections wins, so a later section of the
    // same name is never searched. A NUL hides only the rest of its own line. In the surrogate
    // case, substr(2) strips the mark Wide adds so pieces join behind one mark, and the odd last
    // byte is dropped.
    const LookupCase cases[] = {
        {"plain", "[S]\nk=v\n", "S", "k", true, "v"},
        {"names without case", "[Install]\nReleaseID=55\n", "iNSTALL", "releaseid", true, "55"},
        {"blanks around names and values", "  [ S ]  \n\t k \t=  v  w \t\n", "S", "k", true,
         "v  w"},
        {"blanks around the query", "[S]\nk=v\n", " S ", " k ", true, "v"},
        {"double quotes", "[S]\nk=\" x \"\n", "S", "k", true, " x "},
        {"single quotes", "[S]\nk='x'\n", "S", "k", true, "x"},
        {"unmatched quotes stay", "[S]\nk=\"x'\n", "S", "k", true, "\"x'"},
        {"a lone quote stays", "[S]\nk=\"\n", "S", "k", true, "\""},
        {"only one pair goes", "[S]\nk=\"\"x\"\"\n", "S", "k", true, "\"x\""},
        {"equals sign in the value", "[S]\nk=a=b\n", "S", "k", true, "a=b"},
        {"empty value", "[S]\nk=\n", "S", "k", true, ""},
        {"first key wins", "[S]\nk=1\nK=2\n", "S", "k", true, "1"},
        {"first section wins", "[S]\na=1\n[s]\nb=2\n", "S", "b", false, ""},
        {"first section found", "[S]\na=1\n[s]\nb=2\n", "s", "a", true, "1"},
        {"CR LF", "[S]\r\nk=v\r\nj=w\r\n", "S", "j", true, "w"},
        {"lone CR", "[S]\rk=v\rj=w", "S", "j", true, "w"},
        {"no final line break", "[S]\nk=v", "S", "k", true, "v"},
        {"keys before any section", "k=v\n[S]\n", "S", "k", false, ""},
        {"comment line", "[S]\n;k=v\n", "S", "k", false, ""},
        {"text after NUL is invisible", "[S]\nk=v\0junk\nj=w\n"s, "S", "k", true, "v"},
        {"line after NUL still read", "[S]\nk=v\0junk\nj=w\n"s, "S", "j", true, "w"},
        {"byte order mark", "\xEF\xBB\xBF[S]\nk=v\n", "S", "k", true, "v"},
        {"UTF-16LE", Wide("[S]\r\nk=v\r\n"), "s", "K", true, "v"},
        {"UTF-16LE beyond ASCII", Wide("[S]\r\nk=\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\r\n"), "S",
         "k", true, "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"UTF-16LE with a lone surrogate and an odd end",
         "\xFF\xFE" + Wide("[S]\nk=").substr(2) + "\x00\xD8"s + Wide("x\n").substr(2) + "\x41"s,
         "S", "k", true, "\xEF\xBF\xBDx"},
        {"a UTF-16LE mark without a text", "\xFF\xFE", "S", "k", false, ""},
        {"broken section line skipped", "[S]\n[broken\nk=v\n", "S", "k", true, "v"},
        {"garbage lines skipped", "[S]\nnot a key\n\x01\xFF\xFE\nk=v\n", "S", "k", true, "v"},
        {"line without name skipped", "[S]\n=v\nk=w\n", "S", "", false, ""},
        {"section name up to the last bracket", "[a]b]\nk=v\n", "a]b", "k", true, "v"},
        {"missing section", "[S]\nk=v\n", "T", "k", false, ""},
        {"missing key", "[S]\nk=v\n", "S", "x", false, ""},
        {"empty text", "", "S", "k", false, ""},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::ProfileDocument document = platform::ProfileDocument::Parse(c.text);
        // A failed Lookup must leave the output string as it was.
        std::string value = "untouched";
        EXPECT_EQ(document.Lookup(c.section, c.key, &value), c.found);
        EXPECT_EQ(value, c.found ? c.value : "untouched");
    }
}

TEST(ProfileDocument, ListsSectionNamesInOrder) {
    const auto document =
        platform::ProfileDocument::Parse("[One]\na=1\n garbage\n[ Two ]\r\n[one]\n");
    // Names come back in file order and trimmed, garbage lines are skipped, and names differing
    // only in case are both listed.
    EXPECT_EQ(document.SectionNames(), (std::vector<std::string>{"One", "Two", "one"}));
}

TEST(ProfileDocument, SurvivesGarbage) {
    // A fixed seed gives every run the same inputs; odd rounds draw from characters that matter to
    // the parser, even rounds from any byte, and only survival is checked.
    std::mt19937 random(20240305);
    const char alphabet[] = {'[', ']', '=', '\r', '\n', '\0', ' ', '"', ';', 'a', 'B', '\xFF'};
    for (int round = 0; round < 500; ++round) {
        std::string text(random() % 4096, '\0');
        for (char& c : text) {
            c = round % 2 ? alphabet[random() % sizeof(alphabet)] : static_cast<char>(random());
        }
        const auto document = platform::ProfileDocument::Parse(text);
        std::string value;
        (void)document.Lookup("a", "B", &value);
        (void)document.SectionNames();
    }
    // One huge line, and a huge number of tiny ones.
    const auto wide = platform::ProfileDocument::Parse("[S]\nk=" + std::string(4 << 20, 'x'));
    std::string value;
    EXPECT_TRUE(wide.Lookup("S", "k", &value));
    EXPECT_EQ(value.size(), 4u << 20);
    // Each of the 1 << 20 CRs is a line break, giving that many empty lines but still one section.
    const auto tall = platform::ProfileDocument::Parse("[S]" + std::string(1 << 20, '\r'));
    EXPECT_EQ(tall.SectionNames().size(), 1u);
}

TEST(ReadProfileString, ReadsTheFileOrGivesTheDefault) {
    testsupport::TempDir dir;
    testsupport::WriteFileOrFail(dir / "basis/history.ini",
                                 "[HOST]\r\nSETUP55=5.3.2024 14:03:07\r\n");
    struct Case {
        const char* name;
        std::string path;
        const char* section;
        const char* key;
        const char* defaultValue;
        const char* expected;
    };
    // Other spellings of the path and names still reach the file; a folder or a missing file,
    // section or key give the default, which loses trailing blanks but keeps leading ones.
    const Case cases[] = {
        {"present", dir / "basis/history.ini", "HOST", "SETUP55", "", "5.3.2024 14:03:07"},
        {"file name in another case", dir / "Basis/HISTORY.INI", "host", "setup55", "",
         "5.3.2024 14:03:07"},
        {"missing key", dir / "basis/history.ini", "HOST", "SETUP56", "none", "none"},
        {"missing section", dir / "basis/history.ini", "OTHER", "SETUP55", "none", "none"},
        {"missing file", dir / "basis/none.ini", "HOST", "SETUP55", "none", "none"},
        {"default loses trailing blanks", dir / "basis/none.ini", "HOST", "SETUP55", " d  \t",
         " d"},
        {"folder instead of a file", dir / "basis", "HOST", "SETUP55", "none", "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::ReadProfileString(c.section, c.key, c.defaultValue, c.path),
                  c.expected);
    }
}

TEST(ReadProfileString, DoesNotHangOnAFifo) {
    testsupport::TempDir dir;
    // A FIFO with no writer could block a plain open; both readers must return their default
    // instead.
    ASSERT_EQ(mkfifo((dir / "pipe.ini").c_str(), 0600), 0);
    EXPECT_EQ(platform::ReadProfileString("S", "k", "default", dir / "pipe.ini"), "default");
    EXPECT_EQ(platform::ReadProfileInt("S", "k", 7, dir / "pipe.ini"), 7);
}

TEST(ReadProfileInt, ReadsTheLeadingNumberLikeTheSystem) {
    struct Case {
        const char* value; // nullptr: the key is missing
        int expected;
    };
    // Quotes are stripped, then an optional sign and leading digits are read, with no hex.
    // 4294967297 is 2^32 + 1, so its low 32 bits give 1. -2147483647 - 1 spells the lowest int
    // without an out-of-range literal.
    const Case cases[] = {
        {"42", 42},
        {"-7", -7},
        {"+5", 5},
        {" 36 ", 36},
        {"\"12\"", 12},
        {"12abc", 12},
        {"1 2", 1},
        {"abc", 0},
        {"-", 0},
        {"--1", 0},
        {"0x10", 0},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"4294967297", 1}, // wraps around in 32 bits, as the system's conversion does
        {"", -99},         // an empty value counts as missing
        {nullptr, -99},
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(missing)");
        const std::string path = dir / "qv32gl.ini";
        // The same file is rewritten for each case; a null value leaves the section without the
        // key.
        testsupport::WriteFileOrFail(
            path, c.value ? "[INSTALL]\nDAYS=" + std::string(c.value) + "\n" : "[INSTALL]\n");
        EXPECT_EQ(platform::ReadProfileInt("INSTALL", "DAYS", -99, path), c.expected);
    }
    EXPECT_EQ(platform::ReadProfileInt("INSTALL", "DAYS", 60, dir / "missing.ini"), 60);
}

TEST(WriteProfileValue, EditsOnlyTheLineItMust) {
    struct Case {
        const char* name;
        std::optional<std::string> before; // nullopt: no file
        const char* section;
        const char* key;
        const char* value;
        std::string after;
    };
    // The edited line becomes name=value, keeping the file's spelling of the name but not its
    // blanks. New keys go after the section's last key, before blank lines, and a new section gets
    // a blank line in front. Line ends follow the file, and a missing final break is added.
    const Case cases[] = {
        {"new file", std::nullopt, "S", "k", "v", "[S]\nk=v\n"},
        {"replaces the value, keeps the rest and its line ends",
         "; note\r\n[S]\r\n k = old \r\nj=1\r\n[T]\r\nk=x\r\n", "s", "K", "new",
         "; note\r\n[S]\r\nk=new\r\nj=1\r\n[T]\r\nk=x\r\n"},
        {"adds a key after the last key of the section", "[S]\nk=1\n\n[T]\nx=2\n", "S", "j", "v",
         "[S]\nk=1\nj=v\n\n[T]\nx=2\n"},
        {"adds a key to an empty section", "[S]\n[T]\n", "S", "k", "v", "[S]\nk=v\n[T]\n"},
        {"adds a key after a header without line break", "[S]", "S", "k", "v", "[S]\nk=v\n"},
        {"adds a key after a last line without line break", "[S]\na=1", "S", "k", "v",
         "[S]\na=1\nk=v\n"},
        {"adds a section at the end", "[S]\nk=1", "T", "a", "v", "[S]\nk=1\n\n[T]\na=v\n"},
        {"adds a section with CR LF", "[S]\r\nk=1\r\n", "T", "a", "v",
         "[S]\r\nk=1\r\n\r\n[T]\r\na=v\r\n"},
        {"changes only the first section of a name", "[S]\na=1\n[S]\nk=1\n", "S", "k", "2",
         "[S]\na=1\nk=2\n[S]\nk=1\n"},
        {"keeps a byte order mark", "\xEF\xBB\xBF[S]\nk=1\n", "S", "k", "2",
         "\xEF\xBB\xBF[S]\nk=2\n"},
        {"keeps a UTF-16LE file UTF-16LE", Wide("[S]\r\nk=1\r\n"), "S", "k", "\xC3\xA4",
         Wide("[S]\r\nk=\xC3\xA4\r\n")},
        {"adds to a UTF-16LE file", Wide("[S]\r\nk=1\r\n"), "T", "j", "2",
         Wide("[S]\r\nk=1\r\n\r\n[T]\r\nj=2\r\n")},
        {"empty file", "", "S", "k", "v", "[S]\nk=v\n"},
        {"empty value", "[S]\nk=1\n", "S", "k", "", "[S]\nk=\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const std::string path = dir / "settings.ini";
        if (c.before) {
            testsupport::WriteFileOrFail(path, *c.before);
        }
        ASSERT_TRUE(platform::WriteProfileValue(c.section, c.key, c.value, path));
        EXPECT_EQ(testsupport::ReadFileOrFail(path), c.after);
        std::string value;
        // Each result must read back through Parse, so writer and reader agree.
        EXPECT_TRUE(platform::ProfileDocument::Parse(c.after).Lookup(c.section, c.key, &value));
        EXPECT_EQ(value, c.value);
        // Nothing is left beside the file.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
    }
}

TEST(WriteProfileValue, RefusesWhatWouldChangeTheFilesStructure) {
    struct Case {
        const char* name;
        std::string section;
        std::string key;
        std::string value;
    };
    // Each input could add a line, a section or a comment, or names nothing; the write is refused
    // and the file stays byte for byte the same.
    const Case cases[] = {
        {"line break in the value", "S", "k", "v\n[Evil]\nx=1"},
        {"CR in the value", "S", "k", "v\rx=1"},
        {"NUL in the value", "S", "k", "v\0x"s},
        {"line break in the key", "S", "k\nx", "v"},
        {"equals sign in the key", "S", "k=x", "v"},
        {"key that reads as a section", "S", "[k]", "v"},
        {"key that reads as a comment", "S", ";k", "v"},
        {"line break in the section", "S\n[T", "k", "v"},
        {"empty key", "S", "  ", "v"},
        {"empty section", "", "k", "v"},
    };
    testsupport::TempDir dir;
    const std::string path = dir / "settings.ini";
    const std::string before = "[S]\nk=1\n";
    testsupport::WriteFileOrFail(path, before);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(platform::WriteProfileValue(c.section, c.key, c.value, path));
        EXPECT_EQ(testsupport::ReadFileOrFail(path), before);
    }
}

TEST(WriteProfileValue, KeepsPermissionsAndWritesThroughALink) {
    testsupport::TempDir dir;
    const std::string real = dir / "real.ini";
    testsupport::WriteFileOrFail(real, "[S]\nk=1\n");
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    fs::create_symlink(real, dir / "link.ini");

    // Writing through the link must change the target, keep the link a link, and keep the target's
    // 0640 mode.
    ASSERT_TRUE(platform::WriteProfileValue("S", "k", "2", dir / "link.ini"));
    EXPECT_TRUE(fs::is_symlink(dir / "link.ini"));
    EXPECT_EQ(testsupport::ReadFileOrFail(real), "[S]\nk=2\n");
    struct stat info {};
    ASSERT_EQ(stat(real.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(WriteProfileValue, FindsTheFileInAnotherCase) {
    testsupport::TempDir dir;
    testsupport::WriteFileOrFail(dir / "basis/qv32gl.ini", "[INSTALL]\nReleaseID=55\n");
    // The path differs from the file only in case; the existing file is edited and no folder of
    // the given spelling is made.
    ASSERT_TRUE(
        platform::WriteProfileValue("INSTALL", "ReleaseID", "56", dir / "BASIS/QV32GL.INI"));
    EXPECT_EQ(testsupport::ReadFileOrFail(dir / "basis/qv32gl.ini"), "[INSTALL]\nReleaseID=56\n");
    EXPECT_FALSE(fs::exists(dir / "BASIS"));
}

TEST(WriteProfileValue, FailsWithoutItsFolder) {
    testsupport::TempDir dir;
    // The write fails and the missing folder is not created for it.
    EXPECT_FALSE(platform::WriteProfileValue("S", "k", "v", dir / "missing/settings.ini"));
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(WriteProfileValue, ConcurrentWritersLoseNothing) {
    testsupport::TempDir dir;
    const std::string path = dir / "settings.ini";
    constexpr int kThreads = 4;
    constexpr int kKeys = 10;
    std::vector<std::thread> threads;
    // Four threads each write ten keys into a section of their own in one file; every key read
    // back afterwards shows no write was lost.
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < kKeys; ++k) {
                EXPECT_TRUE(platform::WriteProfileValue("T" + std::to_string(t),
                                                        "k" + std::to_string(k),
                                                        std::to_string(t * 100 + k), path));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const auto document = platform::ProfileDocument::Parse(testsupport::ReadFileOrFail(path));
    for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kKeys; ++k) {
            std::string value;
            ASSERT_TRUE(document.Lookup("T" + std::to_string(t), "k" + std::to_string(k), &value));
            EXPECT_EQ(value, std::to_string(t * 100 + k));
        }
    }
}

} // namespace
