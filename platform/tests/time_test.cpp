#include "platform/time.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"

namespace {

using namespace std::chrono;
using platform::LocalTime;
using platform::SystemTime;

std::uint64_t BootMilliseconds() {
    struct timespec now {};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

SystemTime Utc(int year, int month, int day, int hour, int minute, int second, int millisecond) {
    return sys_days(std::chrono::year(year) / month / day) + hours(hour) + minutes(minute) +
           seconds(second) + milliseconds(millisecond);
}

class ClockTest : public ::testing::Test {
protected:
    void TearDown() override { platform::ClearClockOverride(); }
};

TEST_F(ClockTest, RealClocks) {
    const std::uint64_t before = BootMilliseconds();
    const std::uint64_t ticks = platform::GetTickCount64();
    const std::uint64_t after = BootMilliseconds();
    EXPECT_LE(before, ticks);
    EXPECT_LE(ticks, after);

    const SystemTime earliest = system_clock::now();
    const SystemTime now = platform::GetSystemTimeNow();
    EXPECT_LE(earliest, now);
    EXPECT_LE(now, system_clock::now());
}

TEST_F(ClockTest, OverrideReplacesEitherClock) {
    const SystemTime fixed = Utc(2024, 2, 29, 23, 59, 58, 999);
    platform::SetClockOverride([] { return std::uint64_t{123456}; }, [fixed] { return fixed; });
    EXPECT_EQ(platform::GetTickCount64(), 123456u);
    EXPECT_EQ(platform::GetSystemTimeNow(), fixed);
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
            const std::uint64_t ticks = platform::GetTickCount64();
            // Either the override or the real clock, never anything broken.
            EXPECT_TRUE(ticks == 42u || ticks > 1000u);
            (void)platform::GetSystemTimeNow();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        platform::SetClockOverride([] { return std::uint64_t{42}; }, [] { return SystemTime{}; });
        platform::ClearClockOverride();
    }
    stop = true;
    reader.join();
}

// A fixed time zone with daylight saving (central Europe), independent of the machine's.
class LocalTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        zone_.emplace("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        tzset();
    }
    void TearDown() override {
        zone_.reset();
        tzset();
    }

private:
    std::optional<testsupport::ScopedEnv> zone_;
};

TEST_F(LocalTimeTest, ConvertsBothWays) {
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
        EXPECT_EQ(back, test.utc);
    }
}

TEST_F(LocalTimeTest, TimesThatDoNotExist) {
    const struct {
        const char* name;
        LocalTime local;
    } cases[] = {
        {"in the daylight-saving gap", {2024, 3, 31, 2, 30, 0, 0, 0}},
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
        EXPECT_FALSE(platform::ToSystemTime(test.local, &time));
    }
}

} // namespace
