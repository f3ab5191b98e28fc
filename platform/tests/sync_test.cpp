/*
 * Exercises events in auto and manual reset modes, waiting through a generic handle, named mutexes
 * and named shared memory. Worker threads block on an event and report their release through
 * ReleaseCounter, so the main thread can check counts without polling. Named objects are expected
 * to be shared by name only while some shared_ptr still holds them; after the last one is dropped,
 * Create makes a new object. Failures show in the platform's last-error value, which some tests
 * clear first so an earlier code cannot pass the check.
 */
#include "platform/sync.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error.h"

namespace {

using platform::Event;
using platform::kInfinite;
using platform::NamedMutex;
using platform::ResetMode;
using platform::SharedMapping;
using platform::WaitResult;

// Counts the waiters an event has let through; the test waits for a count without spinning.
class ReleaseCounter {
public:
    void Add() {
        // The count changes under the mutex, and every waiter is woken, since each may be waiting
        // for a different count.
        std::lock_guard<std::mutex> guard(mutex_);
        ++count_;
        changed_.notify_all();
    }
    // Waits (bounded, as a safety net only) until at least `count` were released.
    int WaitFor(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate form rechecks the count on each wakeup, so a spurious wakeup or an Add
        // made before the wait is handled. After 30 seconds it returns the count reached, which
        // the caller's check then sees as too low.
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return count_ >= count; });
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

TEST(EventTest, AutoResetReleasesOneWaiterPerSet) {
    Event event(ResetMode::Auto, false);
    ReleaseCounter released;
    constexpr int kWaiters = 3;
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&] {
            if (event.Wait(kInfinite) == WaitResult::Signaled) {
                released.Add();
            }
        });
    }
    // Each Set must release exactly one of the three blocked waiters, so after the n-th Set the
    // count is n.
    for (int set = 1; set <= kWaiters; ++set) {
        SCOPED_TRACE(set);
        event.Set();
        EXPECT_EQ(released.WaitFor(set), set);
        // The release consumed the signal: nothing is left for anyone else.
        EXPECT_EQ(event.Wait(0), WaitResult::Timeout);
    }
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
}

TEST(EventTest, AutoResetSignalWaitsForItsWaiter) {
    // Starting signaled, the first zero-timeout Wait takes the signal and clears it. Two Sets in a
    // row still leave only one signal.
    Event event(ResetMode::Auto, true);
    EXPECT_EQ(event.Wait(0), WaitResult::Signaled);
    EXPECT_EQ(event.Wait(0), WaitResult::Timeout);
    event.Set();
    event.Set(); // no count: one signal
    EXPECT_EQ(event.Wait(10), WaitResult::Signaled);
    EXPECT_EQ(event.Wait(10), WaitResult::Timeout);
}

TEST(EventTest, ManualResetReleasesEveryoneUntilReset) {
    Event event(ResetMode::Manual, false);
    EXPECT_EQ(event.Wait(10), WaitResult::Timeout);
    ReleaseCounter released;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            if (event.Wait(kInfinite) == WaitResult::Signaled) {
                released.Add();
            }
        });
    }
    // One Set releases all three waiters, and the event stays signaled for any later Wait until
    // Reset.
    event.Set();
    EXPECT_EQ(released.WaitFor(3), 3);
    EXPECT_EQ(event.Wait(0), WaitResult::Signaled);
    EXPECT_EQ(event.Wait(0), WaitResult::Signaled);
    event.Reset();
    EXPECT_EQ(event.Wait(0), WaitResult::Timeout);
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
}

TEST(EventTest, WaitsThroughItsHandle) {
    auto event = std::make_shared<Event>(ResetMode::Manual, false);
    // The handle is made from the shared_ptr to the event. A null handle makes the wait fail
    // instead of blocking.
    const platform::Handle handle = event;
    EXPECT_EQ(platform::WaitForHandle(handle, 0), WaitResult::Timeout);
    std::thread setter([&] { event->Set(); });
    EXPECT_EQ(platform::WaitForHandle(handle, kInfinite), WaitResult::Signaled);
    setter.join();
    EXPECT_EQ(platform::WaitForHandle(nullptr, 0), WaitResult::Failed);
}

TEST(NamedMutexTest, OneObjectPerNameWhileReferenced) {
    bool existed = true;
    // existed tells whether the name was already held. Names are case-sensitive, and a name
    // without the "Local\" prefix is treated as having it.
    auto first = NamedMutex::Create("Local\\QVLOGGERV2_MTX_4711", &existed);
    ASSERT_TRUE(first);
    EXPECT_FALSE(existed);
    EXPECT_EQ(first->Name(), "Local\\QVLOGGERV2_MTX_4711");
    auto second = NamedMutex::Create("Local\\QVLOGGERV2_MTX_4711", &existed);
    EXPECT_TRUE(existed);
    EXPECT_EQ(first, second);
    EXPECT_EQ(NamedMutex::Create("QVLOGGERV2_MTX_4711"), first); // "Local\" is the default
    EXPECT_NE(NamedMutex::Create("Local\\qvloggerv2_mtx_4711"), first);
    EXPECT_NE(NamedMutex::Create("Local\\QVLOGGERV2_MTX_4712"), first);

    // Dropping both references destroys the object, as the expired weak_ptr shows. The same name
    // then yields a new object with existed false.
    std::weak_ptr<NamedMutex> watch = first;
    first.reset();
    second.reset();
    EXPECT_TRUE(watch.expired());
    auto fresh = NamedMutex::Create("Local\\QVLOGGERV2_MTX_4711", &existed);
    EXPECT_FALSE(existed);

    // Unnamed mutexes are all different.
    EXPECT_NE(NamedMutex::Create(""), NamedMutex::Create(""));
}

