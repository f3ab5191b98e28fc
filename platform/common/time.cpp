// The clocks' test seam, and what the system's clocks give when it is not set.
#include "platform/time.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <new>

#include "clock_internal.h"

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
    return SystemTickCount();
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
