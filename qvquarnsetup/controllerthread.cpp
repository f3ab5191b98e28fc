/*
 * Runs a MainController on its own thread and parks that thread until a stop is requested. The
 * State holds the three references and the stop signal, and the object and the thread share it.
 * Start hands the thread a heap copy of the shared_ptr, which the thread deletes on exit, so the
 * state outlives a ControllerThread whose Stop timed out. Stop sets the flag, then the event, and
 * waits on the thread handle.
 */
#include "qvquarnsetup/controllerthread.h"

#include <atomic>

#include "platform/sync.h"
#include "qvaux/kolvlibsystemthreads.h"
#include "qvquarnsetup/maincontroller.h"

namespace Threads = CKOLVLib::System::Threads;

struct ControllerThread::State {
    State(SetupContext& c, UiInterface& u, ILegalsConfirmation& l) : context(c), ui(u), legals(l) {}

    SetupContext& context;
    UiInterface& ui;
    ILegalsConfirmation& legals;
    std::atomic<bool> stopRequested{false};
    platform::Event stopEvent{platform::ResetMode::Auto, false};
};

namespace {

// The worker's body: the run, then the wait for the dialog's end, which keeps the controller and
// its parked downloads alive until then.
std::uint32_t ControllerThreadMain(void* parameter) {
    // Taking ownership of the heap shared_ptr first releases it on every way out of this function.
    const std::unique_ptr<std::shared_ptr<ControllerThread::State>> owner(
        static_cast<std::shared_ptr<ControllerThread::State>*>(parameter));
    ControllerThread::State& state = **owner;
    {
        MainController controller(state.context, state.ui, state.legals);
        controller.Run();
        // The flag is checked again after each wait, so a Set that came before the Wait, or a
        // timeout after kIdleWaitMs, still leads to the exit.
        while (!state.stopRequested.load()) {
            state.stopEvent.Wait(ControllerThread::kIdleWaitMs);
        }
    }
    return 0;
}

} // namespace

ControllerThread::ControllerThread(SetupContext& context, UiInterface& ui,
                                   ILegalsConfirmation& legals)
    : state_(std::make_shared<State>(context, ui, legals)) {}

ControllerThread::~ControllerThread() {
    Stop();
}

bool ControllerThread::Start() {
    // While a handle is held, which includes after a timed-out Stop, Start does nothing.
    if (thread_) {
        return false;
    }
    // The thread's own reference to the state; when the start fails the thread never took it, so
    // it is deleted here.
    auto* parameter = new std::shared_ptr<State>(state_);
    const Threads::ThreadCreator creator{"CMainDlg::OnInitDialog", "maindlg", 78};
    platform::Handle handle;
    if (!Threads::BeginThread(creator, &ControllerThreadMain, parameter,
                              Threads::kThreadPriorityNormal, 0, 0, nullptr, nullptr, &handle)) {
        delete parameter;
        return false;
    }
    thread_ = std::move(handle);
    return true;
}

ControllerThread::StopResult ControllerThread::Stop(std::uint32_t timeoutMs) {
    if (!thread_) {
        return StopResult::eNotRunning;
    }
    // The flag is stored before the event is set, so the woken worker sees it.
    state_->stopRequested.store(true);
    state_->stopEvent.Set();
    if (!Threads::WaitForHandle(thread_, timeoutMs, Threads::MessageProcessing::IncludeUser)) {
        return StopResult::eTimedOut; // still running: a later Stop waits again
    }
    // The handle is dropped only after the thread ended; after a timeout it stays, so IsRunning
    // and a later Stop still find the thread.
    thread_.reset();
    return StopResult::eStopped;
}

bool ControllerThread::IsRunning() const {
    return thread_ && Threads::IsThreadRunning(thread_);
}