TEST(NamedMutexTest, OwnerLocksRecursivelyAndOnlyTheOwnerUnlocks) {
    auto mutex = NamedMutex::Create("Local\\recursive");
    ASSERT_EQ(mutex->Lock(kInfinite), WaitResult::Signaled);
    // The owning thread's second lock succeeds at once, leaving two locks to undo.
    ASSERT_EQ(mutex->Lock(0), WaitResult::Signaled);

    std::thread other([&] {
        EXPECT_EQ(mutex->Lock(0), WaitResult::Timeout);
        EXPECT_EQ(mutex->Lock(20), WaitResult::Timeout);
        // Another thread can neither take the mutex nor release it. The last error is cleared
        // first so that only the failed Unlock can have set kErrorNotOwner.
        platform::SetLastError(0);
        EXPECT_FALSE(mutex->Unlock());
        EXPECT_EQ(platform::GetLastError(), platform::kErrorNotOwner);
    });
    other.join();

    EXPECT_TRUE(mutex->Unlock());
    // Still owned: one lock is left.
    std::thread stillOwned([&] { EXPECT_EQ(mutex->Lock(0), WaitResult::Timeout); });
    stillOwned.join();
    // The second Unlock frees the mutex, and a third has nothing to release, so it fails with
    // kErrorNotOwner.
    EXPECT_TRUE(mutex->Unlock());
    EXPECT_FALSE(mutex->Unlock());
    EXPECT_EQ(platform::GetLastError(), platform::kErrorNotOwner);
}

TEST(NamedMutexTest, WaiterGetsTheMutexWhenReleased) {
    auto mutex = NamedMutex::Create("Local\\handover");
    ASSERT_EQ(mutex->Lock(kInfinite), WaitResult::Signaled);
    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        auto same = NamedMutex::Create("Local\\handover");
        if (same->Lock(kInfinite) == WaitResult::Signaled) {
            acquired = true;
            EXPECT_TRUE(same->Unlock());
        }
    });
    // This must still be false whatever the scheduling, because the main thread holds the mutex
    // until the next line.
    EXPECT_FALSE(acquired.load());
    EXPECT_TRUE(mutex->Unlock());
    waiter.join();
    EXPECT_TRUE(acquired.load());
    EXPECT_EQ(mutex->Lock(0), WaitResult::Signaled);
    EXPECT_TRUE(mutex->Unlock());
}

TEST(NamedMutexTest, ConcurrentCreateAndReleaseKeepOneObjectPerName) {
    // Threads that open and drop the same name must always agree on the object while they overlap.
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                auto a = NamedMutex::Create("Local\\churn");
                auto b = NamedMutex::Create("Local\\churn");
                // a and b are both alive when compared, so a mismatch would mean two objects for
                // one name while other threads drop or create it.
                if (a != b) {
                    ++mismatches;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(SharedMappingTest, SharedByNameZeroedAndFreedWithTheLastReference) {
    bool existed = true;
    // A fresh 4-byte mapping comes zeroed and 8-byte aligned. value starts at 1, so a read that
    // copied nothing would show.
    auto first = SharedMapping::Create("Local\\QVLOGGERV2_MAP_4711", 4, &existed);
    ASSERT_TRUE(first);
    EXPECT_FALSE(existed);
    ASSERT_EQ(first->Size(), 4u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first->Data()) % 8, 0u);
    std::uint32_t value = 1;
    std::memcpy(&value, first->Data(), 4);
    EXPECT_EQ(value, 0u);

    value = 0x12345678;
    std::memcpy(first->Data(), &value, 4);
    auto second = SharedMapping::Create("Local\\QVLOGGERV2_MAP_4711", 4, &existed);
    ASSERT_TRUE(second);
    EXPECT_TRUE(existed);
    EXPECT_EQ(second->Data(), first->Data());
    // Reopening with a smaller size succeeds, but asking for more than the mapping holds fails
    // with kErrorInvalidArgument.
    EXPECT_TRUE(SharedMapping::Create("QVLOGGERV2_MAP_4711", 2)); // smaller is fine

    platform::SetLastError(0);
    EXPECT_FALSE(SharedMapping::Create("Local\\QVLOGGERV2_MAP_4711", 8));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidArgument);

    // With one reference left, the memory keeps the written value. Dropping the last one frees it,
    // and the next Create gets new zeroed memory.
    first.reset();
    std::memcpy(&value, second->Data(), 4);
    EXPECT_EQ(value, 0x12345678u); // alive while one reference is left
    std::weak_ptr<SharedMapping> watch = second;
    second.reset();
    EXPECT_TRUE(watch.expired());

    auto fresh = SharedMapping::Create("Local\\QVLOGGERV2_MAP_4711", 4, &existed);
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(existed);
    std::memcpy(&value, fresh->Data(), 4);
    EXPECT_EQ(value, 0u);
}

TEST(SharedMappingTest, EmptyMappingIsRefused) {
    // A size of 0 is refused whether the mapping is named or not, and each unnamed mapping has its
    // own memory.
    EXPECT_FALSE(SharedMapping::Create("Local\\empty", 0));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidArgument);
    EXPECT_FALSE(SharedMapping::Create("", 0));
    auto unnamed = SharedMapping::Create("", 3);
    ASSERT_TRUE(unnamed);
    EXPECT_NE(unnamed->Data(), SharedMapping::Create("", 3)->Data());
}

} // namespace
