/*
 * Tests the tick count, the current system time, the local time derived from it, and the override
 * that can replace either clock. ClockTest clears the override after each test, so a failing test
 * cannot leave fake clocks behind. Conversions in the machine's own zone compare only results that
 * no zone can change.
 */
#include "platform/time.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;
using platform::LocalTime;
using platform::SystemTime;

SystemTime Utc(int year, int month, int day, int hour, int minute, int second, int millisecond) {
    return sys_days(std::chrono::year(year) / month / day) + hours(hour) + minutes(minute) +
           seconds(second) + milliseconds(millisecond);
}

class ClockTest : public ::testing::Test {
protected:
    void TearDown() override { platform::ClearClockOverride(); }
};

TEST_F(ClockTest, RealClocks) {
    const std::uint64_t ticks = platform::GetTickCount64();
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_GT(platform::GetTickCount64(), ticks);

    const SystemTime earliest = system_clock::now();
    const SystemTime now = platform::GetSystemTimeNow();
    // The result must lie between two readings of system_clock taken around it.
    EXPECT_LE(earliest, now);
    EXPECT_LE(now, system_clock::now());
}

TEST_F(ClockTest, OverrideReplacesEitherClock) {
    const SystemTime fixed = Utc(2024, 2, 29, 23, 59, 58, 999);
    // The first function replaces the tick count and the second the system time.
    platform::SetClockOverride([] { return std::uint64_t{123456}; }, [fixed] { return fixed; });
    EXPECT_EQ(platform::GetTickCount64(), 123456u);
    EXPECT_EQ(platform::GetSystemTimeNow(), fixed);
    // GetLocalTime is built from the overridden time, so it matches a direct conversion of that
    // time, down to its 999 milliseconds.
    const LocalTime local = platform::GetLocalTime();
    const LocalTime expected = platform::ToLocalTime(fixed);
    EXPECT_EQ(local.year, expected.year);
    EXPECT_EQ(local.day, expected.day);
    EXPECT_EQ(local.second, expected.second);
    EXPECT_EQ(local.millisecond, 999);

    // Only the tick count: the time is the real one again.
    platform::SetClockOverride([] { return std::uint64_t{5}; }, nullptr);
    EXPECT_EQ(platform::GetTickCount64(), 5u);
    EXPECT_NE(platform::GetSystemTimeNow(), fixed);

    platform::ClearClockOverride();
    EXPECT_NE(platform::GetTickCount64(), 5u);
}

TEST_F(ClockTest, OverrideMayBeChangedWhileOthersRead) {
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            // The reader accepts 42 or a real tick count above 1000, which assumes more than a
            // second has passed since the clock's origin.
            const std::uint64_t ticks = platform::GetTickCount64();
            // Either the override or the real clock, never anything broken.
            EXPECT_TRUE(ticks == 42u || ticks > 1000u);
            (void)platform::GetSystemTimeNow();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        // Setting and clearing in a tight loop races each switch against the reader's calls.
        platform::SetClockOverride([] { return std::uint64_t{42}; }, [] { return SystemTime{}; });
        platform::ClearClockOverride();
    }
    stop = true;
    reader.join();
}

// The machine's own time zone: a time far from any daylight-saving switch comes back unchanged.
TEST(LocalTime, RoundTripsInTheMachinesZone) {
    for (const SystemTime utc : {Utc(2024, 1, 15, 12, 34, 56, 789), Utc(2024, 7, 1, 9, 0, 0, 1),
                                 Utc(1999, 12, 31, 23, 0, 0, 0)}) {
        const LocalTime local = platform::ToLocalTime(utc);
        // Any zone leaves the millisecond as it is in UTC, since zone offsets are whole seconds,
        // and even 23:00 UTC on the last day of 1999 is still 1999 or later locally.
        EXPECT_GE(local.year, 1999);
        EXPECT_EQ(
            local.millisecond,
            static_cast<int>(duration_cast<milliseconds>(utc.time_since_epoch()).count() % 1000));
        SystemTime back{};
        ASSERT_TRUE(platform::ToSystemTime(local, &back));
        EXPECT_EQ(back, utc);
    }
}

TEST(LocalTime, DatesThatDoNotExist) {
    const struct {
        const char* name;
        LocalTime local;
    } cases[] = {
        {"30 February", {2024, 2, 30, 12, 0, 0, 0, 0}},
        {"29 February of a common year", {2023, 2, 29, 12, 0, 0, 0, 0}},
        {"month 13", {2024, 13, 1, 0, 0, 0, 0, 0}},
        {"hour 24", {2024, 1, 1, 24, 0, 0, 0, 0}},
        {"second 60", {2024, 1, 1, 0, 0, 60, 0, 0}},
        {"millisecond 1000", {2024, 1, 1, 0, 0, 0, 1000, 0}},
        {"day 0", {2024, 1, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        SystemTime time{};
        // Each field out of range, or a day the month lacks, must be refused rather than carried
        // into the next day or month.
        EXPECT_FALSE(platform::ToSystemTime(test.local, &time));
    }
}

} // namespace
