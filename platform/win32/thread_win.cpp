#include "platform/thread.h"

#include <exception>
#include <mutex>
#include <new>
#include <string>

#include <windows.h>

#include <process.h>

#include "platform/error.h"
#include "text_internal.h"
#include "threadreport_internal.h"

namespace platform {

struct Thread::State {
    std::mutex mutex;
    std::function<std::uint32_t()> body;
    HANDLE handle = nullptr;
    std::uint32_t id = 0;
    bool resumed = false;   // the body may run
    bool abandoned = false; // every handle went before the body could run

    ~State() {
        if (handle != nullptr) {
            ::CloseHandle(handle);
        }
    }
};

namespace {

unsigned __stdcall ThreadMain(void* argument) {
    // The thread's own reference keeps the state alive after the last handle has gone.
    std::shared_ptr<Thread::State> state;
    {
        auto* reference = static_cast<std::shared_ptr<Thread::State>*>(argument);
        state = std::move(*reference);
        delete reference;
    }
    std::function<std::uint32_t()> body;
    {
        std::lock_guard<std::mutex> guard(state->mutex);
        body = std::move(state->body);
        if (state->abandoned) {
            return 0;
        }
    }
    std::uint32_t code = 0;
    try {
        code = body();
    } catch (const std::exception& exception) {
        code = kThreadExceptionExitCode;
        ReportThreadException(state->id, exception.what());
    } catch (...) {
        code = kThreadExceptionExitCode;
        ReportThreadException(state->id, nullptr);
    }
    // What the body captured goes on this thread, before waiters learn of the end.
    body = nullptr;
    return code;
}

// Thread descriptions came with Windows 10 1607: looked up, so older systems still start.
using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);

SetThreadDescriptionFunction SetThreadDescriptionOfSystem() {
    static const auto function =
        reinterpret_cast<SetThreadDescriptionFunction>(reinterpret_cast<void*>(
            ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    return function;
}

WaitResult WaitFor(HANDLE handle, std::uint32_t timeoutMs) {
    switch (::WaitForSingleObject(handle, timeoutMs)) {
    case WAIT_OBJECT_0:
        return WaitResult::Signaled;
    case WAIT_TIMEOUT:
        return WaitResult::Timeout;
    default:
        return WaitResult::Failed;
    }
}

} // namespace

Thread::Thread(std::shared_ptr<State> state) : state_(std::move(state)) {}

Thread::~Thread() {
    // A thread that never ran is let go so that it ends at once, without its body.
    std::lock_guard<std::mutex> guard(state_->mutex);
    if (!state_->resumed) {
        state_->abandoned = true;
        state_->resumed = true;
        ::ResumeThread(state_->handle);
    }
}

std::shared_ptr<Thread> Thread::Start(std::function<std::uint32_t()> body, ThreadStart start) {
    if (!body) {
        SetLastError(kErrorInvalidArgument);
        return nullptr;
    }
    std::shared_ptr<Thread> thread;
    std::shared_ptr<State>* reference = nullptr;
    try {
        auto state = std::make_shared<State>();
        state->body = std::move(body);
        thread.reset(new Thread(state));
        reference = new std::shared_ptr<State>(std::move(state));
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    State& state = *thread->state_;
    // Every thread starts suspended, so its handle and id are known before it runs.
    unsigned id = 0;
    const std::uintptr_t handle =
        _beginthreadex(nullptr, 0, ThreadMain, reference, CREATE_SUSPENDED, &id);
    if (handle == 0) {
        const DWORD error = ::GetLastError();
        delete reference;
        state.resumed = true; // nothing to let go
        SetLastError(error != 0 ? error : ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    state.handle = reinterpret_cast<HANDLE>(handle);
    state.id = id;
    if (start == ThreadStart::Running) {
        thread->Resume();
    }
    return thread;
}

void Thread::Resume() {
    std::lock_guard<std::mutex> guard(state_->mutex);
    if (!state_->resumed) {
        state_->resumed = true;
        ::ResumeThread(state_->handle);
    }
}

WaitResult Thread::Wait(std::uint32_t timeoutMs) {
    return WaitFor(state_->handle, timeoutMs);
}

std::uint32_t Thread::Id() const {
    return state_->id;
}

bool Thread::GetExitCode(std::uint32_t* code) const {
    DWORD exitCode = 0;
    if (WaitFor(state_->handle, 0) != WaitResult::Signaled ||
        !::GetExitCodeThread(state_->handle, &exitCode)) {
        return false;
    }
    *code = exitCode;
    return true;
}

bool Thread::SetName(std::string_view name) {
    if (WaitFor(state_->handle, 0) == WaitResult::Signaled) {
        SetLastError(kErrorThreadEnded);
        return false;
    }
    const SetThreadDescriptionFunction describe = SetThreadDescriptionOfSystem();
    if (describe == nullptr) {
        // The system keeps no names: the log still has it.
        return true;
    }
    const std::wstring wide = win32::NarrowToWideForDisplay(name.substr(0, name.find('\0')));
    const HRESULT result = describe(state_->handle, wide.c_str());
    if (FAILED(result)) {
        SetLastError(static_cast<ErrorCode>(HRESULT_CODE(result)));
        return false;
    }
    return true;
}

std::uint32_t CurrentThreadId() {
    return ::GetCurrentThreadId();
}

std::shared_ptr<Thread> AsThread(const Handle& handle) {
    return std::dynamic_pointer_cast<Thread>(handle);
}

} // namespace platform
