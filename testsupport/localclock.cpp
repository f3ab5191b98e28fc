/*
 * Fills a platform::LocalTime field by field and converts it with platform::ToSystemTime.
 */
#include "testsupport/localclock.h"

#include <gtest/gtest.h>

namespace testsupport {

platform::SystemTime LocalClock(int year, int month, int day, int hour, int minute, int second,
                                int millisecond) {
    platform::LocalTime local;
    local.year = year;
    local.month = month;
    local.day = day;
    local.hour = hour;
    local.minute = minute;
    local.second = second;
    local.millisecond = millisecond;
    platform::SystemTime time;
    // EXPECT rather than ASSERT, so a failed conversion marks the test failed and still returns.
    EXPECT_TRUE(platform::ToSystemTime(local, &time));
    return time;
}

} // namespace testsupport
