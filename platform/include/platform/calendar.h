// Dates of the Gregorian calendar, in the range the system's calendar time holds.
#pragma once

#include "platform/time.h"

namespace platform {

bool IsLeapYear(int year);
// 28 to 31; `month` is 1 to 12.
int DaysInMonth(int year, int month);
// Whether the fields form a real date (years 1601 to 30827) and time of day; the milliseconds and
// the day of the week are not looked at.
bool IsValidCalendarTime(const LocalTime& time);

} // namespace platform
