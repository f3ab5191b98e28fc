/*
 * Tests the thread wrapper: starting running or suspended, waiting with timeouts, exit codes,
 * naming, the handle type and ids. A body returns a 32-bit exit code. Start gives a shared_ptr
 * that can be waited on directly or through WaitForHandle, and GetExitCode succeeds only after the
 * body has returned. An exception leaving a body ends the thread with kThreadExceptionExitCode and
 * goes to the diagnostic sink, which ThreadExceptionTest installs and removes around each test.
 * Events hold bodies in place, so a thread can be examined while it is known to be running.
 */
#include "platform/thread.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/diagnostics.h"
#include "platform/error.h"
#include "platform/sync.h"

namespace {

using platform::Event;
using platform::kInfinite;
using platform::ResetMode;
using platform::Thread;
using platform::ThreadStart;
using platform::WaitResult;

TEST(ThreadTest, SuspendedThreadRunsOnlyAfterResume) {
    std::atomic<bool> ran{false};
    std::atomic<std::uint32_t> idInside{0};
    auto thread = Thread::Start(
        [&]() -> std::uint32_t {
            ran = true;
            idInside = platform::CurrentThreadId();
            return 7;
        },
        ThreadStart::Suspended);
    ASSERT_TRUE(thread);
    // The thread exists and has its id before it runs.
    ASSERT_NE(thread->Id(), 0u);
    // Neither the 50 ms wait nor GetExitCode may succeed while the thread is held back.
    EXPECT_EQ(thread->Wait(50), WaitResult::Timeout);
    EXPECT_FALSE(ran.load());
    std::uint32_t code = 0;
    EXPECT_FALSE(thread->GetExitCode(&code));

    thread->Resume();
    EXPECT_EQ(thread->Wait(kInfinite), WaitResult::Signaled);
    EXPECT_TRUE(ran.load());
    // The id seen inside the body equals Id() and differs from the test's own thread.
    EXPECT_EQ(idInside.load(), thread->Id());
    EXPECT_NE(thread->Id(), platform::CurrentThreadId());
    ASSERT_TRUE(thread->GetExitCode(&code));
    EXPECT_EQ(code, 7u);
}

TEST(ThreadTest, WaitTimesOutWhileRunningAndExitCodeComesAtTheEnd) {
    Event go(ResetMode::Manual, false);
    auto thread = Thread::Start(
        [&]() -> std::uint32_t {
            go.Wait(kInfinite);
            return 0xC0DE;
        },
        ThreadStart::Running);
    ASSERT_TRUE(thread);
    // Both a zero and a short timeout report Timeout while the body blocks on go. Once it has
    // returned, Wait(0) keeps reporting Signaled.
    EXPECT_EQ(thread->Wait(0), WaitResult::Timeout);
    EXPECT_EQ(thread->Wait(20), WaitResult::Timeout);
    std::uint32_t code = 0;
    EXPECT_FALSE(thread->GetExitCode(&code));
    go.Set();
    EXPECT_EQ(platform::WaitForHandle(thread, kInfinite), WaitResult::Signaled);
    ASSERT_TRUE(thread->GetExitCode(&code));
    EXPECT_EQ(code, 0xC0DEu);
    EXPECT_EQ(thread->Wait(0), WaitResult::Signaled);
}

TEST(ThreadTest, NamingAnEndedThreadFails) {
    auto thread = Thread::Start([]() -> std::uint32_t { return 0; }, ThreadStart::Running);
    ASSERT_TRUE(thread);
    ASSERT_EQ(thread->Wait(kInfinite), WaitResult::Signaled);
    // A name can be set only while the thread runs; after the end, SetName fails with
    // kErrorThreadEnded.
    EXPECT_FALSE(thread->SetName("late"));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorThreadEnded);
}

// The sink runs on the worker thread, so reported is guarded by reportMutex for both the writer
// and the reader.
std::mutex reportMutex;
std::string reported;

void CaptureReport(std::string_view source, std::string_view function, std::string_view text) {
    std::lock_guard<std::mutex> guard(reportMutex);
    reported = std::string(source) + "|" + std::string(function) + "|" + std::string(text);
}

class ThreadExceptionTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SetDiagnosticSink(&CaptureReport); }
    void TearDown() override { platform::SetDiagnosticSink(nullptr); }
};

