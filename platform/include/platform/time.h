// Clocks: the tick count and the local date and time, with a seam for tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace platform {

// Milliseconds since the system started (never goes backwards).
std::uint64_t GetTickCount64();

// Local calendar time, as the system's local time record holds it.
struct LocalTime {
    int year = 0;        // e.g. 2024
    int month = 0;       // 1..12
    int day = 0;         // 1..31
    int hour = 0;        // 0..23
    int minute = 0;      // 0..59
    int second = 0;      // 0..59
    int millisecond = 0; // 0..999
    int dayOfWeek = 0;   // 0 = Sunday
};

using SystemTime = std::chrono::system_clock::time_point;

SystemTime GetSystemTimeNow();
LocalTime GetLocalTime();
// Conversions between a point in time and the local calendar time (time zone and daylight saving
// of the machine). ToSystemTime ignores dayOfWeek; false for a time that does not exist.
LocalTime ToLocalTime(SystemTime time);
bool ToSystemTime(const LocalTime& local, SystemTime* time);

// Test seam: replaces the tick count and the current time (either may be empty to keep the real
// one). ClearClockOverride restores both.
void SetClockOverride(std::function<std::uint64_t()> ticks, std::function<SystemTime()> now);
void ClearClockOverride();

} // namespace platform
