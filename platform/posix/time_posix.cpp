#include "platform/time.h"

#include <ctime>

#include "clock_internal.h"

namespace platform {

std::uint64_t SystemTickCount() {
    struct timespec now {};
    // Counts the time the machine slept, as the system's tick count does.
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

LocalTime ToLocalTime(SystemTime time) {
    using namespace std::chrono;
    const auto sinceEpoch = time.time_since_epoch();
    const auto wholeSeconds = floor<seconds>(sinceEpoch);
    const std::time_t whole = static_cast<std::time_t>(wholeSeconds.count());
    std::tm calendar{};
    LocalTime local;
    if (localtime_r(&whole, &calendar) == nullptr) {
        return local;
    }
    local.year = calendar.tm_year + 1900;
    local.month = calendar.tm_mon + 1;
    local.day = calendar.tm_mday;
    local.hour = calendar.tm_hour;
    local.minute = calendar.tm_min;
    // A leap second reads as the last second of its minute.
    local.second = calendar.tm_sec > 59 ? 59 : calendar.tm_sec;
    local.millisecond =
        static_cast<int>(duration_cast<milliseconds>(sinceEpoch - wholeSeconds).count());
    local.dayOfWeek = calendar.tm_wday;
    return local;
}

bool ToSystemTime(const LocalTime& local, SystemTime* time) {
    if (local.month < 1 || local.month > 12 || local.day < 1 || local.day > 31 || local.hour < 0 ||
        local.hour > 23 || local.minute < 0 || local.minute > 59 || local.second < 0 ||
        local.second > 59 || local.millisecond < 0 || local.millisecond > 999) {
        return false;
    }
    std::tm calendar{};
    calendar.tm_year = local.year - 1900;
    calendar.tm_mon = local.month - 1;
    calendar.tm_mday = local.day;
    calendar.tm_hour = local.hour;
    calendar.tm_min = local.minute;
    calendar.tm_sec = local.second;
    calendar.tm_isdst = -1; // the machine's rules decide
    const std::time_t whole = std::mktime(&calendar);
    // mktime moves days past the month's end and times in the daylight-saving gap; such a time
    // does not exist.
    if (calendar.tm_year != local.year - 1900 || calendar.tm_mon != local.month - 1 ||
        calendar.tm_mday != local.day || calendar.tm_hour != local.hour ||
        calendar.tm_min != local.minute || calendar.tm_sec != local.second) {
        return false;
    }
    *time = std::chrono::system_clock::from_time_t(whole) +
            std::chrono::milliseconds(local.millisecond);
    return true;
}

} // namespace platform
