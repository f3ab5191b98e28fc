#include "platform/time.h"

#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>

namespace platform {

namespace {

// The test seam. Readers take a reference under the lock and call it outside, so an override may
// itself use the clocks; the flag keeps the lock off the path when nothing is overridden.
struct ClockOverride {
    std::mutex mutex;
    std::atomic<bool> active{false};
    std::shared_ptr<const std::function<std::uint64_t()>> ticks;
    std::shared_ptr<const std::function<SystemTime()>> now;

    static ClockOverride& Instance() {
        static ClockOverride* instance = new ClockOverride;
        return *instance;
    }
};

template <typename Function>
std::shared_ptr<const Function> Current(std::shared_ptr<const Function> ClockOverride::*member) {
    ClockOverride& clock = ClockOverride::Instance();
    if (!clock.active.load(std::memory_order_acquire)) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(clock.mutex);
    return clock.*member;
}

} // namespace

std::uint64_t GetTickCount64() {
    if (const auto ticks = Current(&ClockOverride::ticks)) {
        return (*ticks)();
    }
    struct timespec now {};
    // Counts the time the machine slept, as the system's tick count does.
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

SystemTime GetSystemTimeNow() {
    if (const auto now = Current(&ClockOverride::now)) {
        return (*now)();
    }
    return std::chrono::system_clock::now();
}

LocalTime GetLocalTime() {
    return ToLocalTime(GetSystemTimeNow());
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

void SetClockOverride(std::function<std::uint64_t()> ticks, std::function<SystemTime()> now) {
    ClockOverride& clock = ClockOverride::Instance();
    std::shared_ptr<const std::function<std::uint64_t()>> newTicks;
    std::shared_ptr<const std::function<SystemTime()>> newNow;
    try {
        if (ticks) {
            newTicks = std::make_shared<const std::function<std::uint64_t()>>(std::move(ticks));
        }
        if (now) {
            newNow = std::make_shared<const std::function<SystemTime()>>(std::move(now));
        }
    } catch (const std::bad_alloc&) {
        return;
    }
    // The replaced functions are destroyed after the lock is released.
    std::lock_guard<std::mutex> guard(clock.mutex);
    clock.ticks.swap(newTicks);
    clock.now.swap(newNow);
    clock.active.store(clock.ticks || clock.now, std::memory_order_release);
}

void ClearClockOverride() {
    SetClockOverride(nullptr, nullptr);
}

} // namespace platform
