// The branding marker end to end: quarn-brand writes it into a real program, the setup's reader
// finds it there, and texts that would break the installer's command line never get through.
#include <string>

#include <gtest/gtest.h>

#include "qvquarnsetup/brandinginformation.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::ReadFileOrFail;
using testsupport::RunShellCommand;
using testsupport::ShellQuote;
using testsupport::TempDir;
using testsupport::WriteFileOrFail;

int Brand(const std::string& arguments) {
    // Runs the built quarn-brand with its output discarded and returns the shell's exit status,
    // which carries the tool's exit code.
    return RunShellCommand(ShellQuote(QUARN_BRAND_PROGRAM) + " " + arguments + " >/dev/null 2>&1");
}

// A copy of a real built program (the brand tool itself), so the marker lands in an ELF file.
std::string CopyOfProgram(const TempDir& dir) {
    // The copy lives in the test's temporary folder, so branding it never touches the tool under
    // test.
    const std::string copy = dir / "QuarnSetup";
    EXPECT_EQ(RunShellCommand("cp " + ShellQuote(QUARN_BRAND_PROGRAM) + " " + ShellQuote(copy)), 0);
    return copy;
}

TEST(QuarnBrandTest, BrandedProgramCarriesTheTextAndStillRuns) {
    TempDir dir;
    const std::string program = CopyOfProgram(dir);
    // A freshly built program carries no branding, so the reader returns an empty text before the
    // first run.
    EXPECT_EQ(ReadBrandingInformation(program), "");
    ASSERT_EQ(Brand(ShellQuote(program) + " --blz 37040044 --pid 12"), 0);
    EXPECT_EQ(ReadBrandingInformation(program), "BrandingBlz:37040044*PID:12");
    // Branding again replaces the marker instead of piling one on the other.
    const std::size_t once = ReadFileOrFail(program).size();
    ASSERT_EQ(Brand(ShellQuote(program) + " --pid 7 --blz 10000000"), 0);
    EXPECT_EQ(ReadBrandingInformation(program), "BrandingBlz:10000000*PID:7");
    // Both codes have eight digits and PID 12 becomes 7, so the file is one byte shorter only if
    // the old block was replaced rather than a second one appended.
    EXPECT_EQ(ReadFileOrFail(program).size(), once - 1);
    // The program is still a program: its mode survived and it runs.
    EXPECT_EQ(RunShellCommand(ShellQuote(program) + " --help >/dev/null 2>&1"), 0);
}

TEST(QuarnBrandTest, RefusesTextsThatAreNotDigits) {
    TempDir dir;
    const std::string program = CopyOfProgram(dir);
    const std::string before = ReadFileOrFail(program);
    // Each case must exit 2: a quote, a line break, an empty code, a missing --pid (which falls to
    // the usage) and a 33-digit code, one over the limit.
    const char* refused[] = {"--blz '1\"2' --pid 1", "--blz 1 --pid '2\n3'", "--blz '' --pid 1",
                             "--blz 1", "--blz 123456789012345678901234567890123 --pid 1"};
    for (const char* arguments : refused) {
        SCOPED_TRACE(arguments);
        EXPECT_EQ(Brand(ShellQuote(program) + " " + arguments), 2);
    }
    // Refused runs must leave the program byte for byte as it was.
    EXPECT_EQ(ReadFileOrFail(program), before);
}

TEST(BrandingInformationTest, ReaderRules) {
    const std::string start = Branding::StartMarker();
    const std::string end(Branding::kEndMarker);
    // 200 bytes of padding make every tail long enough except the last case's, which is expected
    // to find nothing for its length alone.
    const std::string padding(200, 'x');
    struct Case {
        const char* name;
        std::string tail;
        const char* expected;
    };
    const Case cases[] = {
        {"plain", padding + start + "BrandingBlz:1*PID:2" + end, "BrandingBlz:1*PID:2"},
        {"last start marker wins", padding + start + "old" + end + start + "new" + end, "new"},
        {"first end marker after the start", padding + start + "a" + end + "b" + end, "a"},
        {"no end marker", padding + start + "BrandingBlz:1", ""},
        {"no start marker", padding + "BrandingBlz:1" + end, ""},
        {"empty text", padding + start + end, ""},
        {"fewer than 101 bytes", start + "a" + end, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Branding::FindInTail(c.tail), c.expected);
    }
}

TEST(BrandingInformationTest, UnsafeTextIsNeverHandedOn) {
    TempDir dir;
    const std::string padding(200, 'x');
    // The blocks are built with MakeBlock, bypassing the tool's digit check, so the reader itself
    // must refuse a quote, a line feed, a carriage return and a control character; a missing file
    // also reads as empty.
    const char* unsafe[] = {"a\"b", "a\nb", "a\rb", "a\x01"};
    for (const char* text : unsafe) {
        SCOPED_TRACE(text);
        WriteFileOrFail(dir / "program", padding + Branding::MakeBlock(text));
        EXPECT_EQ(ReadBrandingInformation(dir / "program"), "");
    }
    EXPECT_EQ(ReadBrandingInformation(dir / "missing"), "");
}

TEST(BrandingInformationTest, OnlyTheLastBytesAreSearched) {
    TempDir dir;
    const std::string block = Branding::MakeBlock("BrandingBlz:1*PID:2");
    // The block ends 8000 bytes before the end of one file and 8192 bytes before the end of the
    // other; only the first is expected inside the searched tail.
    WriteFileOrFail(dir / "near", std::string(500, 'x') + block + std::string(8000, 'y'));
    WriteFileOrFail(dir / "far", std::string(500, 'x') + block + std::string(8192, 'y'));
    EXPECT_EQ(ReadBrandingInformation(dir / "near"), "BrandingBlz:1*PID:2");
    EXPECT_EQ(ReadBrandingInformation(dir / "far"), "");
}

} // namespace