TEST_F(ThreadExceptionTest, ExceptionEndsTheThreadWithItsCodeAndIsReported) {
    const struct {
        const char* name;
        std::function<std::uint32_t()> body;
        const char* expectedText;
    } cases[] = {
        {"standard exception", []() -> std::uint32_t { throw std::runtime_error("disk on fire"); },
         "disk on fire"},
        {"anything else", []() -> std::uint32_t { throw 42; }, "ended by an exception"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        {
            // Clearing before each case keeps one case's report from satisfying the next case's
            // checks.
            std::lock_guard<std::mutex> guard(reportMutex);
            reported.clear();
        }
        auto thread = Thread::Start(test.body, ThreadStart::Running);
        ASSERT_TRUE(thread);
        ASSERT_EQ(thread->Wait(kInfinite), WaitResult::Signaled);
        std::uint32_t code = 0;
        ASSERT_TRUE(thread->GetExitCode(&code));
        EXPECT_EQ(code, platform::kThreadExceptionExitCode);
        // The report is read only after Wait, so the sink must be called before the thread counts
        // as ended. The report must contain the message, or the fallback text for non-standard
        // exceptions, and also the thread id.
        std::lock_guard<std::mutex> guard(reportMutex);
        EXPECT_NE(reported.find(test.expectedText), std::string::npos) << reported;
        EXPECT_NE(reported.find(std::to_string(thread->Id())), std::string::npos) << reported;
    }
}

// Waits (bounded, as a safety net only) until nothing refers to the token any more.
bool WaitUntilReleased(const std::weak_ptr<int>& token) {
    // Checks every 10 ms for up to 3000 rounds, about 30 seconds in all.
    for (int i = 0; i < 3000 && !token.expired(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return token.expired();
}

TEST(ThreadTest, RunsToItsEndWithoutHandles) {
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    Event go(ResetMode::Manual, false);
    Event finished(ResetMode::Manual, false);
    auto thread = Thread::Start(
        [&go, &finished, token]() -> std::uint32_t {
            go.Wait(kInfinite);
            finished.Set();
            return 0;
        },
        ThreadStart::Running);
    ASSERT_TRUE(thread);
    token.reset();
    // Dropping the only Thread pointer must not stop the thread: it still runs on once go is set.
    thread.reset();
    go.Set();
    EXPECT_EQ(finished.Wait(kInfinite), WaitResult::Signaled);
    // What the body held is released when it ends.
    EXPECT_TRUE(WaitUntilReleased(watch));
}

TEST(ThreadTest, SuspendedThreadWithoutHandlesEndsWithoutRunning) {
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    auto ran = std::make_shared<std::atomic<bool>>(false);
    auto thread = Thread::Start(
        [ran, token]() -> std::uint32_t {
            *ran = true;
            return 0;
        },
        ThreadStart::Suspended);
    ASSERT_TRUE(thread);
    token.reset();
    // Dropping the only pointer to a suspended thread must end it without running the body, and
    // must still release the body's captures. ran is shared, so it can be read whenever the thread
    // ends.
    thread.reset();
    EXPECT_TRUE(WaitUntilReleased(watch));
    EXPECT_FALSE(ran->load());
}

TEST(ThreadTest, HandlesAndStartFailures) {
    auto thread = Thread::Start([]() -> std::uint32_t { return 0; }, ThreadStart::Running);
    ASSERT_TRUE(thread);
    // A thread's shared_ptr converts to a Handle. AsThread gives the thread back, and null for a
    // handle to another kind of object or for null.
    const platform::Handle handle = thread;
    EXPECT_EQ(platform::AsThread(handle), thread);
    EXPECT_EQ(platform::AsThread(std::make_shared<Event>(ResetMode::Auto, false)), nullptr);
    EXPECT_EQ(platform::AsThread(nullptr), nullptr);
    EXPECT_EQ(thread->Wait(kInfinite), WaitResult::Signaled);

    EXPECT_EQ(Thread::Start(nullptr, ThreadStart::Running), nullptr);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidArgument);
}

TEST(ThreadTest, CurrentThreadIdTellsThreadsApart) {
    const std::uint32_t id = platform::CurrentThreadId();
    EXPECT_NE(id, 0u);
    std::uint32_t other = 0;
    std::thread([&] { other = platform::CurrentThreadId(); }).join();
    EXPECT_NE(other, id);
    EXPECT_NE(other, 0u);
}

} // namespace
