#include "qvaux/qvlogwriter.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/file.h"
#include "platform/folders.h"
#include "platform/handle.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/time.h"
#include "qvaux/kolvlibsystemthreads.h"
#include "qvaux/kolvlibutilitiesfiles.h"
#include "qvaux/strformat.h"
#include "qvaux/textutil.h"
#include "qvlogger_internal.h"

namespace Threads = CKOLVLib::System::Threads;

namespace {

constexpr std::uint32_t kSlotWaitMs = 1000;
constexpr std::uint32_t kStartedWaitMs = 5000;
constexpr std::uint32_t kThreadEndWaitMs = 2000;
constexpr std::uint64_t kFirstCleanupDelayMs = 16000;
constexpr int kCollectionSteps = 10;
constexpr std::uint32_t kCollectionStepMs = 50;
constexpr int kWriteAttempts = 50;
constexpr auto kWriteRetryPause = std::chrono::milliseconds(20);
// A queue this long ends the collection pause at once; one this long makes Submit wait for the
// writer thread instead of growing further.
constexpr std::size_t kSoftQueueLimit = 100000;
constexpr std::size_t kHardQueueLimit = 1000000;
std::atomic<std::size_t> g_softQueueLimit{kSoftQueueLimit};
std::atomic<std::size_t> g_hardQueueLimit{kHardQueueLimit};
// A batch buffer that grew beyond this during a burst is given back afterwards.
constexpr std::size_t kKeptBufferCapacity = 4u << 20;

// Set on the writer thread: the lines it logs itself (while it builds the information block, say)
// must never wait for the queue to drain, as only this thread drains it.
thread_local bool t_writerThread = false;

std::string SlotName(std::string_view kind) {
    return StrFormat("Local\\QVLOGGERV2_%.*s_%u", static_cast<int>(kind.size()), kind.data(),
                     static_cast<unsigned>(platform::CurrentProcessId()));
}

} // namespace

struct QvLogWriter::State {
    State() : cleanup(stop) {}

    // Guards submitting, attaching and the thread handle. Recursive: starting the thread logs, and
    // that line comes back through Submit.
    std::recursive_mutex localLock;
    std::shared_ptr<platform::NamedMutex> slotMutex;
    std::shared_ptr<platform::SharedMapping> slotMapping;
    std::uint32_t* slot = nullptr; // read and written only while holding the slot mutex
    bool owner = false;
    std::uint32_t token = 0;

    platform::Handle threadHandle;
    bool threadStarting = false;
    std::atomic<bool> threadStarted{false};
    // True from the start of the thread until its last line is written.
    std::atomic<bool> threadRunning{false};

    platform::Event wake{platform::ResetMode::Auto, false};
    // Ends the collection pause early: at shutdown and when the queue is long.
    platform::Event hurry{platform::ResetMode::Auto, false};
    platform::Event started{platform::ResetMode::Manual, false};

    std::mutex queueLock;
    std::condition_variable queueDrained;
    std::string queue; // the queued lines, each ending with "\r\n"
    std::size_t queueLines = 0;
    std::atomic<std::size_t> queuedLines{0};

    std::atomic<bool> stop{false};
    // Set when shutdown gave up waiting for a thread that makes no progress: it writes nothing
    // more and ends by itself.
    std::atomic<bool> abandon{false};
    std::atomic<std::uint64_t> progress{0};

    platform::LocalTime creationTime;
    QvLoggerCleanup cleanup;
};

