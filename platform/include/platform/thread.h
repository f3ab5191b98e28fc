// Threads with names, waitable through their handle.
//
// A thread cannot be killed: code that would terminate a thread makes sure it stops on its own.
// Dropping every handle of a running thread lets it run to its end (it is detached). A suspended
// thread whose handles are all gone can never be resumed: it ends without running its body.
//
// An exception that leaves the body ends the thread with kThreadExceptionExitCode and is reported
// through the diagnostics sink; it never takes the process down.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/handle.h"

namespace platform {

// The exit code of a thread whose body ended by an exception.
inline constexpr std::uint32_t kThreadExceptionExitCode = 0xE0000001u;

// How a new thread begins: a suspended thread waits for Resume before it runs its body.
enum class ThreadStart { Running, Suspended };

class Thread final : public Waitable {
public:
    // Starts `body` on a new thread. nullptr (last error set) when the system cannot start a thread
    // or the body is empty.
    static std::shared_ptr<Thread> Start(std::function<std::uint32_t()> body, ThreadStart start);

    void Resume();
    // Signalled when the body has returned.
    WaitResult Wait(std::uint32_t timeoutMs) override;
    // The system id of the thread (the same value CurrentThreadId gives on it).
    std::uint32_t Id() const;
    // False while the thread runs.
    bool GetExitCode(std::uint32_t* code) const;
    // Names the thread for debuggers and tools. Linux keeps at most 15 bytes of it (cut at a
    // character boundary of UTF-8); Windows keeps it whole, where the system keeps names at all.
    // False (last error kErrorThreadEnded) when the thread has ended.
    bool SetName(std::string_view name);

    ~Thread() override;

    struct State;

private:
    explicit Thread(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// The system id of the calling thread.
std::uint32_t CurrentThreadId();

// The Thread object of a handle, or nullptr when the handle is not a thread.
std::shared_ptr<Thread> AsThread(const Handle& handle);

} // namespace platform
