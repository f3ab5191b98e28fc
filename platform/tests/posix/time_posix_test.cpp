// The clocks on POSIX: the tick count counts the time since boot, and local time follows TZ.
#include "platform/time.h"

#include <chrono>
#include <ctime>
#include <optional>

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"

namespace {

using namespace std::chrono;
using platform::LocalTime;
using platform::SystemTime;

// CLOCK_BOOTTIME keeps counting while the system is suspended. Seconds and nanoseconds are turned
// into whole milliseconds, rounding down.
std::uint64_t BootMilliseconds() {
    struct timespec now {};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

// Builds an exact UTC instant: the date goes through the chrono calendar types, and the time of
// day is added as durations.
SystemTime Utc(int year, int month, int day, int hour, int minute, int second, int millisecond) {
    return sys_days(std::chrono::year(year) / month / day) + hours(hour) + minutes(minute) +
           seconds(second) + milliseconds(millisecond);
}

TEST(ClockPosix, TickCountIsTheTimeSinceBoot) {
    // Reading the boot clock on both sides brackets the tick count. The check holds only if the
    // tick count has the same origin and unit as the boot clock.
    const std::uint64_t before = BootMilliseconds();
    const std::uint64_t ticks = platform::GetTickCount64();
    const std::uint64_t after = BootMilliseconds();
    EXPECT_LE(before, ticks);
    EXPECT_LE(ticks, after);
}

// A fixed time zone with daylight saving (central Europe), independent of the machine's.
class LocalTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The POSIX TZ rule reads as follows: one hour ahead of UTC, with summer time from the
        // last Sunday of March at 02:00 to the last Sunday of October at 03:00. tzset must follow
        // each change of TZ, or the C library keeps using the zone it read before.
        zone_.emplace("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        tzset();
    }
    void TearDown() override {
        // TZ is restored before tzset, so later tests see the machine's zone again.
        zone_.reset();
        tzset();
    }

private:
    std::optional<testsupport::ScopedEnv> zone_;
};

TEST_F(LocalTimeTest, ConvertsBothWays) {
    // The last LocalTime field is the weekday counted from Sunday as 0: 1 March 2024 is a Friday
    // (5) and 1 January 1970 a Thursday (4). The pre-1970 case keeps 500 ms even though the
    // instant is before the epoch. At 00:59:59 UTC on 31 March 2024 the clock reads 01:59:59, and
    // one second later it jumps to 03:00.
    const struct {
        const char* name;
        SystemTime utc;
        LocalTime local;
    } cases[] = {
        {"winter", Utc(2024, 1, 15, 12, 34, 56, 789), {2024, 1, 15, 13, 34, 56, 789, 1}},
        {"summer", Utc(2024, 7, 1, 0, 0, 0, 0), {2024, 7, 1, 2, 0, 0, 0, 1}},
        {"leap day", Utc(2024, 2, 29, 23, 30, 0, 1), {2024, 3, 1, 0, 30, 0, 1, 5}},
        {"before 1970", Utc(1969, 12, 31, 23, 59, 59, 500), {1970, 1, 1, 0, 59, 59, 500, 4}},
        {"last hour before the switch",
         Utc(2024, 3, 31, 0, 59, 59, 0),
         {2024, 3, 31, 1, 59, 59, 0, 0}},
        {"first hour after the switch", Utc(2024, 3, 31, 1, 0, 0, 0), {2024, 3, 31, 3, 0, 0, 0, 0}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const LocalTime local = platform::ToLocalTime(test.utc);
        EXPECT_EQ(local.year, test.local.year);
        EXPECT_EQ(local.month, test.local.month);
        EXPECT_EQ(local.day, test.local.day);
        EXPECT_EQ(local.hour, test.local.hour);
        EXPECT_EQ(local.minute, test.local.minute);
        EXPECT_EQ(local.second, test.local.second);
        EXPECT_EQ(local.millisecond, test.local.millisecond);
        EXPECT_EQ(local.dayOfWeek, test.local.dayOfWeek);

        SystemTime back{};
        ASSERT_TRUE(platform::ToSystemTime(test.local, &back));
        // Converting back must give the same instant exactly, milliseconds included.
        EXPECT_EQ(back, test.utc);
    }
}

TEST_F(LocalTimeTest, TimesThatDoNotExist) {
    // Because of the switch, local times from 02:00 to 02:59:59 on 31 March 2024 never occur, so
    // converting them must fail rather than shift them.
    const struct {
        const char* name;
        LocalTime local;
    } cases[] = {
        {"in the daylight-saving gap", {2024, 3, 31, 2, 30, 0, 0, 0}},
        {"one minute before the gap ends", {2024, 3, 31, 2, 59, 0, 0, 0}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        SystemTime time{};
        EXPECT_FALSE(platform::ToSystemTime(test.local, &time));
    }
}

} // namespace