namespace {

using WriterState = QvLogWriter::State;

// The receivers of the process by token: the slot's value names one of them.
struct ReceiverTable {
    std::mutex mutex;
    std::unordered_map<std::uint32_t, std::weak_ptr<WriterState>> receivers;
    std::uint32_t next = 1;
};

ReceiverTable& Receivers() {
    static ReceiverTable* table = new ReceiverTable; // lives to the process's end
    return *table;
}

std::uint32_t RegisterReceiver(const std::shared_ptr<WriterState>& state) {
    ReceiverTable& table = Receivers();
    std::lock_guard lock(table.mutex);
    std::uint32_t token = table.next++;
    if (token == 0) {
        token = table.next++;
    }
    table.receivers[token] = state;
    return token;
}

void UnregisterReceiver(std::uint32_t token) {
    ReceiverTable& table = Receivers();
    std::lock_guard lock(table.mutex);
    table.receivers.erase(token);
}

std::shared_ptr<WriterState> FindReceiver(std::uint32_t token) {
    ReceiverTable& table = Receivers();
    std::lock_guard lock(table.mutex);
    const auto found = table.receivers.find(token);
    return found == table.receivers.end() ? nullptr : found->second.lock();
}

// Queues the line; true when the queue has reached its hard limit and the submitter should wait
// for room (see WaitForRoom), which it does after it has let go of its locks.
bool ReceiveInto(WriterState& state, std::string_view line) {
    bool longQueue = false;
    bool full = false;
    {
        std::lock_guard lock(state.queueLock);
        if (state.queueLines >= g_hardQueueLimit.load() && !state.threadRunning.load()) {
            return false; // no thread will ever take it
        }
        state.queue.append(line);
        ++state.queueLines;
        state.queuedLines.store(state.queueLines, std::memory_order_relaxed);
        longQueue = state.queueLines >= g_softQueueLimit.load();
        full = state.queueLines >= g_hardQueueLimit.load();
    }
    state.wake.Set();
    if (longQueue) {
        state.hurry.Set();
    }
    return full;
}

// Waits until the writer thread has taken the queue. The writer thread itself never waits: only
// it drains the queue.
void WaitForRoom(WriterState& state) {
    if (t_writerThread) {
        return;
    }
    std::unique_lock lock(state.queueLock);
    while (state.queueLines >= g_hardQueueLimit.load() && state.threadRunning.load() &&
           !state.abandon.load()) {
        state.queueDrained.wait_for(lock, std::chrono::milliseconds(10));
    }
}

// Moves the queued lines to the end of the batch.
void TakeQueue(WriterState& state, std::string& batch) {
    {
        std::lock_guard lock(state.queueLock);
        if (batch.empty()) {
            batch.swap(state.queue);
        } else {
            batch.append(state.queue);
        }
        state.queue.clear();
        state.queueLines = 0;
        state.queuedLines.store(0, std::memory_order_relaxed);
    }
    state.queueDrained.notify_all();
}

std::string FileNameIn(const std::string& folder, const platform::LocalTime& creationTime,
                       QvLogFileStart start) {
    if (folder.empty()) {
        return {};
    }
    const std::string time = start == QvLogFileStart::eDayChange
                                 ? std::string("00-00-00")
                                 : StrFormat("%02d-%02d-%02d", creationTime.hour,
                                             creationTime.minute, creationTime.second);
    return CKOLVLib::Utilities::Files::WithBackslash(folder) +
           qvlog_internal::DateText(platform::GetLocalTime()) + "_" + time + "_" +
           qvlog_internal::ProgramName() +
           StrFormat("_%u.log", static_cast<unsigned>(platform::CurrentProcessId()));
}

// One attempt to append the batch; a new (or emptied) file starts with the information block.
bool WriteBatch(const std::string& fileName, const std::string& text,
                const std::string& informationBlock) {
    if (text.empty()) {
        return true;
    }
    if (fileName.empty()) {
        return false;
    }
    platform::File file;
    if (!file.Open(fileName, platform::FileAccess::Write, platform::FileShare::Read,
                   platform::FileDisposition::OpenAlways, platform::FileFlags::WriteThrough)) {
        return false;
    }
    std::uint64_t length = 0;
    if (!file.Seek(0, platform::SeekOrigin::End, &length)) {
        return false;
    }
    if (length == 0) {
        std::string block = informationBlock;
        textutil::ReplaceAll(block, qvlog_internal::kDatePlaceholder,
                             qvlog_internal::DateText(platform::GetLocalTime()));
        // One write, so the data reaches the disk once.
        block += text;
        return file.Write(block.data(), block.size()) && file.Close();
    }
    return file.Write(text.data(), text.size()) && file.Close();
}

std::uint32_t WriterThread(void* parameter) {
    auto* handedOver = static_cast<std::shared_ptr<WriterState>*>(parameter);
    const std::shared_ptr<WriterState> keep = std::move(*handedOver);
    delete handedOver;
    WriterState& state = *keep;
    t_writerThread = true;

    const std::string informationBlock = QvLogBuildInformationBlock(state.creationTime);
    state.started.Set();

    std::string fileName;
    int lastDay = 0;
    std::uint64_t cleanupDue = platform::GetTickCount64() + kFirstCleanupDelayMs;
    std::string batch;
    while (!state.abandon.load()) {
        if (!state.stop.load()) {
            state.wake.Wait(cleanupDue != 0 ? static_cast<std::uint32_t>(kFirstCleanupDelayMs)
                                            : platform::kInfinite);
            // Let the lines of the next half second collect, unless shutdown or a long queue
            // wants them written now.
            for (int step = 0; step < kCollectionSteps; ++step) {
                if (state.stop.load() ||
                    state.queuedLines.load(std::memory_order_relaxed) >= g_softQueueLimit.load()) {
                    break;
                }
                state.hurry.Wait(kCollectionStepMs);
            }
        }
        TakeQueue(state, batch);

        const int day = platform::GetLocalTime().day;
        if (fileName.empty() || day != lastDay) {
            const std::string folder = QvLogGetFolder();
            fileName = FileNameIn(folder, state.creationTime,
                                  fileName.empty() ? QvLogFileStart::eProcessStart
                                                   : QvLogFileStart::eDayChange);
            lastDay = day;
            state.cleanup.SetFolder(CKOLVLib::Utilities::Files::WithBackslash(folder));
        }
        if (!fileName.empty()) {
            for (int attempt = 0; attempt < kWriteAttempts && !state.abandon.load(); ++attempt) {
                if (WriteBatch(fileName, batch, informationBlock)) {
                    break;
                }
                state.progress.fetch_add(1);
                std::this_thread::sleep_for(kWriteRetryPause);
            }
        }
        state.progress.fetch_add(1);

        if (!state.stop.load()) {
            if (cleanupDue != 0) {
                if (platform::GetTickCount64() > cleanupDue) {
                    state.cleanup.Check();
                    cleanupDue = 0;
                }
            } else if (!batch.empty()) {
                state.cleanup.Check();
            }
        }
        batch.clear();
        if (batch.capacity() > kKeptBufferCapacity) {
            batch.shrink_to_fit();
        }
        if (state.stop.load()) {
            TakeQueue(state, batch);
            if (batch.empty()) {
                break;
            }
        }
    }
    {
        std::lock_guard lock(state.queueLock);
        state.threadRunning.store(false);
    }
    state.queueDrained.notify_all();
    return 0;
}

// The process's writer.
struct InstanceSlot {
    std::mutex mutex;
    std::atomic<QvLogWriter*> writer{nullptr};
    bool destroyed = false;
};

InstanceSlot& Instance() {
    static InstanceSlot* slot = new InstanceSlot; // lives to the process's end
    return *slot;
}

// Used when the writer cannot be allocated.
alignas(QvLogWriter) unsigned char g_fallbackWriter[sizeof(QvLogWriter)];

} // namespace

