/*
 * Checks the system information functions against values taken straight from POSIX: uname for the
 * computer name and machine type, the password entry for user names, getsid for the session, and
 * environment variables for the SSH client and locale names. Environment values are set through
 * ScopedEnv objects declared inside each loop iteration. The date parser tests set LC_ALL to
 * choose the accepted layouts, then check either every field of the result or that a rejected text
 * leaves the result untouched.
 */
#include "platform/sysinfo.h"

#include <cctype>
#include <optional>
#include <string>

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"

namespace {

using testsupport::ScopedEnv;

TEST(SysInfo, ComputerNameIsTheShortHostNameAsNetBiosWritesIt) {
    utsname name{};
    ASSERT_EQ(uname(&name), 0);
    std::string expected = name.nodename;
    // Keeps the host name up to the first dot, or all of it when there is none, then at most 15
    // characters, upper-cased: "build-host-number-07.example.org" becomes "BUILD-HOST-NUMB".
    expected = expected.substr(0, expected.find('.')).substr(0, 15);
    for (char& c : expected) {
        // The cast to unsigned char keeps toupper defined for bytes above 127.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(platform::ComputerName(), expected);
}

TEST(SysInfo, UserNamesComeFromThePasswordEntry) {
    const passwd* entry = getpwuid(geteuid());
    ASSERT_NE(entry, nullptr);
    {
        // The password entry wins over the environment.
        ScopedEnv user("USER", "somebody-else");
        EXPECT_EQ(platform::AccountName(), entry->pw_name);
    }
    // The SAM form is the computer name, one backslash, then the account name from the same
    // password entry.
    EXPECT_EQ(platform::SamCompatibleUserName(),
              platform::ComputerName() + "\\" + std::string(entry->pw_name));
}

TEST(SysInfo, SessionIdAndRemoteClient) {
    struct Case {
        const char* name;
        std::optional<std::string> sshClient;
        std::optional<std::string> sshConnection;
        const char* client;
    };
    // The expected client is the first field of SSH_CLIENT, falling back to the first field of
    // SSH_CONNECTION when SSH_CLIENT is absent or empty. Leading blanks are skipped and IPv6
    // addresses are accepted; with neither variable set, the name is empty.
    const Case cases[] = {
        {"local", std::nullopt, std::nullopt, ""},
        {"SSH_CLIENT", "192.0.2.7 52144 22", "192.0.2.9 1 192.0.2.1 22", "192.0.2.7"},
        {"SSH_CONNECTION only", std::nullopt, "2001:db8::5 52144 2001:db8::1 22", "2001:db8::5"},
        {"empty SSH_CLIENT", "", "192.0.2.9 1 192.0.2.1 22", "192.0.2.9"},
        {"leading blanks", "  192.0.2.7 52144 22", std::nullopt, "192.0.2.7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv client("SSH_CLIENT", c.sshClient);
        ScopedEnv connection("SSH_CONNECTION", c.sshConnection);
        // Preset to "stale" so the local case proves that the name is cleared rather than left
        // alone.
        std::string name = "stale";
        EXPECT_EQ(platform::SessionId(&name), static_cast<std::uint32_t>(getsid(0)));
        EXPECT_EQ(name, c.client);
        // A null name pointer is accepted and still yields the session id.
        EXPECT_EQ(platform::SessionId(nullptr), static_cast<std::uint32_t>(getsid(0)));
    }
}

TEST(SysInfo, VersionRecordNamesTheUnknownPlatform) {
    // Prefilled with non-zero values so the checks below show that each field is overwritten with
    // zero or empty.
    platform::OsVersionRecord record{10, 0, 19045, 2, "Service Pack 1"};
    ASSERT_TRUE(platform::GetOsVersionRecord(&record));
    EXPECT_EQ(record.platformId, 0u);
    EXPECT_EQ(record.major, 0u);
    EXPECT_EQ(record.minor, 0u);
    EXPECT_EQ(record.build, 0u);
    EXPECT_EQ(record.servicePack, "");
}

TEST(SysInfo, SixtyFourBitMachineCountsAsWow64) {
    utsname name{};
    ASSERT_EQ(uname(&name), 0);
    const std::string machine = name.machine;
    // Only these two machine names are treated as 64-bit; any other machine skips instead of
    // guessing.
    if (machine != "x86_64" && machine != "aarch64") {
        GTEST_SKIP() << "not a known 64-bit machine: " << machine;
    }
    EXPECT_TRUE(platform::IsWow64Process());
}

TEST(SysInfo, LocaleNamesFromTheEnvironment) {
    struct Case {
        const char* name;
        std::optional<std::string> lcAll, lcTime, lcMessages, lang;
        const char* locale;
        const char* uiLanguage;
    };
    const std::nullopt_t unset = std::nullopt;
    // LC_ALL overrides everything, and LC_ALL=C beats LANG. Otherwise the locale comes from
    // LC_TIME and the UI language from LC_MESSAGES, each falling back to LANG, with empty values
    // counted as unset. Codeset and modifier are dropped, the language is lowered and the region
    // raised ("EN_us.utf8" gives en-US). C, POSIX, C.UTF-8 and any value that is not a two- or
    // three-letter language with an optional two-letter or three-digit region all give en-US.
    const Case cases[] = {
        {"nothing set", unset, unset, unset, unset, "en-US", "en-US"},
        {"LANG", unset, unset, unset, "de_DE.UTF-8", "de-DE", "de-DE"},
        {"LC_ALL wins", "fr_FR.UTF-8", "de_DE", "de_AT", "de_CH", "fr-FR", "fr-FR"},
        {"LC_TIME and LC_MESSAGES", unset, "de_DE.UTF-8", "en_GB.UTF-8", "fr_FR", "de-DE", "en-GB"},
        {"empty counts as unset", "", "", "", "de_AT.UTF-8", "de-AT", "de-AT"},
        {"C", "C", unset, unset, "de_DE", "en-US", "en-US"},
        {"POSIX", unset, "POSIX", "POSIX", unset, "en-US", "en-US"},
        {"C.UTF-8", unset, unset, unset, "C.UTF-8", "en-US", "en-US"},
        {"modifier", unset, unset, unset, "de_DE@euro", "de-DE", "de-DE"},
        {"codeset and modifier", unset, unset, unset, "sr_RS.UTF-8@latin", "sr-RS", "sr-RS"},
        {"language only", unset, unset, unset, "de", "de", "de"},
        {"case is normalised", unset, unset, unset, "EN_us.utf8", "en-US", "en-US"},
        {"three-letter language", unset, unset, unset, "fil_PH.UTF-8", "fil-PH", "fil-PH"},
        {"numeric region", unset, unset, unset, "es_419.UTF-8", "es-419", "es-419"},
        {"garbage", unset, unset, unset, "../../etc/passwd", "en-US", "en-US"},
        {"region too long", unset, unset, unset, "de_DEU", "en-US", "en-US"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv lcAll("LC_ALL", c.lcAll);
        ScopedEnv lcTime("LC_TIME", c.lcTime);
        ScopedEnv lcMessages("LC_MESSAGES", c.lcMessages);
        ScopedEnv lang("LANG", c.lang);
        EXPECT_EQ(platform::UserDefaultLocaleName(), c.locale);
        EXPECT_EQ(platform::UserUiLanguageName(), c.uiLanguage);
    }
}

// Fields after ok default to zero, so a failing case lists only its text and false, and a
// date-only case omits the time.
struct DateCase {
    const char* text;
    bool ok;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

void CheckDates(const char* locale, std::initializer_list<DateCase> cases) {
    // LC_ALL selects the locale whose layouts the parser accepts for every case below.
    ScopedEnv lcAll("LC_ALL", locale);
    for (const DateCase& c : cases) {
        SCOPED_TRACE(std::string(locale) + ": \"" + c.text + "\"");
        platform::LocalTime time;
        // A sentinel year that a rejected text must leave in place, showing that failures write
        // nothing.
        time.year = 1234;
        EXPECT_EQ(platform::ParseLocaleDateTime(c.text, &time), c.ok);
        if (!c.ok) {
            EXPECT_EQ(time.year, 1234); // untouched
            continue;
        }
        EXPECT_EQ(time.year, c.year);
        EXPECT_EQ(time.month, c.month);
        EXPECT_EQ(time.day, c.day);
        EXPECT_EQ(time.hour, c.hour);
        EXPECT_EQ(time.minute, c.minute);
        EXPECT_EQ(time.second, c.second);
        // Milliseconds are expected to be zero for every accepted text.
        EXPECT_EQ(time.millisecond, 0);
    }
}

TEST(ParseLocaleDateTime, German) {
    // German order is day.month.year with a 24-hour clock and optional seconds, plus the ISO
    // year-month-day form; surrounding and repeated blanks are allowed. Leap days follow the
    // Gregorian rule: 2024 (divisible by 4) and 2000 (divisible by 400) pass, while 2023 and 1900
    // (divisible by 100 but not 400) fail. Years need exactly four digits and 1600 is refused;
    // minutes need two digits; AM/PM, slashes and trailing text are rejected.
    CheckDates("de_DE.UTF-8", {
                                  {"5.3.2024 14:03:07", true, 2024, 3, 5, 14, 3, 7},
                                  {"05.03.2024 04:03:07", true, 2024, 3, 5, 4, 3, 7},
                                  {"5.3.2024 14:03", true, 2024, 3, 5, 14, 3, 0},
                                  {"5.3.2024", true, 2024, 3, 5, 0, 0, 0},
                                  {"  5.3.2024   14:03:07 ", true, 2024, 3, 5, 14, 3, 7},
                                  {"2024-03-05 14:03:07", true, 2024, 3, 5, 14, 3, 7},
                                  {"29.2.2024", true, 2024, 2, 29},
                                  {"29.2.2000", true, 2000, 2, 29},
                                  {"29.2.2023", false},
                                  {"29.2.1900", false},
                                  {"31.4.2024", false},
                                  {"31.12.2024 23:59:59", true, 2024, 12, 31, 23, 59, 59},
                                  {"32.1.2024", false},
                                  {"0.1.2024", false},
                                  {"1.13.2024", false},
                                  {"1.0.2024", false},
                                  {"5.3.24", false},
                                  {"5.3.02024", false},
                                  {"1.1.1600", false},
                                  {"5.3.2024 24:00", false},
                                  {"5.3.2024 23:60", false},
                                  {"5.3.2024 23:59:60", false},
                                  {"5.3.2024 14:3", false},
                                  {"5.3.2024 14", false},
                                  {"5.3.2024 2:03 PM", false},
                                  {"5.3.2024x", false},
                                  {"5.3.2024 14:03:07x", false},
                                  {"3/5/2024", false},
                                  {"", false},
                                  {"   ", false},
                              });
}

TEST(ParseLocaleDateTime, EnglishUnitedStates) {
    // US order is month/day/year. A 12-hour time takes AM or PM in any case, with or without a
    // space: 12 AM is hour 0, 12 PM is hour 12, and an hour of 0 or above 12 with a suffix fails.
    // Without a suffix, the time is read as 24-hour.
    CheckDates("en_US.UTF-8", {
                                  {"3/5/2024 2:03:07 PM", true, 2024, 3, 5, 14, 3, 7},
                                  {"03/05/2024 02:03:07 AM", true, 2024, 3, 5, 2, 3, 7},
                                  {"3/5/2024 12:00 AM", true, 2024, 3, 5, 0, 0, 0},
                                  {"3/5/2024 12:30:15 PM", true, 2024, 3, 5, 12, 30, 15},
                                  {"3/5/2024 11:59:59 pm", true, 2024, 3, 5, 23, 59, 59},
                                  {"3/5/2024 2:03PM", true, 2024, 3, 5, 14, 3, 0},
                                  {"3/5/2024 14:03", true, 2024, 3, 5, 14, 3, 0},
                                  {"3/5/2024", true, 2024, 3, 5},
                                  {"2/29/2024", true, 2024, 2, 29},
                                  {"2024-03-05 14:03:07", true, 2024, 3, 5, 14, 3, 7},
                                  {"2/29/2023", false},
                                  {"13/5/2024", false},
                                  {"3/5/2024 0:30 AM", false},
                                  {"3/5/2024 13:00 PM", false},
                                  {"3/5/2024 2:03 XM", false},
                                  {"3/5/2024 PM", false},
                                  {"5.3.2024", false},
                              });
}

TEST(ParseLocaleDateTime, OtherEnglishIsDayFirst) {
    // British English is day-first like German but uses slashes, and it refuses AM/PM; the ISO
    // form is still accepted.
    CheckDates("en_GB.UTF-8", {
                                  {"05/03/2024 14:03:07", true, 2024, 3, 5, 14, 3, 7},
                                  {"31/12/2024", true, 2024, 12, 31},
                                  {"12/31/2024", false},
                                  {"05/03/2024 2:03 PM", false},
                                  {"2024-03-05", true, 2024, 3, 5},
                              });
}

TEST(ParseLocaleDateTime, OtherLocalesAndTheCLocale) {
    // French accepts only the ISO form here, while the C locale takes the US layout and ISO with
    // one-digit month and day.
    CheckDates("fr_FR.UTF-8", {
                                  {"2024-03-05 14:03", true, 2024, 3, 5, 14, 3, 0},
                                  {"05/03/2024", false},
                                  {"5.3.2024", false},
                              });
    CheckDates("C", {
                        {"3/5/2024 2:03:07 PM", true, 2024, 3, 5, 14, 3, 7},
                        {"2024-3-5", true, 2024, 3, 5},
                    });
}

TEST(ParseLocaleDateTime, FillsTheDayOfTheWeek) {
    ScopedEnv lcAll("LC_ALL", "de_DE.UTF-8");
    struct Case {
        const char* text;
        int dayOfWeek;
    };
    // dayOfWeek counts from 0 for Sunday: 7.1.2024 is a Sunday (0), 5.3.2024 a Tuesday (2),
    // 1.1.2000 a Saturday (6) and 31.12.1601 a Monday (1).
    for (const Case& c : {Case{"5.3.2024", 2}, Case{"1.1.2000", 6}, Case{"29.2.2024", 4},
                          Case{"7.1.2024", 0}, Case{"31.12.1601", 1}}) {
        SCOPED_TRACE(c.text);
        platform::LocalTime time;
        ASSERT_TRUE(platform::ParseLocaleDateTime(c.text, &time));
        EXPECT_EQ(time.dayOfWeek, c.dayOfWeek);
    }
}

} // namespace
