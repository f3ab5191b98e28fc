// The worker thread's life: it runs the controller to the end, waits for the dialog's stop
// request, and a worker blocked in a question nobody answers is reported, not freed under it.
#include "qvquarnsetup/controllerthread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "qvquarnsetup/setupcontext.h"
#include "qvquarnsetup/uiinterface.h"
#include "testsupport/testsupport.h"

namespace {

// Answers every question at once with "cancel" - or, while `blocked`, holds every question until
// released.
class GateUi final : public UiInterface, public ILegalsConfirmation {
public:
    explicit GateUi(SetupContext& context) : context_(context) {}

    // Every message box the controller shows is answered with cancel, once the gate lets the call
    // through.
    int ShowMessageBox(const std::string&, std::uint32_t, int) override {
        Gate();
        return MessageBoxResult::kCancel;
    }
    void Close() override { closed.store(true); }
    void UpdateTextAndProgress(const std::string&, const std::string&, int) override {}
    void ShowState() override {}
    // Acts as the user pressing cancel: after the gate, it records the cancel action and raises
    // the cancel request on the shared context.
    void WaitForUserAction() override {
        Gate();
        context_.userAction.store(UserAction::eCancel);
        context_.cancelRequested.store(1);
    }
    LegalsAnswer ConfirmLegals(const SetupContext&) override {
        Gate();
        return LegalsAnswer::eDeclined;
    }

    // Clears blocked under the mutex before notifying, so a Gate between its predicate check and
    // its wait cannot miss the wakeup.
    void Release() {
        {
            std::lock_guard lock(mutex_);
            blocked = false;
        }
        released_.notify_all();
    }

    std::atomic<bool> closed{false};
    std::atomic<bool> waiting{false};
    // Written by the test before Start, so the worker thread sees it. It is read by Gate under
    // mutex_ and cleared only through Release.
    bool blocked = false;

private:
    void Gate() {
        std::unique_lock lock(mutex_);
        // waiting mirrors blocked while this call holds the lock, so the test can poll it to learn
        // that the worker is parked here. It drops back to false once the gate opens.
        waiting.store(blocked);
        released_.wait(lock, [this] { return !blocked; });
        waiting.store(false);
    }

    SetupContext& context_;
    std::mutex mutex_;
    std::condition_variable released_;
};

// Polls every 10 ms for up to 1000 tries, about ten seconds. It returns the predicate's final
// value, so running out of tries shows as false.
template <typename Predicate>
bool WaitUntil(Predicate predicate) {
    for (int i = 0; i < 1000 && !predicate(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return predicate();
}

class ControllerThreadTest : public ::testing::Test {
protected:
    ControllerThreadTest() { context.offline = true; }

    // Declared before context and ui, so the sandbox is built first and destroyed last.
    testsupport::Sandbox sandbox;
    SetupContext context;
    GateUi ui{context};
};

TEST_F(ControllerThreadTest, RunsToTheEndAndStopsWhenAsked) {
    ControllerThread worker(context, ui, ui);
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(WaitUntil([&] { return ui.closed.load(); }));
    // The finished worker keeps its controller until the stop request.
    EXPECT_TRUE(worker.IsRunning());
    // A second Stop after a successful one reports eNotRunning rather than stopping again.
    EXPECT_EQ(worker.Stop(), ControllerThread::StopResult::eStopped);
    EXPECT_EQ(worker.Stop(), ControllerThread::StopResult::eNotRunning);
}

TEST_F(ControllerThreadTest, BlockedWorkerIsReportedAndWaitedForAgain) {
    ui.blocked = true;
    ControllerThread worker(context, ui, ui);
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(WaitUntil([&] { return ui.waiting.load(); }));
    // The worker is parked in Gate, so a 100 ms stop gives up and reports eTimedOut instead of
    // freeing the controller under the blocked thread. After Release, the next Stop without a
    // limit argument succeeds.
    EXPECT_EQ(worker.Stop(100), ControllerThread::StopResult::eTimedOut);
    ui.Release();
    EXPECT_EQ(worker.Stop(), ControllerThread::StopResult::eStopped);
    EXPECT_TRUE(ui.closed.load());
}

TEST_F(ControllerThreadTest, StopWithoutStart) {
    ControllerThread worker(context, ui, ui);
    EXPECT_EQ(worker.Stop(), ControllerThread::StopResult::eNotRunning);
}

} // namespace