// ---------------------------------------------------------------------------------------------
// QvLogWriter

QvLogWriter::QvLogWriter() : state_(std::make_shared<State>()) {
    platform::LocalTime now = platform::GetLocalTime();
    now.millisecond = 0;
    state_->creationTime = now;
    state_->token = RegisterReceiver(state_);
}

QvLogWriter::~QvLogWriter() {
    State& state = *state_;
    {
        std::lock_guard local(state.localLock);
        if (state.owner) {
            // The receiver leaves the slot first: lines submitted from now on find it empty and a
            // remaining writer takes over, instead of reaching a queue whose thread is ending.
            if (state.slot != nullptr &&
                state.slotMutex->Lock(kSlotWaitMs) == platform::WaitResult::Signaled) {
                if (*state.slot == state.token) {
                    *state.slot = 0;
                }
                state.slotMutex->Unlock();
            }
            if (!state.stop.load() && state.threadHandle) {
                state.started.Wait(kStartedWaitMs);
            }
            state.stop.store(true);
            state.wake.Set();
            state.hurry.Set();
            if (state.threadHandle) {
                // The thread cannot be killed. It gets more time while it still writes; a thread
                // that makes no progress is told to write nothing more and ends by itself, keeping
                // the state it uses alive.
                bool ended = Threads::WaitForHandle(state.threadHandle, kThreadEndWaitMs,
                                                    Threads::MessageProcessing::PaintOnly);
                while (!ended) {
                    const std::uint64_t progress = state.progress.load();
                    ended = Threads::WaitForHandle(state.threadHandle, kThreadEndWaitMs,
                                                   Threads::MessageProcessing::PaintOnly);
                    if (!ended && state.progress.load() == progress) {
                        state.abandon.store(true);
                        state.queueDrained.notify_all();
                        break;
                    }
                }
                state.threadHandle.reset();
            }
        }
        Detach();
        state.slotMutex.reset();
    }
    UnregisterReceiver(state.token);
}

