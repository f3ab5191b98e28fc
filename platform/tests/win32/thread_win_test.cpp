// Threads on Windows: a suspended thread exists with its id before it runs, and its name is the
// system's thread description, whole.
#include "platform/thread.h"

#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include <windows.h>

#include "platform/sync.h"

namespace {

using platform::Event;
using platform::kInfinite;
using platform::ResetMode;
using platform::Thread;
using platform::ThreadStart;
using platform::WaitResult;

using GetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PWSTR*);

// A thread started suspended must already have a system id that OpenThread accepts, and must
// report STILL_ACTIVE before its body has run. After Resume, the body's return value of 3 becomes
// the system exit code.
TEST(ThreadWin, SuspendedThreadExistsWithItsIdBeforeItRuns) {
    std::atomic<bool> ran{false};
    auto thread = Thread::Start(
        [&]() -> std::uint32_t {
            ran = true;
            return 3;
        },
        ThreadStart::Suspended);
    ASSERT_TRUE(thread);
    // A separate system handle lets the test wait for the thread and read its exit code without
    // the Thread object.
    HANDLE system = ::OpenThread(THREAD_QUERY_INFORMATION | SYNCHRONIZE, FALSE, thread->Id());
    ASSERT_NE(system, nullptr);
    DWORD code = 0;
    EXPECT_TRUE(::GetExitCodeThread(system, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_FALSE(ran.load());
    thread->Resume();
    // ran is read only after this wait, so the body has surely finished.
    EXPECT_EQ(::WaitForSingleObject(system, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(::GetExitCodeThread(system, &code));
    EXPECT_EQ(code, 3u);
    ::CloseHandle(system);
    EXPECT_TRUE(ran.load());
}

TEST(ThreadWin, NameIsTheSystemsDescriptionWhole) {
    // GetThreadDescription is looked up at run time, so the test still builds and runs on systems
    // that lack it.
    const auto describe = reinterpret_cast<GetThreadDescriptionFunction>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    if (describe == nullptr) {
        GTEST_SKIP() << "This system has no GetThreadDescription (Windows 10 1607 and later, Wine "
                        "from 5.x): there is no name to read back";
    }
    // The thread blocks on a manual-reset event, so it is still alive when its description is
    // read.
    Event done(ResetMode::Manual, false);
    auto thread = Thread::Start(
        [&]() -> std::uint32_t {
            done.Wait(kInfinite);
            return 0;
        },
        ThreadStart::Running);
    ASSERT_TRUE(thread);
    // The name ends in the bytes FC DF, which the description must show as ü and ß, with the long
    // name kept whole.
    const std::string name = "QVH/QvLogWriter::StartThreadIfNotExists [404] Gr\xFC\xDF"
                             "e";
    ASSERT_TRUE(thread->SetName(name));
    HANDLE system = ::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, thread->Id());
    ASSERT_NE(system, nullptr);
    PWSTR description = nullptr;
    const HRESULT result = describe(system, &description);
    ::CloseHandle(system);
    // done is set only after the description has been read and the handle closed, which then lets
    // the thread end.
    done.Set();
    ASSERT_TRUE(SUCCEEDED(result));
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(std::wstring(description),
              L"QVH/QvLogWriter::StartThreadIfNotExists [404] Gr\u00FC\u00DF"
              L"e");
    ::LocalFree(description);
    // Wait returns Signaled once the thread's function has returned.
    EXPECT_EQ(thread->Wait(kInfinite), WaitResult::Signaled);
}

} // namespace
