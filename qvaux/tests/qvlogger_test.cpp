/*
 * Checks the logger's level names, its threshold, and the caching of its registry settings. It
 * also covers line formatting, /KEY: masking, the default level taken from the installation
 * history, the assertion box, ErrBox tracing, diagnostics routing, log paths and realtime echo.
 * LoggerTest resets the logger's global state and points LogFilePath at a sandbox folder before it
 * installs a line capture. Tests then steer the clock through FreezeClock and ticks_, and call
 * QvLogResetForTesting whenever cached settings must be read again. TearDown removes the capture
 * before the final reset, then clears the clock override and the message-box hook, so later tests
 * see neither.
 */
#include "qvaux/qvlogger.h"

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/commandline.h"
#include "platform/diagnostics.h"
#include "platform/file.h"
#include "platform/posix/registryhive.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "platform/ui.h"
#include "qvaux/kolvlibsystemos_identification.h"
#include "qvaux/readattribute.h"
#include "testsupport/files.h"
#include "testsupport/localclock.h"
#include "testsupport/logcapture.h"
#include "testsupport/registryvalues.h"
#include "testsupport/testsupport.h"

namespace {

namespace reg = platform::registry;

constexpr const char* kRootKey = "SOFTWARE\\Velmora\\QuarnV4";
// The registry key read first for LoggingLevel and LogFilePath, and the only key shown for
// LogRealtime. kRootKey is the fallback for LoggingLevel and LogFilePath, and it also holds Daten
// and EnableAssertRelease.
constexpr const char* kLoggingKey = "SOFTWARE\\Velmora\\QuarnV4\\Settings\\Logging";
constexpr reg::RootKey kMachine = reg::RootKey::LocalMachine;

using testsupport::DeleteValue;
using testsupport::LocalClock;
using testsupport::PutDword;
using testsupport::PutString;

// A fresh logger in a sandbox, with its log folder in the sandbox; restores every seam.
class LoggerTest : public ::testing::Test {
protected:
    // The folder exists and is registered before the capture is installed, so anything the logger
    // writes to files lands in the sandbox.
    void SetUp() override {
        QvLogResetForTesting();
        logFolder_ = sandbox_ / "logs";
        testsupport::MakeDirectories(logFolder_);
        PutString(kMachine, kLoggingKey, "LogFilePath", logFolder_);
        log_.emplace();
    }
    void TearDown() override {
        // Both lambdas from FreezeClock capture this. Clearing the clock override here keeps them
        // from outliving the fixture.
        log_.reset();
        QvLogResetForTesting();
        platform::ClearClockOverride();
        platform::SetMessageBoxHook({});
    }

    // Moves the tick count and the time of day only when the test says so.
    void FreezeClock(platform::SystemTime now) {
        // Each call to the override reads ticks_ and now_ afresh. A test therefore moves time only
        // by changing them. In these tests ticks_ counts milliseconds, so 10000 is 10 s.
        now_.store(now.time_since_epoch().count());
        platform::SetClockOverride(
            [this] { return ticks_.load(); },
            [this] { return platform::SystemTime(platform::SystemTime::duration(now_.load())); });
    }

