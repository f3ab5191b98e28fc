/*
 * Gregorian calendar rules: leap years by the 4/100/400 test, month lengths, and a field-by-field
 * range check of a LocalTime.
 */
#include "platform/calendar.h"

namespace platform {

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month must be 1 to 12, because it indexes kDays as month - 1. February of 1900 gives 28 and of
// 2000 gives 29.
int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool IsValidCalendarTime(const LocalTime& time) {
    // Seconds stop at 59, so a leap second is rejected.
    return time.year >= 1601 && time.year <= 30827 && time.month >= 1 && time.month <= 12 &&
           time.day >= 1 && time.day <= DaysInMonth(time.year, time.month) && time.hour >= 0 &&
           time.hour <= 23 && time.minute >= 0 && time.minute <= 59 && time.second >= 0 &&
           time.second <= 59;
}

} // namespace platform
