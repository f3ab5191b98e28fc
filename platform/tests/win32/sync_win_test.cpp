// Named objects on Windows are the system's: visible under their names in the session, and a mutex
// whose owner ended is handed on.
#include "platform/sync.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <windows.h>

#include "platform/error.h"

namespace {

using platform::kInfinite;
using platform::NamedMutex;
using platform::SharedMapping;
using platform::WaitResult;

TEST(SyncWin, NamedObjectsAreTheSystemsInTheSessionNamespace) {
    auto mutex = NamedMutex::Create("QVLOGGERV2_MTX_WIN");
    ASSERT_TRUE(mutex);
    HANDLE seen = ::OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\QVLOGGERV2_MTX_WIN");
    EXPECT_NE(seen, nullptr);
    if (seen != nullptr) {
        ::CloseHandle(seen);
    }

    auto mapping = SharedMapping::Create("Local\\QVLOGGERV2_MEM_WIN", 4);
    ASSERT_TRUE(mapping);
    HANDLE file = ::OpenFileMappingW(FILE_MAP_READ, FALSE, L"Local\\QVLOGGERV2_MEM_WIN");
    ASSERT_NE(file, nullptr);
    void* view = ::MapViewOfFile(file, FILE_MAP_READ, 0, 0, 4);
    ASSERT_NE(view, nullptr);
    *static_cast<volatile std::uint32_t*>(mapping->Data()) = 0x2A;
    EXPECT_EQ(*static_cast<volatile std::uint32_t*>(view), 0x2Au);
    ::UnmapViewOfFile(view);
    ::CloseHandle(file);
}

TEST(SyncWin, AMutexWhoseOwnerEndedGoesToTheNextWaiter) {
    auto mutex = NamedMutex::Create("Local\\abandoned");
    ASSERT_TRUE(mutex);
    std::thread owner([&] { EXPECT_EQ(mutex->Lock(kInfinite), WaitResult::Signaled); });
    owner.join();
    // The owner is gone without unlocking: the wait is granted, and this thread owns the mutex.
    EXPECT_EQ(mutex->Lock(5000), WaitResult::Signaled);
    std::thread other([&] { EXPECT_EQ(mutex->Lock(0), WaitResult::Timeout); });
    other.join();
    EXPECT_TRUE(mutex->Unlock());
    EXPECT_FALSE(mutex->Unlock());
    EXPECT_EQ(platform::GetLastError(), platform::kErrorNotOwner);
}

} // namespace
