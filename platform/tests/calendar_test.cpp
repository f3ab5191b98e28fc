/*
 * Checks month lengths, leap years included, and which LocalTime values count as a real date and
 * time, field by field and at both ends of the accepted year range.
 */
#include "platform/calendar.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Calendar, CountsTheDaysOfAMonth) {
    struct Case {
        int year;
        int month;
        int days;
    };
    // 1900 is divisible by 100 but not by 400, so its February has 28 days; 2000 is divisible by
    // 400 and has 29.
    const Case cases[] = {
        {2023, 2, 28}, {2024, 2, 29}, {1900, 2, 28},  {2000, 2, 29},
        {2024, 1, 31}, {2024, 4, 30}, {2024, 12, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month));
        EXPECT_EQ(platform::DaysInMonth(c.year, c.month), c.days);
    }
}

TEST(Calendar, TellsARealDateAndTime) {
    struct Case {
        const char* name;
        platform::LocalTime time;
        bool valid;
    };
    // Each LocalTime is year, month, day, hour, minute, second; years 1601 to 30827 pass, hours 0
    // to 23, minutes and seconds 0 to 59, and the day is checked against its month's length.
    const Case cases[] = {
        {"ordinary", {2024, 3, 5, 13, 7, 9}, true},
        {"leap day", {2024, 2, 29, 0, 0, 0}, true},
        {"no leap day", {2023, 2, 29, 0, 0, 0}, false},
        {"first year", {1601, 1, 1, 0, 0, 0}, true},
        {"before the first year", {1600, 12, 31, 23, 59, 59}, false},
        {"last year", {30827, 12, 31, 23, 59, 59}, true},
        {"after the last year", {30828, 1, 1, 0, 0, 0}, false},
        {"month 0", {2024, 0, 1, 0, 0, 0}, false},
        {"month 13", {2024, 13, 1, 0, 0, 0}, false},
        {"day 0", {2024, 1, 0, 0, 0, 0}, false},
        {"day 31 of April", {2024, 4, 31, 0, 0, 0}, false},
        {"hour 24", {2024, 1, 1, 24, 0, 0}, false},
        {"minute 60", {2024, 1, 1, 0, 60, 0}, false},
        {"second 60", {2024, 1, 1, 0, 0, 60}, false},
        {"negative hour", {2024, 1, 1, -1, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::IsValidCalendarTime(c.time), c.valid);
    }
}

} // namespace
