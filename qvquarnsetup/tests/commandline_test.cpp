/*
 * Checks ParseCommandLine against a table of command lines. Each row names the SetupContext fields
 * the parse should set and the text it should leave in context.commandLine. A second test pins how
 * DefaultBaseUrl ends. A third checks that a /LOGLEVEL level name changes the logger's effective
 * level, with the override set before each case and reset after the last.
 */
#include "qvquarnsetup/commandline.h"

#include <string>

#include <gtest/gtest.h>

#include "qvaux/qvlogger.h"
#include "qvquarnsetup/setupcontext.h"

namespace {

// One table row: the input line, the expected value of each parsed field, and the remainder that
// should stay in context.commandLine once the recognised options are cut out.
struct CommandLineCase {
    const char* name;
    const char* commandLine;
    const char* baseUrl; // nullptr: the built-in default
    bool offline;
    bool justUpdateMsi;
    bool noRtf;
    bool repair;
    UninstallMode uninstall;
    const char* remainder;
};

constexpr auto kNone = UninstallMode::eUninstallNone;
constexpr auto kRequested = UninstallMode::eUninstallRequested;

const CommandLineCase kCases[] = {
    {"empty", "", nullptr, false, false, false, false, kNone, ""},
    {"offline in lower case", "/offline:1", nullptr, true, false, false, false, kNone, ""},
    {"flag values other than 1 are cut out but stay off",
     "/OFFLINE:yes /JUSTUPDATEMSI:01 /NORTF:true /REPAIR: /UNINSTALL:2", nullptr, false, false,
     false, false, kNone, ""},
    {"every flag", "/OFFLINE:1 /JUSTUPDATEMSI:1 /NORTF:1 /REPAIR:1 /UNINSTALL:1", nullptr, true,
     true, true, true, kRequested, ""},
    {"URL without final slash gets one", "/URL:http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x/",
     false, false, false, false, kNone, ""},
    {"URL with final slash stays", "/URL:http://h/p/", "http://h/p/", false, false, false, false,
     kNone, ""},
    {"URL followed by a blank is empty", "/URL: /OFFLINE:1", "", true, false, false, false, kNone,
     ""},
    {"quoted URL with blanks and a doubled quote", "/URL:\"http://h/a b\"\"c\"", "http://h/a b\"c/",
     false, false, false, false, kNone, ""},
    {"uninstall leaves the DATADIR property", "/UNINSTALL:1 DATADIR=\"/x y\"", nullptr, false,
     false, false, false, kRequested, " DATADIR=\"/x y\""},
    {"embedded option name", "X/OFFLINE:1", nullptr, true, false, false, false, kNone, "X"},
    {"unknown text is handed on", "FOO=1 /URL:http://h/ BAR=2", "http://h/", false, false, false,
     false, kNone, "FOO=1 BAR=2"},
};

// Each case parses into a fresh SetupContext, so any field the line does not set must still hold
// its default. SCOPED_TRACE names the failing row.
TEST(ParseCommandLineTest, OptionsAndRemainder) {
    for (const CommandLineCase& c : kCases) {
        SCOPED_TRACE(c.name);
        SetupContext context;
        ParseCommandLine(context, c.commandLine);
        // A null baseUrl in the row means the parse must leave the value that DefaultBaseUrl
        // gives.
        EXPECT_EQ(context.baseUrl,
                  c.baseUrl != nullptr ? std::string(c.baseUrl) : std::string(DefaultBaseUrl()));
        EXPECT_EQ(context.offline, c.offline);
        EXPECT_EQ(context.justUpdateMsi, c.justUpdateMsi);
        EXPECT_EQ(context.noRtf, c.noRtf);
        EXPECT_EQ(context.repair, c.repair);
        EXPECT_EQ(context.uninstallMode, c.uninstall);
        EXPECT_EQ(context.commandLine, c.remainder);
    }
}

TEST(ParseCommandLineTest, DefaultBaseUrlIsThePackageFolder) {
    const std::string url(DefaultBaseUrl());
    ASSERT_GE(url.size(), 30u);
    // "/downloads/quarn-setups/msi/" is 28 characters long, so finding its last occurrence at
    // size() - 28 means the URL ends in exactly that folder, trailing slash included.
    EXPECT_EQ(url.rfind("/downloads/quarn-setups/msi/"), url.size() - 28);
}

TEST(ParseCommandLineTest, LogLevelNameSetsTheOverride) {
    struct LevelCase {
        const char* commandLine;
        bool changesLevel;
    };
    // Both the option and the level name match case-insensitively. A number or an empty value
    // leaves the level unchanged. In every row the /LOGLEVEL option (and /OFFLINE) is consumed, so
    // nothing remains.
    const LevelCase cases[] = {
        {"/LOGLEVEL:debug1", true},
        {"/loglevel:DEBUG1 /OFFLINE:1", true},
        {"/LOGLEVEL:2", false}, // a number is no level name
        {"/LOGLEVEL:", false},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.commandLine);
        // Setting the override to info before each case makes the level read after parsing differ
        // only if this parse changed it, whatever an earlier case did.
        QvLogSetOverrideLevel(QVLOG_INFO);
        const int before = QvLogGetEffectiveLevel();
        SetupContext context;
        ParseCommandLine(context, c.commandLine);
        EXPECT_EQ(QvLogGetEffectiveLevel(), c.changesLevel ? QVLOG_DEBUG1 : before);
        EXPECT_TRUE(context.commandLine.empty());
    }
    // Leaves the override at QVLOG_UNKNOWN instead of the INFO set for the cases.
    QvLogSetOverrideLevel(QVLOG_UNKNOWN);
}

} // namespace