bool QvLogWriter::Attach() {
    State& state = *state_;
    if (state.slot != nullptr) {
        return true;
    }
    if (!state.slotMutex) {
        state.slotMutex = platform::NamedMutex::Create(SlotName("MTX"));
        if (!state.slotMutex) {
            return false;
        }
    }
    if (state.slotMutex->Lock(kSlotWaitMs) != platform::WaitResult::Signaled) {
        return false;
    }
    bool existed = false;
    std::shared_ptr<platform::SharedMapping> mapping =
        platform::SharedMapping::Create(SlotName("MEM"), sizeof(std::uint32_t), &existed);
    if (!mapping || mapping->Size() < sizeof(std::uint32_t) || mapping->Data() == nullptr) {
        state.slotMutex->Unlock();
        return false;
    }
    state.slotMapping = std::move(mapping);
    state.slot = static_cast<std::uint32_t*>(state.slotMapping->Data());
    // A token whose writer has gone counts as an empty slot.
    if (!existed || *state.slot == 0 || !FindReceiver(*state.slot)) {
        *state.slot = state.token;
        state.owner = true;
    }
    state.slotMutex->Unlock();
    return true;
}

void QvLogWriter::Detach() {
    State& state = *state_;
    if (state.slot == nullptr) {
        return;
    }
    if (state.slotMutex->Lock(kSlotWaitMs) != platform::WaitResult::Signaled) {
        return;
    }
    if (state.owner && *state.slot == state.token) {
        *state.slot = 0;
    }
    state.owner = false;
    state.slot = nullptr;
    state.slotMapping.reset();
    state.slotMutex->Unlock();
}

bool QvLogWriter::Deliver(std::uint32_t token, std::string_view line,
                          std::shared_ptr<State>* full) {
    std::shared_ptr<State> receiver = FindReceiver(token);
    if (!receiver) {
        return false;
    }
    if (state_->owner) {
        StartThreadIfNotExists();
    }
    if (ReceiveInto(*receiver, line)) {
        *full = std::move(receiver);
    }
    return true;
}

