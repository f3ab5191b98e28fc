#include "platform/thread.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <string>

#include <cxxabi.h>
#include <pthread.h>
#include <unistd.h>

#include "platform/error.h"
#include "threadreport_internal.h"

namespace platform {

struct Thread::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::function<std::uint32_t()> body;
    pthread_t thread{};
    std::uint32_t id = 0;
    bool started = false;   // the thread runs and has published its id
    bool resumed = false;   // the body may run
    bool abandoned = false; // every handle went before the body could run
    bool finished = false;  // the body has returned; the thread is leaving
    std::uint32_t exitCode = 0;
};

namespace {

// The longest name the kernel keeps, without its terminating zero.
constexpr std::size_t kMaxSystemNameBytes = 15;

// Marks the end of the body however it is left (also by pthread_exit's unwinding), so no waiter
// waits forever.
class FinishOnExit {
public:
    explicit FinishOnExit(Thread::State& state) : state_(state) {}
    ~FinishOnExit() {
        std::lock_guard<std::mutex> guard(state_.mutex);
        state_.exitCode = code;
        state_.finished = true;
        state_.changed.notify_all();
    }
    FinishOnExit(const FinishOnExit&) = delete;
    FinishOnExit& operator=(const FinishOnExit&) = delete;

    std::uint32_t code = 0;

private:
    Thread::State& state_;
};

void* ThreadMain(void* argument) {
    // The thread's own reference keeps the state alive after the last handle has gone.
    std::shared_ptr<Thread::State> state;
    {
        auto* reference = static_cast<std::shared_ptr<Thread::State>*>(argument);
        state = std::move(*reference);
        delete reference;
    }
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        state->id = CurrentThreadId();
        state->started = true;
        state->changed.notify_all();
        state->changed.wait(lock, [&] { return state->resumed || state->abandoned; });
        if (!state->resumed) {
            state->finished = true;
            std::function<std::uint32_t()> unused = std::move(state->body);
            lock.unlock();
            return nullptr;
        }
    }
    FinishOnExit finish(*state);
    try {
        finish.code = state->body();
    } catch (abi::__forced_unwind&) {
        // Thread cancellation and pthread_exit unwind with this; it must go on.
        state->body = nullptr;
        throw;
    } catch (const std::exception& exception) {
        finish.code = kThreadExceptionExitCode;
        ReportThreadException(state->id, exception.what());
    } catch (...) {
        finish.code = kThreadExceptionExitCode;
        ReportThreadException(state->id, nullptr);
    }
    // What the body captured goes on this thread, before waiters learn of the end.
    state->body = nullptr;
    return nullptr;
}

// At most the kernel's limit of bytes, never splitting a UTF-8 sequence.
std::string SystemThreadName(std::string_view name) {
    name = name.substr(0, name.find('\0'));
    if (name.size() <= kMaxSystemNameBytes) {
        return std::string(name);
    }
    std::size_t cut = kMaxSystemNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0u) == 0x80u) {
        --cut;
    }
    return std::string(name.substr(0, cut));
}

} // namespace

Thread::Thread(std::shared_ptr<State> state) : state_(std::move(state)) {}

Thread::~Thread() {
    std::lock_guard<std::mutex> guard(state_->mutex);
    if (!state_->resumed) {
        state_->abandoned = true;
        state_->changed.notify_all();
    }
}

std::shared_ptr<Thread> Thread::Start(std::function<std::uint32_t()> body, ThreadStart start) {
    if (!body) {
        SetLastError(EINVAL);
        return nullptr;
    }
    std::shared_ptr<Thread> thread;
    std::shared_ptr<State>* reference = nullptr;
    try {
        auto state = std::make_shared<State>();
        state->body = std::move(body);
        state->resumed = start == ThreadStart::Running;
        thread.reset(new Thread(state));
        reference = new std::shared_ptr<State>(std::move(state));
    } catch (const std::bad_alloc&) {
        SetLastError(ENOMEM);
        return nullptr;
    }
    State& state = *thread->state_;

    pthread_attr_t attributes;
    int result = pthread_attr_init(&attributes);
    if (result == 0) {
        // Nobody joins: the end is signalled through the state, and the thread may outlive its
        // handles.
        result = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_t handle;
        if (result == 0) {
            // Holding the lock keeps the new thread from reading `thread` before it is stored.
            std::unique_lock<std::mutex> lock(state.mutex);
            result = pthread_create(&handle, &attributes, ThreadMain, reference);
            if (result == 0) {
                state.thread = handle;
                state.changed.wait(lock, [&] { return state.started; });
            }
        }
        pthread_attr_destroy(&attributes);
    }
    if (result != 0) {
        delete reference;
        // The state must not wait for a thread that never came.
        state.resumed = true;
        SetLastError(static_cast<ErrorCode>(result));
        return nullptr;
    }
    return thread;
}

void Thread::Resume() {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->resumed = true;
    state_->changed.notify_all();
}

WaitResult Thread::Wait(std::uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    const auto finished = [this] { return state_->finished; };
    if (timeoutMs == kInfinite) {
        state_->changed.wait(lock, finished);
        return WaitResult::Signaled;
    }
    return state_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), finished)
               ? WaitResult::Signaled
               : WaitResult::Timeout;
}

std::uint32_t Thread::Id() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->id;
}

bool Thread::GetExitCode(std::uint32_t* code) const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    if (!state_->finished) {
        return false;
    }
    *code = state_->exitCode;
    return true;
}

bool Thread::SetName(std::string_view name) {
    std::string systemName;
    try {
        systemName = SystemThreadName(name);
    } catch (const std::bad_alloc&) {
        SetLastError(ENOMEM);
        return false;
    }
    // Under the lock the thread cannot finish, so its pthread_t stays valid for the call.
    std::lock_guard<std::mutex> guard(state_->mutex);
    if (state_->finished) {
        SetLastError(ESRCH);
        return false;
    }
    const int result = pthread_setname_np(state_->thread, systemName.c_str());
    if (result != 0) {
        SetLastError(static_cast<ErrorCode>(result));
        return false;
    }
    return true;
}

std::uint32_t CurrentThreadId() {
    thread_local const std::uint32_t id = static_cast<std::uint32_t>(gettid());
    return id;
}

std::shared_ptr<Thread> AsThread(const Handle& handle) {
    return std::dynamic_pointer_cast<Thread>(handle);
}

} // namespace platform
