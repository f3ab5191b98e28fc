// Named background threads, started and logged in one way, and waits that keep a window alive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/handle.h"
#include "platform/ui.h"
#include "qvaux/qvlogger.h"

namespace platform {
class Thread;
} // namespace platform

namespace CKOLVLib::System::Threads {

// Who starts a thread: for the log and for the thread's description.
struct ThreadCreator {
    std::string functionName;
    std::string source;
    int line = 0;

    // "Function [line]".
    std::string Text() const;
};

// The creator at the place of use, e.g. BeginThread(QV_THREAD_CREATOR("qvlogwriter"), ...).
#define QV_THREAD_CREATOR(source)                                                                  \
    ::CKOLVLib::System::Threads::ThreadCreator {                                                   \
        std::string(::QvLogFunctionName(__PRETTY_FUNCTION__)), (source), __LINE__                  \
    }

using ThreadFunction = std::uint32_t (*)(void* parameter);

// Creation flag: the thread waits for platform::Thread::Resume before it runs (the system's
// CREATE_SUSPENDED value).
inline constexpr std::uint32_t kCreateSuspended = 0x4;
inline constexpr int kThreadPriorityNormal = 0;

// Starts a thread that runs function(parameter) and returns its result as the exit code. The
// thread is described as "QVH/" + the creator's text. `priority`, `stackSize` and `security` are
// accepted for the callers' sake and ignored on this platform (threads run at the process's
// priority with the default stack). `threadObject` receives the thread, `handle` a handle of it for
// waiting; both are optional and empty after a failure. A thread started suspended without either
// output can never be resumed.
[[nodiscard]] bool BeginThread(const ThreadCreator& creator, ThreadFunction function,
                               void* parameter, int priority = kThreadPriorityNormal,
                               std::size_t stackSize = 0, std::uint32_t creationFlags = 0,
                               const void* security = nullptr,
                               std::shared_ptr<platform::Thread>* threadObject = nullptr,
                               platform::Handle* handle = nullptr);

// Names the thread of the handle: text + " [dd.hh:mm:ss]" (local time). The system keeps the first
// 15 bytes; the full description goes to the log. False when the handle is not a thread or the
// system refuses the name.
bool SetThreadDescription(const platform::Handle& handle, std::string_view text);

// Waits up to 50 ms for the handle; true when it is still not signalled after that (false also when
// the wait fails, e.g. for an empty handle).
bool IsThreadRunning(const platform::Handle& handle);

using MessageProcessing = platform::MessageProcessing;

// Waits until the handle is signalled, keeping the calling thread's windows painted (and, with
// MessageProcessing::IncludeUser, its own messages delivered). `timeoutMs` 0 means no limit.
// True when the handle became signalled; false when the time ran out or the handle cannot be
// waited for.
bool WaitForHandle(const platform::Handle& handle, std::uint32_t timeoutMs,
                   MessageProcessing messages);

} // namespace CKOLVLib::System::Threads
