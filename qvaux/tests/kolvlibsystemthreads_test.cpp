/*
 * Tests the thread helpers of CKOLVLib::System::Threads: starting a thread from a creator record,
 * starting it suspended, renaming it, and waiting on a handle while the waiting thread processes
 * messages. Gate gives each started thread a body that counts its run and records its system name.
 * The body then blocks until the test opens the gate, so the test decides when the thread ends.
 * The tests read thread names back from /proc. The fixture clears the message pump hook and the
 * clock override after every test, because several tests install them and both are process-wide.
 */
#include "qvaux/kolvlibsystemthreads.h"

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/thread.h"
#include "platform/time.h"
#include "platform/ui.h"

namespace {

namespace Threads = CKOLVLib::System::Threads;
using Threads::MessageProcessing;

// The name the system keeps for a thread of this process.
std::string ThreadComm(std::uint32_t tid) {
    // If the comm file cannot be opened, getline fails and the name stays empty, so an unknown
    // thread yields "".
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// A thread body that blocks until released, so a test decides when it ends.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    std::atomic<int> runs{0};
    // The started thread writes this before it blocks. Tests read it only after WaitForHandle has
    // seen the thread end, so the write comes before the read.
    std::string comm; // the thread's system name, seen from inside the thread

    void Open() {
        std::lock_guard<std::mutex> lock(mutex);
        // The flag is set under the mutex so a body cannot check the predicate, miss the
        // notification and then sleep forever.
        open = true;
        changed.notify_all();
    }

    static std::uint32_t Body(void* parameter) {
        auto* gate = static_cast<Gate*>(parameter);
        // The run is counted before the wait, so a test can see that the body has started while
        // the thread is still blocked.
        gate->runs.fetch_add(1);
        gate->comm = ThreadComm(platform::CurrentThreadId());
        std::unique_lock<std::mutex> lock(gate->mutex);
        // The predicate form survives spurious wakeups. It also lets a gate that is already open
        // pass without waiting at all.
        gate->changed.wait(lock, [gate] { return gate->open; });
        // The fixed return value lets the first test check that GetExitCode reports exactly what
        // the body returned.
        return 42;
    }
};

class ThreadsTest : public ::testing::Test {
protected:
    void TearDown() override {
        platform::SetMessagePumpHook({});
        platform::ClearClockOverride();
    }
};

TEST_F(ThreadsTest, BeginThreadRunsTheFunctionAndNamesTheThread) {
    Gate gate;
    // The gate is opened before the start, so the body runs straight through and the unlimited
    // wait below can finish.
    gate.Open();
    platform::Handle handle;
    std::shared_ptr<platform::Thread> thread;
    // The thread is named from the creator before its body runs. The same thread comes back both
    // as a Thread object and as a generic Handle.
    ASSERT_TRUE(Threads::BeginThread({"QvLogWriter::StartThreadIfNotExists", "qvlogwriter", 404},
                                     &Gate::Body, &gate, Threads::kThreadPriorityNormal, 0, 0,
                                     nullptr, &thread, &handle));
    ASSERT_TRUE(handle);
    ASSERT_TRUE(thread);
    EXPECT_EQ(platform::AsThread(handle), thread);
    // A timeout of 0 means no limit, as the "no limit" row of WaitDeadlineRules confirms.
    EXPECT_TRUE(Threads::WaitForHandle(handle, 0, MessageProcessing::PaintOnly));
    std::uint32_t code = 0;
    ASSERT_TRUE(thread->GetExitCode(&code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(gate.runs.load(), 1);
    // Named before it ran; the system keeps 15 bytes of "QVH/QvLogWriter::...".
    EXPECT_EQ(gate.comm, "QVH/QvLogWriter");
}

TEST_F(ThreadsTest, SuspendedThreadWaitsForResume) {
    Gate gate;
    gate.Open();
    std::shared_ptr<platform::Thread> thread;
    ASSERT_TRUE(Threads::BeginThread({"Test::Suspended", "test", 1}, &Gate::Body, &gate,
                                     Threads::kThreadPriorityNormal, 0, Threads::kCreateSuspended,
                                     nullptr, &thread, nullptr));
    ASSERT_TRUE(thread);
    // A shared_ptr<Thread> converts to a Handle, so one object serves both the thread calls and
    // the wait calls.
    const platform::Handle handle = thread;
    // A suspended thread already counts as running, yet its body has not been entered, so runs is
    // still 0.
    EXPECT_TRUE(Threads::IsThreadRunning(handle));
    EXPECT_EQ(gate.runs.load(), 0);
    thread->Resume();
    EXPECT_TRUE(Threads::WaitForHandle(handle, 0, MessageProcessing::PaintOnly));
    EXPECT_EQ(gate.runs.load(), 1);
    // After a successful wait the thread has ended and no longer counts as running.
    EXPECT_FALSE(Threads::IsThreadRunning(handle));
}

TEST_F(ThreadsTest, ThreadWithoutFunctionEndsWithZero) {
    platform::Handle handle;
    // A null function still gives a real thread. The thread out-parameter may be null when only
    // the handle is wanted.
    ASSERT_TRUE(Threads::BeginThread({"Test::Empty", "test", 2}, nullptr, nullptr,
                                     Threads::kThreadPriorityNormal, 0, 0, nullptr, nullptr,
                                     &handle));
    EXPECT_TRUE(Threads::WaitForHandle(handle, 0, MessageProcessing::PaintOnly));
    // The code starts at 7, so the check proves that GetExitCode wrote the 0.
    std::uint32_t code = 7;
    ASSERT_TRUE(platform::AsThread(handle)->GetExitCode(&code));
    EXPECT_EQ(code, 0u);
}

TEST_F(ThreadsTest, DescriptionCarriesTheTimeAndIsCut) {
    platform::SystemTime fixed;
    ASSERT_TRUE(platform::ToSystemTime({2024, 3, 5, 14, 3, 7, 0, 0}, &fixed));
    // This fixes the wall-clock time that feeds the description's bracketed suffix. The first
    // argument, the tick source used by WaitDeadlineRules, stays empty.
    platform::SetClockOverride({}, [fixed] { return fixed; });

    Gate gate;
    std::shared_ptr<platform::Thread> thread;
    // The thread is started suspended with the gate closed, so it stays alive while the loop
    // renames it three times.
    ASSERT_TRUE(Threads::BeginThread({"Test::Describe", "test", 3}, &Gate::Body, &gate,
                                     Threads::kThreadPriorityNormal, 0, Threads::kCreateSuspended,
                                     nullptr, &thread, nullptr));
    struct Case {
        const char* text;
        const char* comm;
    };
    // The text gets the fixed clock's day and time in brackets, and the system name keeps at most
    // 15 bytes. An empty text therefore keeps the leading space. A long text is cut before its
    // suffix or line number can appear.
    const Case cases[] = {
        {"x", "x [05.14:03:07]"},
        {"", " [05.14:03:07]"},
        {"QVH/QvLogWriter::StartThreadIfNotExists [404]", "QVH/QvLogWriter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(Threads::SetThreadDescription(thread, c.text));
        EXPECT_EQ(ThreadComm(thread->Id()), c.comm);
    }
    // An empty handle cannot be renamed, and the call reports failure instead.
    EXPECT_FALSE(Threads::SetThreadDescription(platform::Handle(), "x"));
    // Opening, resuming and waiting lets the thread finish before gate, which its body still uses,
    // leaves scope.
    gate.Open();
    thread->Resume();
    EXPECT_TRUE(Threads::WaitForHandle(thread, 0, MessageProcessing::PaintOnly));
}

TEST_F(ThreadsTest, WaitWithoutLimitKeepsProcessingMessages) {
    Gate gate;
    platform::Handle handle;
    ASSERT_TRUE(Threads::BeginThread({"Test::Wait", "test", 4}, &Gate::Body, &gate,
                                     Threads::kThreadPriorityNormal, 0, 0, nullptr, nullptr,
                                     &handle));
    // The thread ends only after the waiting thread has processed its messages three times.
    std::vector<MessageProcessing> pumps;
    // The hook runs on the waiting thread each time WaitForHandle processes messages. Opening the
    // gate on the third call proves that the wait keeps pumping while it blocks.
    platform::SetMessagePumpHook([&](MessageProcessing messages) {
        pumps.push_back(messages);
        if (pumps.size() == 3) {
            gate.Open();
        }
    });
    EXPECT_TRUE(Threads::WaitForHandle(handle, 0, MessageProcessing::PaintOnly));
    // The count may exceed three, because the wait can pump again after the gate opens and before
    // it sees the thread end.
    ASSERT_GE(pumps.size(), 3u);
    for (MessageProcessing messages : pumps) {
        // The message filter given to WaitForHandle reaches every pump unchanged.
        EXPECT_EQ(messages, MessageProcessing::PaintOnly);
    }
}

TEST_F(ThreadsTest, WaitGivesUpAtTheLimit) {
    Gate gate;
    platform::Handle handle;
    ASSERT_TRUE(Threads::BeginThread({"Test::Limit", "test", 5}, &Gate::Body, &gate,
                                     Threads::kThreadPriorityNormal, 0, 0, nullptr, nullptr,
                                     &handle));
    std::vector<MessageProcessing> pumps;
    platform::SetMessagePumpHook([&](MessageProcessing messages) { pumps.push_back(messages); });
    // With a 120 ms limit on a thread that cannot end, the wait returns false and the thread keeps
    // running.
    EXPECT_FALSE(Threads::WaitForHandle(handle, 120, MessageProcessing::IncludeUser));
    EXPECT_TRUE(Threads::IsThreadRunning(handle));
    for (MessageProcessing messages : pumps) {
        EXPECT_EQ(messages, MessageProcessing::IncludeUser);
    }
    gate.Open();
    // This unlimited wait ends the thread before the local gate is destroyed under it.
    EXPECT_TRUE(Threads::WaitForHandle(handle, 0, MessageProcessing::IncludeUser));
}

// Any waitable works: one that is signalled after a number of looks, on a clock the message pump
// advances, so the deadline logic runs without real waiting.
class CountingWaitable : public platform::Waitable {
public:
    CountingWaitable(int signalAfter, bool fails) : signalAfter_(signalAfter), fails_(fails) {}
    // The timeout argument is ignored. Each call counts one look, and a failing waitable reports
    // Failed before any counting.
    platform::WaitResult Wait(std::uint32_t) override {
        if (fails_) {
            return platform::WaitResult::Failed;
        }
        // The waitable is signalled from look number signalAfter_ on. For example, signalAfter_ 3
        // gives Timeout, Timeout, Signaled.
        return ++looks_ >= signalAfter_ ? platform::WaitResult::Signaled
                                        : platform::WaitResult::Timeout;
    }

private:
    int signalAfter_;
    bool fails_;
    int looks_ = 0;
};

TEST_F(ThreadsTest, WaitDeadlineRules) {
    struct Case {
        const char* name;
        std::uint32_t timeout;
        int signalAfter; // looks until signalled
        bool fails;
        bool result;
        int pumps;
    };
    // Every message pump advances the clock by 300 ms.
    const Case cases[] = {
        {"no limit", 0, 10, false, true, 10},
        {"limit passes", 1000, 1000, false, false, 4},
        {"signalled in time", 1000, 3, false, true, 3},
        {"signalled after the limit passed", 1000, 5, false, true, 4},
        {"already signalled", 1000, 1, false, true, 1},
        {"wait fails", 0, 1, true, false, 1},
    };
    // Ticks are the fake clock's milliseconds. The pump hook below is the only thing that advances
    // them.
    std::uint64_t ticks = 0;
    int pumps = 0;
    platform::SetClockOverride([&ticks] { return ticks; }, {});
    platform::SetMessagePumpHook([&](MessageProcessing) {
        ++pumps;
        ticks += 300;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case restarts the clock at 5000, so a 1000 ms limit ends at 6000. In "limit passes"
        // the pumps move the clock to 5300, 5600, 5900 and 6200, and the wait gives up after the
        // fourth pump. In "signalled after the limit passed" the fifth look signals although the
        // clock already stands at 6200, and the wait returns true.
        ticks = 5000;
        pumps = 0;
        // A Handle can hold any Waitable, not only a thread.
        const platform::Handle handle = std::make_shared<CountingWaitable>(c.signalAfter, c.fails);
        EXPECT_EQ(Threads::WaitForHandle(handle, c.timeout, MessageProcessing::PaintOnly),
                  c.result);
        EXPECT_EQ(pumps, c.pumps);
    }
    // An empty handle fails both the wait and the running check at once instead of blocking.
    EXPECT_FALSE(Threads::WaitForHandle(platform::Handle(), 0, MessageProcessing::PaintOnly));
    EXPECT_FALSE(Threads::IsThreadRunning(platform::Handle()));
}

TEST(ThreadCreator, Text) {
    EXPECT_EQ(
        (Threads::ThreadCreator{"QvLogWriter::StartThreadIfNotExists", "qvlogwriter", 404}).Text(),
        "QvLogWriter::StartThreadIfNotExists [404]");
    // The macro fills the creator from the call site: the given source, the enclosing function's
    // name and its line.
    const Threads::ThreadCreator here = QV_THREAD_CREATOR("test");
    EXPECT_EQ(here.source, "test");
    // Only a substring is checked, because the exact decorated form of the function name can vary.
    EXPECT_NE(here.functionName.find("ThreadCreator_Text_Test::TestBody"), std::string::npos)
        << here.functionName;
    EXPECT_GT(here.line, 0);
}

} // namespace
