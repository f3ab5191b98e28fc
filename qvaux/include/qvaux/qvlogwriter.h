// The log writer: appends the logger's finished lines, in batches and from one background thread,
// to the log file of the day, starting every new file with an information block, and keeps the log
// folder within its age and size limits.
//
// One writer per process does the writing (the owner). Every writer attaches to a 4-byte slot in
// the process-local shared mapping "Local\QVLOGGERV2_MEM_<pid>", guarded by the named mutex
// "Local\QVLOGGERV2_MTX_<pid>"; the first one publishes its receiver there and every later one
// forwards its lines to it. A code address does not fit the slot here, so the slot holds a non-zero
// token that stands for the owner's ReceiveLine.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/time.h"
#include "qvaux/qvlogger.h"
#include "qvaux/qvloggercleanup.h"
#include "qvaux/qvloginformationblock.h"

class QvLogWriter : public QvAuxEnableAutoCleanup {
public:
    // Records the creation time; attaching and starting the thread wait for the first Submit.
    QvLogWriter();
    // The owner writes what is queued and ends its thread (waiting 2000 ms, and longer while the
    // thread still makes progress); then the writer leaves the slot.
    ~QvLogWriter() override;
    QvLogWriter(const QvLogWriter&) = delete;
    QvLogWriter& operator=(const QvLogWriter&) = delete;

    // Queues a finished line (ending with "\r\n") with the process's owner writer. Lines are
    // dropped only when the slot cannot be reached within 1000 ms. When the owner's queue holds
    // 1,000,000 lines, the call waits until its thread has taken them.
    void Submit(std::string_view line);
    // The owner's receiver: queues the line for this writer's thread.
    void ReceiveLine(std::string_view line);
    // Starts this writer's thread unless it runs or the writer is stopping.
    void StartThreadIfNotExists();

    // Whether this writer published its receiver (and so writes the lines of the process).
    bool IsOwner() const;
    bool IsThreadStarted() const;
    // Waits up to `timeoutMs` for the thread to have built its information block; false on timeout
    // or when there is no thread.
    bool WaitForThreadStart(std::uint32_t timeoutMs);
    // The lines waiting in this writer's queue.
    std::size_t QueuedLineCount() const;

    // The process's writer, created on first use; nullptr once QvLibraryCleanup has destroyed it.
    static QvLogWriter* Instance();
    // The process's writer if it exists, without creating it.
    static QvLogWriter* ExistingInstance();
    // Destroys the process's writer (QvLibraryCleanup only); later Instance calls give nullptr.
    static void DestroyInstance();
    // Test seams: lets Instance create a writer again after DestroyInstance; replaces the queue
    // length that ends the collection pause (100,000) and the one that makes Submit wait
    // (1,000,000); 0 restores a default.
    static void AllowNewInstanceForTesting();
    static void SetQueueLimitsForTesting(std::size_t soft, std::size_t hard);

    struct State;

private:
    bool Attach();
    void Detach();
    // Hands the line to the receiver of the token; *full receives it when its queue is full.
    bool Deliver(std::uint32_t token, std::string_view line, std::shared_ptr<State>* full);

    std::shared_ptr<State> state_;
};

// Why the writer begins a log file.
enum class QvLogFileStart {
    eProcessStart, // the first file of the process
    eDayChange     // a new file at a day change
};
// The name of the writer's log file for the current day: the writer's creation time for the first
// file of the process, "00-00-00" for files begun at a day change. Empty without a log folder.
std::string QvLogFileName(const platform::LocalTime& creationTime, QvLogFileStart start);
