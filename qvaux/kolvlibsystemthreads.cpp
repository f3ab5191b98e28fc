/*
 * Starts threads through the platform, suspended so that each can be named before it runs: "QVH/"
 * plus its creator and a time stamp. It logs thread starts and ends at the detailed level. It also
 * waits for handles while pumping pending messages. ThreadFunc wraps the caller's function, and
 * BeginThread resumes the thread unless the caller asked for it suspended.
 */
#include "qvaux/kolvlibsystemthreads.h"

#include <cstdint>
#include <utility>

#include "platform/thread.h"
#include "platform/time.h"
#include "platform/ui.h"
#include "qvaux/qvlogger.h"
#include "qvaux/strformat.h"

namespace CKOLVLib::System::Threads {

namespace {

constexpr const char* kSource = "kolvlibsystemthreads";
// 50 ms is both the probe of IsThreadRunning and the slice between message pumps in WaitForHandle.
constexpr std::uint32_t kRunningCheckMs = 50;

// True at DEBUG2 and at every level comparing below it.
bool DetailedLogging() {
    return QvLogGetEffectiveLevel() <= QVLOG_DEBUG2;
}

// Handles are shared objects here, not numbers: the log shows the low 32 bits of the object's
// address, which stay the same for every copy of a handle while the object lives.
unsigned HandleNumber(const void* object) {
    return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(object) & 0xFFFFFFFFu);
}

// What a new thread runs.
struct StartRecord {
    ThreadFunction function = nullptr;
    void* parameter = nullptr;
};

// The entry of every thread BeginThread starts. There is no allocation-failure handler to switch
// off here: allocations on this platform throw instead of returning null.
std::uint32_t ThreadFunc(std::shared_ptr<StartRecord> record) {
    // A missing record or function ends the thread with 0.
    if (!record || record->function == nullptr) {
        return 0;
    }
    const std::uint32_t result = record->function(record->parameter);
    if (DetailedLogging()) {
        QVLOG_FN(QVLOG_DEBUG2, kSource, "CKOLVLib::System::Threads::ThreadFunc",
                 StrFormat("Thread ID %u is ending.", platform::CurrentThreadId()));
    }
    record.reset();
    return result;
}

} // namespace

std::string ThreadCreator::Text() const {
    return functionName + StrFormat(" [%u]", static_cast<unsigned>(line));
}

bool BeginThread(const ThreadCreator& creator, ThreadFunction function, void* parameter,
                 int /*priority*/, std::size_t /*stackSize*/, std::uint32_t creationFlags,
                 const void* /*security*/, std::shared_ptr<platform::Thread>* threadObject,
                 platform::Handle* handle) {
    // Priority, stack size and security are accepted but not used.
    auto record = std::make_shared<StartRecord>(StartRecord{function, parameter});
    // Always start suspended, so the thread is named before it runs.
    std::shared_ptr<platform::Thread> thread = platform::Thread::Start(
        [record = std::move(record)]() mutable { return ThreadFunc(std::move(record)); },
        platform::ThreadStart::Suspended);
    // On failure both outputs are reset, so a caller never holds a thread from an earlier call.
    if (!thread) {
        if (threadObject != nullptr) {
            threadObject->reset();
        }
        if (handle != nullptr) {
            handle->reset();
        }
        return false;
    }
    if (threadObject != nullptr) {
        *threadObject = thread;
    }
    const std::string creatorText = creator.Text();
    if (handle != nullptr) {
        *handle = thread;
        if (DetailedLogging()) {
            QVLOG_FN(QVLOG_DEBUG2, kSource, "CKOLVLib::System::Threads::BeginThread",
                     StrFormat("Thread ID %u, handle %x started. Original handle: %x\r\nCreator: ",
                               thread->Id(), HandleNumber(handle->get()),
                               HandleNumber(thread.get())) +
                         creatorText);
        }
    } else if (DetailedLogging()) {
        QVLOG_FN(QVLOG_DEBUG2, kSource, "CKOLVLib::System::Threads::BeginThread",
                 StrFormat("Thread ID %u, handle %x started.\r\nCreator: ", thread->Id(),
                           HandleNumber(thread.get())) +
                     creatorText);
    }
    SetThreadDescription(thread, "QVH/" + creatorText);
    // With kCreateSuspended the thread stays suspended, and the caller must resume it.
    if ((creationFlags & kCreateSuspended) == 0) {
        thread->Resume();
    }
    return true;
}

bool SetThreadDescription(const platform::Handle& handle, std::string_view text) {
    // For example, text "QVH/Main::Run [42]" on day 5 at 14:03:09 gives "QVH/Main::Run [42]
    // [05.14:03:09]".
    const platform::LocalTime now = platform::GetLocalTime();
    const std::string description = std::string(text) + StrFormat(" [%02d.%02d:%02d:%02d]", now.day,
                                                                  now.hour, now.minute, now.second);
    QVLOG_FN(QVLOG_DEBUG1, kSource, "CKOLVLib::System::Threads::SetThreadDescription",
             StrFormat("Renamed thread by handle %x to: ", HandleNumber(handle.get())) +
                 description);
    const std::shared_ptr<platform::Thread> thread = platform::AsThread(handle);
    // False when the handle is not a thread or naming fails; the log line is written either way.
    return thread && thread->SetName(description);
}

bool IsThreadRunning(const platform::Handle& handle) {
    // Blocks for up to 50 ms. A signalled or failed wait counts as not running.
    return platform::WaitForHandle(handle, kRunningCheckMs) == platform::WaitResult::Timeout;
}

// A timeout of 0 waits without a limit. The deadline is checked only after each 50 ms slice, so
// the call can return up to 50 ms after it.
bool WaitForHandle(const platform::Handle& handle, std::uint32_t timeoutMs,
                   MessageProcessing messages) {
    const bool hasDeadline = timeoutMs != 0;
    const std::uint64_t deadline = platform::GetTickCount64() + timeoutMs;
    auto deadlinePassed = [&] { return hasDeadline && platform::GetTickCount64() >= deadline; };

    platform::WaitResult result;
    while ((result = platform::WaitForHandle(handle, kRunningCheckMs)) ==
           platform::WaitResult::Timeout) {
        if (deadlinePassed()) {
            return false;
        }
        platform::ProcessPendingMessages(messages);
    }
    // After the handle is signalled, messages are pumped once more unless the deadline has already
    // passed.
    if (!deadlinePassed()) {
        platform::ProcessPendingMessages(messages);
    }
    // A handle that cannot be waited for has not become signalled.
    return result == platform::WaitResult::Signaled;
}

} // namespace CKOLVLib::System::Threads
