/*
 * Converts between the program's SystemTime and the system's FILETIME and SYSTEMTIME forms, and
 * between a point in time and the machine's local calendar time. Points reach the system as
 * FILETIME units shifted by the fixed epoch offset; local times follow the machine's zone rules
 * for their year, and ToSystemTime checks its answer by converting it back.
 */
#include "platform/time.h"

#include <windows.h>

#include "clock_internal.h"
#include "platform/calendar.h"

namespace platform {

namespace {

// FILETIME counts 100 ns units since 1601-01-01; the system clock counts from 1970-01-01.
constexpr std::int64_t kUnitsFrom1601To1970 = 116444736000000000LL;
using FileTimeUnits = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;

FILETIME ToFileTime(SystemTime time) {
    // For example, the system clock's epoch gives exactly kUnitsFrom1601To1970, and one second
    // later adds 10,000,000.
    const std::int64_t units =
        std::chrono::duration_cast<FileTimeUnits>(time.time_since_epoch()).count() +
        kUnitsFrom1601To1970;
    ULARGE_INTEGER value;
    value.QuadPart = static_cast<ULONGLONG>(units);
    return FILETIME{value.LowPart, value.HighPart};
}

SystemTime FromFileTime(const FILETIME& fileTime) {
    ULARGE_INTEGER value;
    value.LowPart = fileTime.dwLowDateTime;
    value.HighPart = fileTime.dwHighDateTime;
    // The inverse of ToFileTime: a FILETIME equal to the offset gives the system clock's epoch.
    const FileTimeUnits units(static_cast<std::int64_t>(value.QuadPart) - kUnitsFrom1601To1970);
    return SystemTime(std::chrono::duration_cast<SystemTime::duration>(units));
}

LocalTime FromSystemTime(const SYSTEMTIME& time) {
    return LocalTime{time.wYear,   time.wMonth,  time.wDay,          time.wHour,
                     time.wMinute, time.wSecond, time.wMilliseconds, time.wDayOfWeek};
}

// The local time of a point, in the machine's zone and its rules for that year.
bool LocalOf(SystemTime time, SYSTEMTIME* local) {
    const FILETIME fileTime = ToFileTime(time);
    SYSTEMTIME utc;
    return ::FileTimeToSystemTime(&fileTime, &utc) &&
           ::SystemTimeToTzSpecificLocalTime(nullptr, &utc, local);
}

} // namespace

std::uint64_t SystemTickCount() {
    // Milliseconds since the system started, in a 64-bit count that does not wrap as the 32-bit
    // tick count does.
    return ::GetTickCount64();
}

LocalTime ToLocalTime(SystemTime time) {
    using namespace std::chrono;
    // Whole milliseconds, rounded down as the other direction expects.
    const SystemTime whole = floor<milliseconds>(time);
    SYSTEMTIME local;
    if (!LocalOf(whole, &local)) {
        // A conversion the system refuses gives a default LocalTime, not an error.
        return LocalTime{};
    }
    return FromSystemTime(local);
}

bool ToSystemTime(const LocalTime& local, SystemTime* time) {
    // Fields are checked before the WORD casts, which would wrap a negative or oversized value.
    if (!IsValidCalendarTime(local) || local.millisecond < 0 || local.millisecond > 999) {
        return false;
    }
    SYSTEMTIME wanted{};
    wanted.wYear = static_cast<WORD>(local.year);
    wanted.wMonth = static_cast<WORD>(local.month);
    wanted.wDay = static_cast<WORD>(local.day);
    wanted.wHour = static_cast<WORD>(local.hour);
    wanted.wMinute = static_cast<WORD>(local.minute);
    wanted.wSecond = static_cast<WORD>(local.second);
    wanted.wMilliseconds = static_cast<WORD>(local.millisecond);
    SYSTEMTIME utc;
    FILETIME fileTime;
    if (!::TzSpecificLocalTimeToSystemTime(nullptr, &wanted, &utc) ||
        !::SystemTimeToFileTime(&utc, &fileTime)) {
        return false;
    }
    const SystemTime result = FromFileTime(fileTime);
    // A time in the gap of a switch to daylight saving does not exist: it comes back as another.
    SYSTEMTIME back;
    // Converting back and comparing every field down to the second rejects clock times the zone
    // skips, such as one inside the hour jumped over.
    if (!LocalOf(result, &back) || back.wYear != wanted.wYear || back.wMonth != wanted.wMonth ||
        back.wDay != wanted.wDay || back.wHour != wanted.wHour || back.wMinute != wanted.wMinute ||
        back.wSecond != wanted.wSecond) {
        return false;
    }
    *time = result;
    return true;
}

} // namespace platform