void QvLogWriter::Submit(std::string_view line) {
    State& state = *state_;
    std::shared_ptr<State> full;
    {
        std::lock_guard local(state.localLock);
        if (!Attach()) {
            return;
        }
        if (state.slotMutex->Lock(kSlotWaitMs) != platform::WaitResult::Signaled) {
            return;
        }
        if (!Deliver(*state.slot, line, &full)) {
            // The owner has gone: this writer may take its place.
            Detach();
            if (Attach()) {
                (void)Deliver(*state.slot, line, &full);
            }
        }
        state.slotMutex->Unlock();
    }
    // Back pressure instead of a queue without bound; no lock is held, so other submitters and
    // the writer thread go on.
    if (full) {
        WaitForRoom(*full);
    }
}

void QvLogWriter::ReceiveLine(std::string_view line) {
    if (ReceiveInto(*state_, line)) {
        WaitForRoom(*state_);
    }
}

void QvLogWriter::StartThreadIfNotExists() {
    State& state = *state_;
    std::lock_guard local(state.localLock);
    if (state.threadHandle || state.threadStarting || state.stop.load()) {
        return;
    }
    state.threadStarting = true;
    state.threadRunning.store(true);
    auto* parameter = new std::shared_ptr<State>(state_);
    platform::Handle handle;
    if (Threads::BeginThread(QV_THREAD_CREATOR("qvlogwriter"), &WriterThread, parameter,
                             Threads::kThreadPriorityNormal, 0, 0, nullptr, nullptr, &handle)) {
        state.threadHandle = std::move(handle);
        state.threadStarted.store(true);
    } else {
        delete parameter;
        state.threadRunning.store(false);
    }
    state.threadStarting = false;
}

bool QvLogWriter::IsOwner() const {
    std::lock_guard local(state_->localLock);
    return state_->owner;
}

bool QvLogWriter::IsThreadStarted() const {
    return state_->threadStarted.load();
}

std::size_t QvLogWriter::QueuedLineCount() const {
    return state_->queuedLines.load();
}

void QvLogWriter::SetQueueLimitsForTesting(std::size_t soft, std::size_t hard) {
    g_softQueueLimit.store(soft != 0 ? soft : kSoftQueueLimit);
    g_hardQueueLimit.store(hard != 0 ? hard : kHardQueueLimit);
}

bool QvLogWriter::WaitForThreadStart(std::uint32_t timeoutMs) {
    return state_->threadStarted.load() &&
           state_->started.Wait(timeoutMs) == platform::WaitResult::Signaled;
}

QvLogWriter* QvLogWriter::Instance() {
    InstanceSlot& slot = ::Instance();
    if (QvLogWriter* writer = slot.writer.load(std::memory_order_acquire)) {
        return writer;
    }
    std::lock_guard lock(slot.mutex);
    if (slot.destroyed) {
        return nullptr;
    }
    QvLogWriter* writer = slot.writer.load(std::memory_order_relaxed);
    if (writer == nullptr) {
        writer = new (std::nothrow) QvLogWriter;
        if (writer == nullptr) {
            writer = new (g_fallbackWriter) QvLogWriter;
        }
        slot.writer.store(writer, std::memory_order_release);
    }
    return writer;
}

QvLogWriter* QvLogWriter::ExistingInstance() {
    return ::Instance().writer.load(std::memory_order_acquire);
}

void QvLogWriter::DestroyInstance() {
    InstanceSlot& slot = ::Instance();
    QvLogWriter* writer = nullptr;
    {
        std::lock_guard lock(slot.mutex);
        slot.destroyed = true;
        writer = slot.writer.exchange(nullptr);
    }
    if (writer == nullptr) {
        return;
    }
    if (static_cast<void*>(writer) == static_cast<void*>(g_fallbackWriter)) {
        writer->~QvLogWriter();
    } else {
        delete writer;
    }
}

void QvLogWriter::AllowNewInstanceForTesting() {
    InstanceSlot& slot = ::Instance();
    std::lock_guard lock(slot.mutex);
    slot.destroyed = false;
}

std::string QvLogFileName(const platform::LocalTime& creationTime, QvLogFileStart start) {
    return FileNameIn(QvLogGetFolder(), creationTime, start);
}
