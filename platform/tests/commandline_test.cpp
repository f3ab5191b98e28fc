/*
 * Checks the command line helpers against one set of rules: SplitCommandLine breaks a line into
 * arguments, QuoteArgument and JoinCommandLine build a line that splits back into the same
 * arguments, QuoteValue quotes a value to embed after a name, and ArgumentEnd finds where the
 * argument at a position ends. A seeded random round trip backs the hand-picked tables.
 */
#include "platform/commandline.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using platform::ArgumentEnd;
using platform::JoinCommandLine;
using platform::QuoteArgument;
using platform::SplitCommandLine;
using Args = std::vector<std::string>;

TEST(CommandLine, SplitsByTheRuntimeRules) {
    struct Case {
        const char* line;
        Args expected;
    };
    // Only space and tab separate arguments. 2n backslashes before a quote give n backslashes and
    // the quote opens or closes quoting; 2n+1 give n backslashes and a literal quote; other
    // backslashes stay as written. In a\\\\"b c" the four backslashes become two and the quote
    // opens, giving a\\b c. Inside quotes "" gives one literal quote and quoting goes on, so a"b""
    // c d stays one argument; an unclosed quote runs to the end.
    const Case cases[] = {
        {"", {}},
        {" \t  ", {}},
        {"a b  c", {"a", "b", "c"}},
        {"  a\tb\t", {"a", "b"}},
        {"a\nb", {"a\nb"}},
        {R"("a b" c)", {"a b", "c"}},
        {"\"a\tb\"", {"a\tb"}},
        {R"("")", {""}},
        {R"(a "" b)", {"a", "", "b"}},
        {R"(a\"b)", {R"(a"b)"}},
        {R"(a\\\"b)", {R"(a\"b)"}},
        {R"(a\\\\"b c")", {R"(a\\b c)"}},
        {R"(a\\\b d"e f"g h)", {R"(a\\\b)", "de fg", "h"}},
        {R"("ab\"c" "\\" d)", {R"(ab"c)", R"(\)", "d"}},
        {R"(a\\ b\)", {R"(a\\)", R"(b\)"}},
        {R"("a\\")", {R"(a\)"}},
        {R"("a\\\\" b)", {R"(a\\)", "b"}},
        {R"("C:\Program Files\x\" y)", {R"(C:\Program Files\x" y)"}},
        {R"("a""b")", {R"(a"b)"}},
        {R"("a""")", {R"(a")"}},
        {R"(a"b"" c d)", {R"(ab" c d)"}},
        {R"(""")", {R"(")"}},
        {R"("open ended)", {"open ended"}},
        {R"(/i "C:\a b\quarn.msi" TAVINEINFO="" X=1)",
         {"/i", R"(C:\a b\quarn.msi)", "TAVINEINFO=", "X=1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(SplitCommandLine(c.line), c.expected);
    }
}

TEST(CommandLine, QuotesOnlyWhereNeeded) {
    struct Case {
        const char* argument;
        const char* expected;
    };
    // Quotes are added only for an empty argument or one holding a blank or a quote, and
    // backslashes are doubled only where they end up before a quote: a\"b becomes "a\\\"b", the
    // backslash doubled and a third escaping the quote.
    const Case cases[] = {
        {"abc", "abc"},
        {"", R"("")"},
        {"a b", R"("a b")"},
        {"a\tb", "\"a\tb\""},
        {R"(a\b)", R"(a\b)"},
        {R"(a\)", R"(a\)"},
        {R"(a"b)", R"("a\"b")"},
        {R"(a\"b)", R"("a\\\"b")"},
        {R"(a b\)", R"("a b\\")"},
        {R"(C:\Program Files\)", R"("C:\Program Files\\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(QuoteArgument(c.argument), c.expected);
    }
    // Arguments are joined with one space each; an empty list gives an empty line.
    EXPECT_EQ(JoinCommandLine({"/i", "a b", ""}), R"(/i "a b" "")");
    EXPECT_EQ(JoinCommandLine({}), "");
}

TEST(CommandLine, JoinThenSplitGivesTheArgumentsBack) {
    // Quotes, backslashes and blanks are what the rules are about, so they are drawn often.
    const char alphabet[] = {'a',  'b',  '\\', '\\', '"', '"',    ' ',
                             '\t', '\n', '=',  '/',  ':', '\xe9', '\x01'};
    // The fixed seed draws the same 5000 argument lists on every run, so a failure can be
    // repeated.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> count(0, 5);
    std::uniform_int_distribution<int> length(0, 10);
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(alphabet) - 1);
    for (int round = 0; round < 5000; ++round) {
        Args arguments(static_cast<std::size_t>(count(random)));
        for (std::string& argument : arguments) {
            const int n = length(random);
            for (int i = 0; i < n; ++i) {
                argument += alphabet[pick(random)];
            }
        }
        const std::string line = JoinCommandLine(arguments);
        SCOPED_TRACE(line);
        // ASSERT stops at the first line that splits wrongly, with that line in the trace.
        ASSERT_EQ(SplitCommandLine(line), arguments);
    }
}

TEST(CommandLine, QuotesTheValueOfAnOptionOrPropertyAfterItsName) {
    struct Case {
        const char* argument;
        const char* expected;
    };
    // For /NAME: and NAME= arguments only the value is quoted, and a quote in it is doubled
    // instead of escaped, so /K:a"b gives /K:"a""b". An argument whose name part is empty or holds
    // a blank, or that starts with a quote, is quoted as a whole.
    const Case cases[] = {
        {"/URL:a b", R"(/URL:"a b")"},
        {"DATADIR=/x y", R"(DATADIR="/x y")"},
        {"/KEY:a\tb", "/KEY:\"a\tb\""},
        {R"(/key:"a b")", R"(/key:"""a b""")"},
        {R"(/K:a"b)", R"(/K:"a""b")"},
        {R"(/K:a\"b)", R"(/K:"a\\""b")"},
        {R"(/K:a b\)", R"(/K:"a b\\")"},
        {R"(P=a=b c)", R"(P="a=b c")"},
        {"/URL:http://h/x?a=b c", R"(/URL:"http://h/x?a=b c")"},
        // Values that need no quotes, and arguments that are no option or property, as before.
        {"/URL:http://h/x", "/URL:http://h/x"},
        {"/KEY:", "/KEY:"},
        {"DATADIR=", "DATADIR="},
        {R"("/KEY:a b")", R"("\"/KEY:a b\"")"},
        {"/tmp/a b", R"("/tmp/a b")"},
        {"/a b:c", R"("/a b:c")"},
        {"/:a b", R"("/:a b")"},
        {"=a b", R"("=a b")"},
        {"A B=c d", R"("A B=c d")"},
        {R"(C:\Program Files\x)", R"("C:\Program Files\x")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(QuoteArgument(c.argument), c.expected);
        EXPECT_EQ(SplitCommandLine(QuoteArgument(c.argument)), Args{c.argument});
    }
}

TEST(CommandLine, QuotedValuesComeBackWhateverTheyHold) {
    struct Case {
        const char* value;
        const char* quoted;
    };
    // Every value shown is quoted, even with no blank, and inner quotes are doubled; a trailing
    // backslash is doubled so the closing quote stays a quote.
    const Case cases[] = {
        {"", R"("")"},
        {"BrandingBlz:1*PID:2", R"("BrandingBlz:1*PID:2")"},
        {R"(C:\Program Files\Quarn\QuarnSetup.exe)", R"("C:\Program Files\Quarn\QuarnSetup.exe")"},
        // A trailing backslash would otherwise swallow the closing quote.
        {R"(abc\)", R"("abc\\")"},
        {R"(abc\\)", R"("abc\\\\")"},
        // A quote in a folder name would otherwise end the value and start a property of its own.
        {R"(/opt/a" QVHUNINSTALL=1 "b/QuarnSetup)", R"("/opt/a"" QVHUNINSTALL=1 ""b/QuarnSetup")"},
        {R"(a\"b)", R"("a\\""b")"},
        {"a b\tc", "\"a b\tc\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(platform::QuoteValue(c.value), c.quoted);
        // The value sits between "X=" and " next", so the split proves nothing in it ends the
        // argument early or joins it to the next one.
        EXPECT_EQ(SplitCommandLine("X=" + platform::QuoteValue(c.value) + " next"),
                  (Args{std::string("X=") + c.value, "next"}));
    }
}

TEST(CommandLine, ArgumentEndFollowsTheQuotes) {
    struct Case {
        const char* line;
        std::size_t position;
        std::size_t end;
    };
    // The quote state at the position counts from the start of the line: in "/KEY:a b" c, position
    // 6 lies inside quotes opened at 0, so the end is 10, just past the closing quote. A position
    // on a blank or past the end comes back unchanged, and an unclosed quote runs to the line's
    // end.
    const Case cases[] = {
        {"/KEY:abc /X:1", 5, 8},
        {"/KEY:abc /X:1", 0, 8},
        {"/KEY:abc /X:1", 8, 8},
        {"/KEY:abc /X:1", 9, 13},
        {R"(/KEY:"a b" c)", 5, 10},
        {R"("/KEY:a b" c)", 6, 10},
        {R"(x "/KEY:a b)", 8, 11},
        {R"(/KEY:a\" b)", 5, 8},
        {R"(/KEY:"a\" b" c)", 5, 12},
        {R"(/KEY:"a"" b" c)", 5, 12},
        {"a  b", 2, 2},
        {"a", 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " @" + std::to_string(c.position));
        EXPECT_EQ(ArgumentEnd(c.line, c.position), c.end);
    }
}

} // namespace