    testsupport::Sandbox sandbox_;
    std::string logFolder_;
    // Installed once the logger is reset, removed before it is reset again.
    std::optional<testsupport::LogCapture> log_;
    // Starts well above zero, so stepping it back by one, as the stale-clock check does, stays
    // positive. It is atomic because the realtime test logs from a second thread.
    std::atomic<std::uint64_t> ticks_{1000000};
    std::atomic<platform::SystemTime::rep> now_{0};
};

// Levels 0 to 5 have names, and anything else maps to 6. Matching ignores case but needs the whole
// string. Leading or trailing spaces, a prefix such as "DEBUG", a longer word such as "ERRORS" and
// plain digits all give 6.
TEST(QvLogLevelNames, NamesAreComparedWithoutCaseAndNumbersAreUnknown) {
    const struct {
        const char* name;
        int level;
    } cases[] = {
        {"DEBUG1", 0}, {"debug1", 0},   {"Debug2", 1},  {"info", 2},  {"WARNING", 3},
        {"error", 4},  {"disabled", 5}, {"UNKNOWN", 6}, {"2", 6},     {"Trace", 6},
        {"", 6},       {"DEBUG1 ", 6},  {" INFO", 6},   {"DEBUG", 6}, {"ERRORS", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QvLogLevelFromName(c.name), c.level);
    }
    // Indexes outside 0..5, as the checks with 7 and -1 show, give "UNKNOWN".
    EXPECT_STREQ(QvLogLevelName(0), "DEBUG1");
    EXPECT_STREQ(QvLogLevelName(4), "ERROR");
    EXPECT_STREQ(QvLogLevelName(5), "DISABLED");
    EXPECT_STREQ(QvLogLevelName(7), "UNKNOWN");
    EXPECT_STREQ(QvLogLevelName(-1), "UNKNOWN");
}

// One threshold scenario. The optional values are written to the registry only when present.
// override goes to QvLogSetOverrideLevel, and configured and effective are the expected results.
struct ThresholdCase {
    const char* label;
    std::optional<std::string> loggingKeyValue; // "LoggingLevel" under the logging key
    std::optional<std::string> rootKeyValue;    // "LoggingLevel" under the root key
    int override;
    int configured;
    // In every row, effective is the lower of configured and override, and an override of
    // QVLOG_UNKNOWN leaves configured alone. Example: configured DISABLED (5) with override INFO
    // (2) gives 2, and configured INFO (2) with override ERROR (4) stays 2.
    int effective;
};

// Without a data directory the installation-history default is WARNING.
const ThresholdCase kThresholdCases[] = {
    {"nothing set", std::nullopt, std::nullopt, QVLOG_UNKNOWN, 3, 3},
    {"debug1", "debug1", std::nullopt, QVLOG_UNKNOWN, 0, 0},
    {"DEBUG2", "DEBUG2", std::nullopt, QVLOG_UNKNOWN, 1, 1},
    {"Info", "Info", std::nullopt, QVLOG_UNKNOWN, 2, 2},
    {"ERROR", "ERROR", std::nullopt, QVLOG_UNKNOWN, 4, 4},
    {"DISABLED", "DISABLED", std::nullopt, QVLOG_UNKNOWN, 5, 5},
    {"UNKNOWN is no level", "UNKNOWN", std::nullopt, QVLOG_UNKNOWN, 3, 3},
    {"a number is no level", "2", std::nullopt, QVLOG_UNKNOWN, 3, 3},
    {"Trace is no level", "Trace", std::nullopt, QVLOG_UNKNOWN, 3, 3},
    {"empty", "", std::nullopt, QVLOG_UNKNOWN, 3, 3},
    {"root key only", std::nullopt, "ERROR", QVLOG_UNKNOWN, 4, 4},
    {"logging key first", "INFO", "ERROR", QVLOG_UNKNOWN, 2, 2},
    // An empty value under the logging key exists, so the root key is not asked.
    {"empty logging key value hides the root", "", "ERROR", QVLOG_UNKNOWN, 3, 3},
    {"override INFO, DISABLED", "DISABLED", std::nullopt, QVLOG_INFO, 5, 2},
    {"override INFO, DEBUG1", "DEBUG1", std::nullopt, QVLOG_INFO, 0, 0},
    {"override is never less detailed", "INFO", std::nullopt, QVLOG_ERROR, 2, 2},
    {"override DEBUG1, WARNING", std::nullopt, std::nullopt, QVLOG_DEBUG1, 3, 0},
    {"override DISABLED is more than ERROR", "ERROR", std::nullopt, QVLOG_DISABLED, 4, 4},
    {"override UNKNOWN: configured alone", "DISABLED", std::nullopt, QVLOG_UNKNOWN, 5, 5},
};

// For each case, the logger is reset, both LoggingLevel values are deleted, and the case's values
// and override are applied. Every level from -1 to 7 is then logged once.
TEST_F(LoggerTest, ThresholdOverrideAndFilter) {
    for (const ThresholdCase& c : kThresholdCases) {
        SCOPED_TRACE(c.label);
        QvLogResetForTesting();
        DeleteValue(kMachine, kLoggingKey, "LoggingLevel");
        DeleteValue(kMachine, kRootKey, "LoggingLevel");
        if (c.loggingKeyValue) {
            PutString(kMachine, kLoggingKey, "LoggingLevel", *c.loggingKeyValue);
        }
        if (c.rootKeyValue) {
            PutString(kMachine, kRootKey, "LoggingLevel", *c.rootKeyValue);
        }
        QvLogSetOverrideLevel(c.override);
        // Called only to clear anything logged by the reset and the settings read. Each per-level
        // count below then covers exactly one QvLog call.
        log_->Take();
        EXPECT_EQ(QvLogGetConfiguredLevel(), c.configured);
        EXPECT_EQ(QvLogGetEffectiveLevel(), c.effective);
        for (int level = -1; level <= 7; ++level) {
            SCOPED_TRACE(level);
            // A line is written only for levels from the effective level up to ERROR. DISABLED
            // writes nothing, and levels below 0 or above ERROR never write. Example: effective
            // INFO (2) writes levels 2, 3 and 4.
            const bool written =
                c.effective <= QVLOG_ERROR && level >= c.effective && level <= QVLOG_ERROR;
            EXPECT_EQ(QvLogIsEnabled(level), written);
            QvLog(level, "qvlogger_test", 1, "Threshold", "x");
            EXPECT_EQ(log_->Take("[Threshold,s]").size(), written ? 1u : 0u);
        }
    }
}

// There is no reset between steps, so each step starts from the override left by the one before.
// Empty or unknown names, including "UNKNOWN", leave the previous override in force. Until
// "warning" arrives, the configured ERROR (4) stays effective.
TEST_F(LoggerTest, OverrideByNameIgnoresEmptyAndUnknownNames) {
    PutString(kMachine, kLoggingKey, "LoggingLevel", "ERROR");
    const struct {
        const char* name;
        int effective;
    } steps[] = {{"", 4}, {"verbose", 4}, {"2", 4},      {"warning", 3},
                 {"", 3}, {"Debug1", 0},  {"UNKNOWN", 0}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        QvLogSetOverrideLevelByName(step.name);
        EXPECT_EQ(QvLogGetEffectiveLevel(), step.effective);
    }
}

// Settings are cached against the tick count of the last read. A read happens again only once more
// than 10000 ticks have passed, or when the count has gone back.
TEST_F(LoggerTest, SettingsAreReadAgainAfterTenSeconds) {
    FreezeClock(platform::GetSystemTimeNow());
    PutString(kMachine, kLoggingKey, "LoggingLevel", "ERROR");
    // Yields eNone on the first read, as the next check shows.
    PutString(kMachine, kLoggingKey, "LogRealtime", "nothing");
    EXPECT_EQ(QvLogGetConfiguredLevel(), 4);
    EXPECT_EQ(QvLogGetRealtimeMode(), QvLogRealtimeMode::eNone);

    PutString(kMachine, kLoggingKey, "LoggingLevel", "DEBUG1");
    // Matched without case: "YES" here and "yes" later both select the debugger echo.
    PutString(kMachine, kLoggingKey, "LogRealtime", "YES");
    ticks_ += 5000;
    EXPECT_EQ(QvLogGetConfiguredLevel(), 4);
    ticks_ += 5000; // exactly 10 s: still cached
    EXPECT_EQ(QvLogGetConfiguredLevel(), 4);
    EXPECT_EQ(QvLogGetRealtimeMode(), QvLogRealtimeMode::eNone);
    ticks_ += 1;
    EXPECT_EQ(QvLogGetConfiguredLevel(), 0);
    EXPECT_EQ(QvLogGetRealtimeMode(), QvLogRealtimeMode::eDebugger);

    // Removed or unrecognised values leave the last setting in force.
    DeleteValue(kMachine, kLoggingKey, "LoggingLevel");
    PutString(kMachine, kLoggingKey, "LogRealtime", "no");
    ticks_ += 10001;
    EXPECT_EQ(QvLogGetConfiguredLevel(), 0);
    EXPECT_EQ(QvLogGetRealtimeMode(), QvLogRealtimeMode::eDebugger);
    PutString(kMachine, kLoggingKey, "LoggingLevel", "Trace");
    PutString(kMachine, kLoggingKey, "LogRealtime", "File");
    ticks_ += 10001;
    EXPECT_EQ(QvLogGetConfiguredLevel(), 0);
    EXPECT_EQ(QvLogGetRealtimeMode(), QvLogRealtimeMode::eFile);

    // A clock that went back counts as stale.
    PutString(kMachine, kLoggingKey, "LoggingLevel", "INFO");
    // The new tick count is one below that of the last read, so the cache is treated as stale and
    // INFO is read.
    ticks_ -= 1;
    EXPECT_EQ(QvLogGetConfiguredLevel(), 2);
}

TEST_F(LoggerTest, LineFormat) {
    // The line is "HH:MM:SS.mmm [thread] [LEVEL] [source] [line] [function,s] - message\r\n". The
    // source keeps only its last two path parts, split at either separator, with the original
    // separators. Example: "C:\src\qvaux\qvlogger.cpp" becomes "qvaux\qvlogger.cpp". A source with
    // at most one separator, including "\c.cpp", is shown whole.
    FreezeClock(LocalClock(2024, 3, 5, 9, 5, 3, 7));
    const std::string thread = std::to_string(platform::CurrentThreadId());
    const struct {
        const char* source;
        const char* shown;
    } sources[] = {
        {"qvlogger", "qvlogger"},    {"dir\\file.cpp", "dir\\file.cpp"},
        {"a\\b\\c.cpp", "b\\c.cpp"}, {"C:\\src\\qvaux\\qvlogger.cpp", "qvaux\\qvlogger.cpp"},
        {"a/b/c.cpp", "b/c.cpp"},    {"a\\b/c.cpp", "b/c.cpp"},
        {"\\c.cpp", "\\c.cpp"},      {"", ""},
    };
    for (const auto& s : sources) {
        SCOPED_TRACE(s.source);
        const std::string line =
            QvLogFormatLine("Logging stopped.", QVLOG_DEBUG2, s.source, 63, "QvLogger::~QvLogger");
        EXPECT_EQ(line, "09:05:03.007 [" + thread + "] [DEBUG2] [" + s.shown +
                            "] [63] [QvLogger::~QvLogger,s] - Logging stopped.\r\n");
    }
    // The message is taken literally; the time prefix is 13 characters wide.
    const std::string line = QvLogFormatLine("100% %s %d\n", QVLOG_ERROR, "x", -5, "ErrBox");
    EXPECT_EQ(line.substr(0, 13), "09:05:03.007 ");
    EXPECT_EQ(line.substr(13), "[" + thread + "] [ERROR] [x] [-5] [ErrBox,s] - 100% %s %d\n\r\n");

    // Level 9 prints as UNKNOWN, and an empty function name still gets ",s". The milliseconds show
    // as 999, with no carry into the next second.
    FreezeClock(LocalClock(2024, 12, 31, 23, 59, 59, 999));
    EXPECT_EQ(QvLogFormatLine("", 9, "s", 0, ""),
              "23:59:59.999 [" + thread + "] [UNKNOWN] [s] [0] [,s] - \r\n");
}

// The override is INFO, so the DEBUG2 call writes nothing and exactly two lines remain. QVLOG
// takes the function name from where it is written, here the test body gtest generates. QVLOG_FN
// uses the name it is given.
TEST_F(LoggerTest, WrittenLinesCarryCallerAndLevel) {
    QvLogSetOverrideLevel(QVLOG_INFO);
    QVLOG(QVLOG_INFO, "qvlogger_test", std::string("through the macro"));
    QVLOG_FN(QVLOG_WARNING, "maincontroller", "MainController::SetState", "fixed name");
    QVLOG(QVLOG_DEBUG2, "qvlogger_test", std::string("suppressed"));
    const std::vector<std::string> lines = log_->Take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("] [INFO] [qvlogger_test] ["), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("LoggerTest_WrittenLinesCarryCallerAndLevel_Test::TestBody,s] - "
                            "through the macro\r\n"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("] [WARNING] [maincontroller] ["), std::string::npos);
    EXPECT_NE(lines[1].find("] [MainController::SetState,s] - fixed name\r\n"), std::string::npos);
}

TEST_F(LoggerTest, NothingIsWrittenAfterTheCleanup) {
    QvLogSetOverrideLevel(QVLOG_DEBUG1);
    QvLog(QVLOG_ERROR, "qvlogger_test", 1, "Before", "before");
    // After cleanup, neither QvLog nor ErrBox writes anything, even at ERROR with a DEBUG1
    // override. The Take before the second QvLog removes "before" and whatever cleanup itself
    // logs.
    QvLibraryCleanup();
    log_->Take();
    QvLog(QVLOG_ERROR, "qvlogger_test", 1, "After", "after");
    ErrBox("after");
    EXPECT_TRUE(log_->Take().empty());
}

// One installation-history scenario. By default, Daten is set to the case's data directory and
// nothing else exists. The expected level is then WARNING (3).
struct HistoryCase {
    const char* label;
    bool daten = true;
    bool datenEndsWithSeparator = false;
    const char* setupDate = nullptr; // nullptr: no "history.ini"
    const char* days = nullptr;      // nullptr: no "DAYS_SPECIAL_LOGLEVEL"
    const char* special = nullptr;   // nullptr: no "SPECIAL_LOGLEVEL"
    bool settingsFile = false;       // "qv32gl.ini" exists
    int expected = 3;
};

// The setup date against "now" = 2024-03-05 12:00:00.
const HistoryCase kHistoryCases[] = {
    {.label = "no data directory", .daten = false, .setupDate = "2024-03-04 12:00:00"},
    {.label = "no history.ini"},
    {.label = "date missing", .setupDate = ""},
    {.label = "date not parseable", .setupDate = "yesterday"},
    {.label = "4 days ago, default period", .setupDate = "2024-03-01 12:00:00", .expected = 0},
    {.label = "separator at the end of Daten",
     .datenEndsWithSeparator = true,
     .setupDate = "2024-03-01 12:00:00",
     .expected = 0},
    {.label = "special level INFO",
     .setupDate = "2024-03-01",
     .special = "info",
     .settingsFile = true,
     .expected = 2},
    {.label = "special level not a name",
     .setupDate = "2024-03-01",
     .special = "2",
     .settingsFile = true,
     .expected = 0},
    {.label = "special level DISABLED",
     .setupDate = "2024-03-01",
     .special = "DISABLED",
     .settingsFile = true,
     .expected = 5},
    {.label = "exactly 60 days ago", .setupDate = "2024-01-05 12:00:00"},
    {.label = "60 days minus a second", .setupDate = "2024-01-05 12:00:01", .expected = 0},
    {.label = "in the future", .setupDate = "2025-01-01 00:00:00", .expected = 0},
    {.label = "DAYS 0 disables",
     .setupDate = "2024-03-05 11:00:00",
     .days = "0",
     .settingsFile = true},
    {.label = "DAYS -1 counts as 60",
     .setupDate = "2024-01-05 12:00:01",
     .days = "-1",
     .settingsFile = true,
     .expected = 0},
    {.label = "DAYS -1 counts as 60, after it",
     .setupDate = "2024-01-05 12:00:00",
     .days = "-1",
     .settingsFile = true},
    {.label = "DAYS 36501 counts as 60",
     .setupDate = "2024-01-04 12:00:00",
     .days = "36501",
     .settingsFile = true},
    {.label = "DAYS 36500",
     .setupDate = "2000-01-01",
     .days = "36500",
     .settingsFile = true,
     .expected = 0},
    {.label = "DAYS 2", .setupDate = "2024-03-03 12:00:00", .days = "2", .settingsFile = true},
    {.label = "DAYS 2 within",
     .setupDate = "2024-03-03 12:00:01",
     .days = "2",
     .settingsFile = true,
     .expected = 0},
    {.label = "settings file without DAYS",
     .setupDate = "2024-01-05 12:00:01",
     .settingsFile = true,
     .expected = 0},
};

// The section name is the computer name. Each case gets its own data folder named after its label,
// so files from earlier cases cannot leak in. The reset drops the cached level.
TEST_F(LoggerTest, InstallationHistoryDefault) {
    FreezeClock(LocalClock(2024, 3, 5, 12, 0, 0));
    const std::string section = CKOLVLib::System::Os::GetComputerName();
    ASSERT_FALSE(section.empty());
    for (const HistoryCase& c : kHistoryCases) {
        SCOPED_TRACE(c.label);
        QvLogResetForTesting();
        const std::string data = sandbox_ / (std::string("data-") + c.label);
        const std::string basis = data + "/basis/";
        testsupport::MakeDirectories(basis);
        DeleteValue(kMachine, kRootKey, "Daten");
        if (c.daten) {
            // A trailing separator on Daten still finds basis.
            PutString(kMachine, kRootKey, "Daten", c.datenEndsWithSeparator ? data + "/" : data);
        }
        if (c.setupDate != nullptr) {
            ASSERT_TRUE(platform::WriteProfileValue(section, "SETUP55", c.setupDate,
                                                    basis + "history.ini"));
        }
        if (c.settingsFile) {
            ASSERT_TRUE(platform::WriteProfileValue("INSTALL", "OTHER", "1", basis + "qv32gl.ini"));
        }
        if (c.days != nullptr) {
            ASSERT_TRUE(platform::WriteProfileValue("INSTALL", "DAYS_SPECIAL_LOGLEVEL", c.days,
                                                    basis + "qv32gl.ini"));
        }
        if (c.special != nullptr) {
            ASSERT_TRUE(platform::WriteProfileValue("INSTALL", "SPECIAL_LOGLEVEL", c.special,
                                                    basis + "qv32gl.ini"));
        }
        EXPECT_EQ(QvLogGetConfiguredLevel(), c.expected);
    }
}

// Only the section for this computer counts. A setup date one day back there gives DEBUG1, while
// the same date under another host name leaves WARNING.
TEST_F(LoggerTest, InstallationHistoryDefaultIgnoresOtherComputersAndLongDaten) {
    FreezeClock(LocalClock(2024, 3, 5, 12, 0, 0));
    const std::string data = sandbox_ / "data";
    testsupport::MakeDirectories(data + "/basis");
    ASSERT_TRUE(platform::WriteProfileValue("SOMEOTHERHOST", "SETUP55", "2024-03-04",
                                            data + "/basis/history.ini"));
    PutString(kMachine, kRootKey, "Daten", data);
    EXPECT_EQ(QvLogGetConfiguredLevel(), 3);

    QvLogResetForTesting();
    ASSERT_TRUE(platform::WriteProfileValue(CKOLVLib::System::Os::GetComputerName(), "SETUP55",
                                            "2024-03-04", data + "/basis/history.ini"));
    EXPECT_EQ(QvLogGetConfiguredLevel(), 0);

    // More than 259 characters: unreadable, so no data directory.
    QvLogResetForTesting();
    std::string longData = data;
    // Grows the path to at least 260 characters, the length at which Daten is treated as
    // unreadable.
    while (longData.size() <= 259) {
        longData += "/x";
    }
    PutString(kMachine, kRootKey, "Daten", longData);
    EXPECT_EQ(QvLogGetConfiguredLevel(), 3);

    // The registry setting replaces the default on the next read.
    QvLogResetForTesting();
    PutString(kMachine, kRootKey, "Daten", data);
    PutString(kMachine, kLoggingKey, "LoggingLevel", "ERROR");
    EXPECT_EQ(QvLogGetConfiguredLevel(), 4);
}

// Every occurrence of the /KEY: value, anywhere in the line, is replaced character for character.
// So "/X:abc" and "xabx" are masked too. The key name is matched without case. An empty value
// masks nothing.
TEST(QvLogMaskKeyParameter, EveryOccurrenceOfTheKeyValueIsHidden) {
    const struct {
        const char* commandLine;
        const char* masked;
    } cases[] = {
        {"/KEY:abc /X:abc", "/KEY:*** /X:***"},
        {"/key:secret /URL:x", "/key:****** /URL:x"},
        {"/OFFLINE:1 /KEY:\"a b\" c", "/OFFLINE:1 /KEY:\"***\" c"},
        {"/KEY:abc", "/KEY:***"},
        {"/KEY: /X:1", "/KEY: /X:1"},
        {"/URL:x", "/URL:x"},
        {"", ""},
        {"/KEY:ab xabx", "/KEY:** x**x"},
        // Whatever the reader takes for the value, the whole argument is hidden.
        {R"(/key:"a""b" c)", R"(/key:"****" c)"},
        {R"("/KEY:a b" c)", R"("/KEY:***" c)"},
        {R"(/KEY:a"b c"d e)", R"(/KEY:******* e)"},
        {R"(/KEY:"a\" b" c)", R"(/KEY:"*****" c)"},
        {R"(/KEY:"a b" /kEy:"cd e")", R"(/KEY:"***" /kEy:"****")"},
        {R"(/KEY:"open ended)", R"(/KEY:"**********)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commandLine);
        EXPECT_EQ(QvLogMaskKeyParameter(c.commandLine), c.masked);
    }
}

// The program's own arguments arrive split; written back into one command line they must give
// the attribute reader, the key masking and the installer what a Windows user's command line gives.
TEST(QvLogMaskKeyParameter, ProgramArgumentsReadAndMaskedAsOnWindows) {
    // argv is what the program receives. commandLine is how ProgramParameters joins it with
    // Windows quoting: a value with spaces is quoted, and embedded quotes are doubled or escaped.
    // masked is the expected masking result.
    const struct {
        std::vector<std::string> argv; // after the program path
        const char* commandLine;
        const char* masked;
        const char* key;     // "/KEY:" as the attribute reader finds it
        const char* url;     // "/URL:"
        const char* dataDir; // "DATADIR="
    } cases[] = {
        {{"/KEY:Zq Xw"}, R"(/KEY:"Zq Xw")", R"(/KEY:"*****")", "Zq Xw", "", ""},
        {{"/key:Zq Xw"}, R"(/key:"Zq Xw")", R"(/key:"*****")", "Zq Xw", "", ""},
        {{"/KEY:ZqXw", "/OFFLINE:1"},
         "/KEY:ZqXw /OFFLINE:1",
         "/KEY:**** /OFFLINE:1",
         "ZqXw",
         "",
         ""},
        {{R"(/key:"Zq Xw")"}, R"(/key:"""Zq Xw""")", R"(/key:"*********")", R"("Zq Xw)", "", ""},
        {{R"("/KEY:Zq Xw")"}, R"("\"/KEY:Zq Xw\"")", R"("\"/KEY:*******")", "Zq", "", ""},
        {{R"(/KEY:Zq"Xw)"}, R"(/KEY:"Zq""Xw")", R"(/KEY:"******")", R"(Zq"Xw)", "", ""},
        {{"/URL:http://h/a b", "/KEY:Zq Xw", "DATADIR=/x y"},
         R"(/URL:"http://h/a b" /KEY:"Zq Xw" DATADIR="/x y")",
         R"(/URL:"http://h/a b" /KEY:"*****" DATADIR="/x y")",
         "Zq Xw",
         "http://h/a b",
         "/x y"},
        {{"/KEY:Zq Xw", "/Key:Xw Zq"},
         R"(/KEY:"Zq Xw" /Key:"Xw Zq")",
         R"(/KEY:"*****" /Key:"*****")",
         "Zq Xw",
         "",
         ""},
        {{"DATADIR=/x y", "/KEY:"},
         R"(DATADIR="/x y" /KEY:)",
         R"(DATADIR="/x y" /KEY:)",
         "",
         "",
         "/x y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commandLine);
        std::vector<const char*> argv = {"setup"};
        for (const std::string& argument : c.argv) {
            argv.push_back(argument.c_str());
        }
        platform::SetProgramArguments(static_cast<int>(argv.size()), argv.data());
        const std::string parameters = platform::ProgramParameters();
        // Clears the arguments right after reading them, so no later test sees them.
        platform::SetProgramArguments(0, nullptr);
        EXPECT_EQ(parameters, c.commandLine);
        // Splitting the joined line must give back the exact original argv.
        EXPECT_EQ(platform::SplitCommandLine(parameters), c.argv);
        const std::string masked = QvLogMaskKeyParameter(parameters);
        EXPECT_EQ(masked, c.masked);
        EXPECT_EQ(masked.find("Zq"), std::string::npos);
        EXPECT_EQ(masked.find("Xw"), std::string::npos);
        EXPECT_EQ(ReadAttribute(std::string_view(parameters), "/KEY:", ""), c.key);
        EXPECT_EQ(ReadAttribute(std::string_view(parameters), "/URL:", ""), c.url);
        EXPECT_EQ(ReadAttribute(std::string_view(parameters), "DATADIR=", ""), c.dataDir);
    }
}

// The hook records each box and answers kIdOk instead of showing anything. QvAssertionBox returns
// true whether or not a box appears. Only the DWORD value 1 under the root key shows the box, and
// absent, 0 and 2 do not.
TEST_F(LoggerTest, AssertionBoxOnlyWhenEnabled) {
    struct Box {
        std::string text;
        std::string caption;
        std::uint32_t flags = 0;
    };
    std::vector<Box> boxes;
    platform::SetMessageBoxHook(
        [&boxes](std::string_view text, std::string_view caption, std::uint32_t flags) {
            boxes.push_back({std::string(text), std::string(caption), flags});
            return platform::kIdOk;
        });
    const struct {
        const char* label;
        std::optional<std::uint32_t> value;
        bool shown;
    } cases[] = {
        {"absent", std::nullopt, false}, {"0", 0u, false}, {"2", 2u, false}, {"1", 1u, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QvLogResetForTesting();
        boxes.clear();
        DeleteValue(kMachine, kRootKey, "EnableAssertRelease");
        if (c.value) {
            PutDword(kMachine, kRootKey, "EnableAssertRelease", *c.value);
        }
        EXPECT_TRUE(QvAssertionBox("msifile", 321));
        ASSERT_EQ(boxes.size(), c.shown ? 1u : 0u);
        if (c.shown) {
            EXPECT_EQ(boxes[0].text, "msifile, Line 321");
            EXPECT_EQ(boxes[0].caption, "Velmora Assertion Failed");
            EXPECT_EQ(boxes[0].flags, platform::kMbOk | platform::kMbIconError);
        }
    }

    // The setting is read once per process.
    PutDword(kMachine, kRootKey, "EnableAssertRelease", 0);
    boxes.clear();
    QvAssertionBox("qvaux", 1);
    EXPECT_EQ(boxes.size(), 1u);
}

// At DEBUG2, each ErrBox first writes a DEBUG2 "qvtracing" line, "[BTRC,s] - xEVx-ERROR: text",
// and then the ERROR "QuarnRuntime" line. At INFO, only the ERROR lines appear. Other captured
// lines are filtered out. The trace text is cut to 3000 characters, while the ErrBox line keeps
// all 3100.
TEST_F(LoggerTest, ErrBoxLogsTheTraceLineOnlyAtDetailedLevels) {
    const std::string longText(3100, 'e');
    for (const int override : {QVLOG_DEBUG2, QVLOG_INFO}) {
        SCOPED_TRACE(override);
        QvLogSetOverrideLevel(override);
        ErrBox("disk full 100%");
        ErrBox(longText);
        std::vector<std::string> lines;
        for (std::string& line : log_->Take()) {
            if (line.find("[BTRC,s]") != std::string::npos ||
                line.find("[ErrBox,s]") != std::string::npos) {
                lines.push_back(std::move(line));
            }
        }
        const bool trace = override == QVLOG_DEBUG2;
        ASSERT_EQ(lines.size(), trace ? 4u : 2u);
        std::size_t next = 0;
        if (trace) {
            EXPECT_NE(lines[next].find("] [DEBUG2] [qvtracing] ["), std::string::npos);
            EXPECT_NE(lines[next].find("] [BTRC,s] - xEVx-ERROR: disk full 100%\r\n"),
                      std::string::npos);
            ++next;
        }
        EXPECT_NE(lines[next].find("] [ERROR] [QuarnRuntime] ["), std::string::npos);
        EXPECT_NE(lines[next].find("] [ErrBox,s] - disk full 100%\r\n"), std::string::npos);
        ++next;
        if (trace) {
            const std::string expected =
                "] [BTRC,s] - xEVx-ERROR: " + longText.substr(0, 3000) + "\r\n";
            // Measures from the marker to the end of the line. That length must equal the marker
            // plus the 3000 kept characters plus "\r\n".
            EXPECT_EQ(lines[next].size() - lines[next].find("] [BTRC,s] - "), expected.size());
            ++next;
        }
        EXPECT_NE(lines[next].find("] [ErrBox,s] - " + longText + "\r\n"), std::string::npos);
    }
}

TEST_F(LoggerTest, ErrBoxCutsTheTraceTextOnACharacterBoundary) {
    QvLogSetOverrideLevel(QVLOG_DEBUG2);
    // 2999 letters and an "ä": the 3000th character ends one byte past the 3000th byte.
    const std::string head = std::string(2999, 'e') + "\xC3\xA4";
    ErrBox(head + std::string(50, 'x'));
    std::string trace;
    for (const std::string& line : log_->Take()) {
        if (line.find("[BTRC,s]") != std::string::npos) {
            trace = line;
        }
    }
    const std::string marker = "] [BTRC,s] - xEVx-ERROR: ";
    ASSERT_NE(trace.find(marker), std::string::npos);
    // The kept text is all 3001 bytes of the head: the cut counts characters, so the two-byte "ä"
    // stays whole and the "x" tail is dropped.
    EXPECT_EQ(trace.substr(trace.find(marker) + marker.size()), head + "\r\n");
}

TEST_F(LoggerTest, PlatformDiagnosticsAreLoggedAsErrors) {
    QvLog(QVLOG_ERROR, "qvlogger_test", 1, "Start", "start"); // installs the sink
    log_->Take();
    // A platform diagnostic is logged as ERROR. Its category becomes the source, the line number
    // is 0, and the function name is given.
    platform::ReportDiagnostic("registry", "platform::registry::LoadHive", "damaged hive");
    const std::vector<std::string> lines = log_->Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("] [ERROR] [registry] [0] [platform::registry::LoadHive,s] - damaged "
                            "hive\r\n"),
              std::string::npos)
        << lines[0];
}

TEST_F(LoggerTest, DamagedHiveAppearsInTheLog) {
    FreezeClock(platform::GetSystemTimeNow());
    QvLog(QVLOG_ERROR, "qvlogger_test", 1, "Start", "start");
    log_->Take();
    // Garbage in the machine hive: the logger's own settings read meets it and reports it, and
    // the report still reaches the log, filtered with the cached settings.
    testsupport::WriteFileOrFail(reg::HiveFilePath(reg::RootKey::LocalMachine),
                                 "this is no registry file\n");
    // Moves past the 10 s window, so this QvLog reads the settings again and meets the damaged
    // hive. The diagnostic line comes before the "Next" line. At least two lines are expected,
    // because more than one report may be logged.
    ticks_ += 20000;
    QvLog(QVLOG_ERROR, "qvlogger_test", 1, "Next", "next");
    const std::vector<std::string> lines = log_->Take();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines.front().find("] [ERROR] ["), std::string::npos) << lines.front();
    EXPECT_EQ(lines.front().find("[Next,s]"), std::string::npos) << lines.front();
    EXPECT_NE(lines.back().find("[Next,s] - next"), std::string::npos) << lines.back();
}

TEST_F(LoggerTest, HiveDamagedBeforeTheFirstLineAppearsInTheLog) {
    testsupport::WriteFileOrFail(reg::HiveFilePath(reg::RootKey::LocalMachine),
                                 "this is no registry file\n");
    // With no settings read yet, the first QvLog meets the damaged hive. Exactly two lines result:
    // the registry report naming the hive file, then "First".
    QvLog(QVLOG_ERROR, "qvlogger_test", 1, "First", "first");
    const std::vector<std::string> lines = log_->Take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("] [ERROR] [registry] [0] ["), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("HKEY_LOCAL_MACHINE.reg"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("[First,s] - first"), std::string::npos) << lines[1];
}

TEST_F(LoggerTest, FolderAndBaseFilePath) {
    // A configured folder is used as it is and not created.
    const std::string configured = sandbox_ / "not/there";
    // A configured folder is returned verbatim, even when it does not exist.
    PutString(kMachine, kLoggingKey, "LogFilePath", configured);
    EXPECT_EQ(QvLogGetFolder(), configured);
    EXPECT_FALSE(testsupport::PathExists(configured));

    // The default folder lies below the common application data and is created.
    DeleteValue(kMachine, kLoggingKey, "LogFilePath");
    const std::string folder = QvLogGetFolder();
    EXPECT_EQ(folder, sandbox_.Root() + "root/ProgramData/Velmora/QuarnV4 LOGS");
    EXPECT_EQ(platform::GetPathKind(folder), platform::PathKind::Directory);

    // Under the root key when the logging key has none.
    PutString(kMachine, kRootKey, "LogFilePath", logFolder_ + "/");
    EXPECT_EQ(QvLogGetFolder(), logFolder_ + "/");
    FreezeClock(LocalClock(2024, 3, 5, 14, 3, 7));
    // The base path is folder, then date, then "_qvaux_tests_", then the process id, then ".log".
    EXPECT_EQ(QvLogGetBaseFilePath(), logFolder_ + "/2024-03-05_qvaux_tests_" +
                                          std::to_string(platform::CurrentProcessId()) + ".log");
}

TEST_F(LoggerTest, RealtimeEchoToTheDebuggerAndToAThreadFile) {
    FreezeClock(LocalClock(2024, 3, 5, 14, 3, 7, 250));
    QvLogSetOverrideLevel(QVLOG_INFO);

    // "yes" echoes each line to stderr, where the test captures it, without the time prefix.
    PutString(kMachine, kLoggingKey, "LogRealtime", "yes");
    testing::internal::CaptureStderr();
    QvLog(QVLOG_INFO, "qvlogger_test", 7, "Echo", "to the debugger");
    const std::string debugger = testing::internal::GetCapturedStderr();
    EXPECT_NE(debugger.find("[INFO] [qvlogger_test] [7] [Echo,s] - to the debugger"),
              std::string::npos)
        << debugger;
    EXPECT_EQ(debugger.find("14:03:07.250"), std::string::npos) << debugger;

    PutString(kMachine, kLoggingKey, "LogRealtime", "file");
    // Steps past the 10 s cache window, so "file" is read before the next line.
    ticks_ += 10001;
    QvLog(QVLOG_INFO, "qvlogger_test", 8, "Echo", "to the file");
    std::string threadFile;
    // Runs a second thread and waits for it with no time limit, so threadFile is set before it is
    // read. Each thread writes to its own "<base>_<thread id>_RT.log", and that file includes the
    // time prefix.
    platform::Thread::Start(
        [&] {
            QvLog(QVLOG_INFO, "qvlogger_test", 9, "Echo", "from another thread");
            threadFile = std::to_string(platform::CurrentThreadId());
            return 0u;
        },
        platform::ThreadStart::Running)
        ->Wait(platform::kInfinite);
    const std::string base = logFolder_ + "/2024-03-05_qvaux_tests_" +
                             std::to_string(platform::CurrentProcessId()) + "_";
    const std::string mine =
        testsupport::ReadFileOrFail(base + std::to_string(platform::CurrentThreadId()) + "_RT.log");
    EXPECT_NE(mine.find("14:03:07.250 ["), std::string::npos);
    EXPECT_NE(mine.find("[Echo,s] - to the file\r\n"), std::string::npos);
    // The other thread's line goes only to that thread's file, never to this one.
    EXPECT_EQ(mine.find("from another thread"), std::string::npos);
    const std::string other = testsupport::ReadFileOrFail(base + threadFile + "_RT.log");
    EXPECT_NE(other.find("[Echo,s] - from another thread\r\n"), std::string::npos);
}

} // namespace
