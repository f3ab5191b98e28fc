/*
 * Implements events, recursive named mutexes and shared memory mappings, each keeping its data in
 * a private State with a std::mutex; events and mutexes also block waiters on a condition variable
 * through WaitFor. Named mutexes and mappings are looked up in a per-type NameTable of weak
 * pointers keyed by TableKey(name). Create returns the live object under that name, or makes a new
 * one, stores it in the slot and marks it registered. Each destructor calls Forget with its name
 * only when the object was registered, and an empty name gives an unregistered object. Failures
 * set the last error and return null, false or Failed.
 */
#include "platform/sync.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

#include "nametable_internal.h"
#include "platform/error.h"

namespace platform {

namespace {

// Waits for `ready` under `lock`; false when the time-out passed first.
template <typename Predicate>
bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
             std::uint32_t timeoutMs, Predicate ready) {
    // kInfinite skips the timed wait; any other value, 0 included, is a wait_for that returns true
    // at once when ready already holds.
    if (timeoutMs == kInfinite) {
        changed.wait(lock, ready);
        return true;
    }
    // wait_for with a predicate returns the predicate's last value, so a signal that lands exactly
    // at the time-out still counts as signaled.
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
}

} // namespace

// ---- Event

struct Event::State {
    std::mutex mutex;
    std::condition_variable changed;
    ResetMode mode;
    // True from Set until Reset, or for an auto event until the Wait that consumes it.
    bool signaled;
};

Event::Event(ResetMode mode, bool initiallySignaled)
    : state_(new State{{}, {}, mode, initiallySignaled}) {}

Event::~Event() = default;

void Event::Set() {
    std::lock_guard<std::mutex> guard(state_->mutex);
    // Setting an already signaled event notifies nobody.
    if (state_->signaled) {
        return;
    }
    state_->signaled = true;
    // An auto-reset event lets exactly one waiter through.
    if (state_->mode == ResetMode::Auto) {
        state_->changed.notify_one();
    } else {
        state_->changed.notify_all();
    }
}

void Event::Reset() {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->signaled = false;
}

WaitResult Event::Wait(std::uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (!WaitFor(lock, state_->changed, timeoutMs, [this] { return state_->signaled; })) {
        return WaitResult::Timeout;
    }
    // The woken waiter clears the flag under the lock, so any other waiter that wakes finds it
    // false and sleeps again.
    if (state_->mode == ResetMode::Auto) {
        state_->signaled = false;
    }
    return WaitResult::Signaled;
}

// ---- NamedMutex

struct NamedMutex::State {
    std::mutex mutex;
    std::condition_variable released;
    // Meaningful only while count is above zero; the last Unlock resets it to the default id.
    std::thread::id owner;
    std::uint32_t count = 0; // locks of the owner not yet unlocked
    bool registered = false;
};

NamedMutex::NamedMutex(std::string name) : name_(std::move(name)), state_(new State) {}

NamedMutex::~NamedMutex() {
    if (state_->registered) {
        NameTable<NamedMutex>::Instance().Forget(name_);
    }
}

std::shared_ptr<NamedMutex> NamedMutex::Create(std::string_view name, bool* alreadyExisted) {
    if (alreadyExisted != nullptr) {
        *alreadyExisted = false;
    }
    try {
        if (name.empty()) {
            return std::shared_ptr<NamedMutex>(new NamedMutex(std::string()));
        }
        auto& table = NameTable<NamedMutex>::Instance();
        // Declared before the lock: if it holds the last reference, the object leaves the table
        // after the lock is released.
        std::shared_ptr<NamedMutex> existing;
        std::lock_guard<std::mutex> guard(table.mutex);
        // operator[] inserts an empty weak_ptr for a new name; a slot whose object is gone yields
        // null from lock() and is refilled below.
        std::weak_ptr<NamedMutex>& slot = table.objects[TableKey(name)];
        if ((existing = slot.lock())) {
            if (alreadyExisted != nullptr) {
                *alreadyExisted = true;
            }
            return existing;
        }
        std::shared_ptr<NamedMutex> created(new NamedMutex(std::string(name)));
        slot = created;
        // Only table entries are marked, so destroying an unnamed mutex never touches the table.
        created->state_->registered = true;
        return created;
    } catch (const std::bad_alloc&) {
        SetLastError(ENOMEM);
        return nullptr;
    }
}

WaitResult NamedMutex::Lock(std::uint32_t timeoutMs) {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(state_->mutex);
    // The owner re-entering only raises the count; Lock, Lock, Unlock leaves count 1 and other
    // threads still wait.
    if (state_->count > 0 && state_->owner == self) {
        // One more increment would wrap the count to 0 and release the mutex, so deeper recursion
        // fails with EAGAIN.
        if (state_->count == std::numeric_limits<std::uint32_t>::max()) {
            SetLastError(EAGAIN);
            return WaitResult::Failed;
        }
        ++state_->count;
        return WaitResult::Signaled;
    }
    // Other threads block until the count falls to 0; a single notify_one in Unlock wakes one of
    // them.
    if (!WaitFor(lock, state_->released, timeoutMs, [this] { return state_->count == 0; })) {
        return WaitResult::Timeout;
    }
    state_->owner = self;
    state_->count = 1;
    return WaitResult::Signaled;
}

bool NamedMutex::Unlock() {
    std::lock_guard<std::mutex> guard(state_->mutex);
    // A zero count means nobody owns it, and only the owning thread may unlock.
    if (state_->count == 0 || state_->owner != std::this_thread::get_id()) {
        SetLastError(EPERM);
        return false;
    }
    if (--state_->count == 0) {
        state_->owner = std::thread::id();
        state_->released.notify_one();
    }
    return true;
}

// ---- SharedMapping

struct SharedMapping::State {
    std::unique_ptr<std::uint64_t[]> memory; // 8-byte aligned
    bool registered = false;                 // entered in the name table
};

SharedMapping::SharedMapping(std::string name, std::size_t size, void* data,
                             std::unique_ptr<State> state)
    : name_(std::move(name)), size_(size), data_(data), state_(std::move(state)) {}

SharedMapping::~SharedMapping() {
    if (state_->registered) {
        NameTable<SharedMapping>::Instance().Forget(name_);
    }
}

namespace {

// A mapping's memory, zero-initialised.
std::unique_ptr<std::uint64_t[]> MappingMemory(std::size_t size) {
    // Rounds up to whole 8-byte words, so size 13 gives (13 + 7) / 8 = 2 words, 16 bytes;
    // make_unique on an array value-initialises them to zero.
    return std::make_unique<std::uint64_t[]>((size + sizeof(std::uint64_t) - 1) /
                                             sizeof(std::uint64_t));
}

} // namespace

std::shared_ptr<SharedMapping> SharedMapping::Create(std::string_view name, std::size_t size,
                                                     bool* alreadyExisted) {
    if (alreadyExisted != nullptr) {
        *alreadyExisted = false;
    }
    try {
        if (name.empty()) {
            // An unnamed mapping of size 0 is rejected with EINVAL.
            if (size == 0) {
                SetLastError(EINVAL);
                return nullptr;
            }
            auto state = std::make_unique<State>();
            state->memory = MappingMemory(size);
            void* data = state->memory.get();
            return std::shared_ptr<SharedMapping>(
                new SharedMapping(std::string(), size, data, std::move(state)));
        }
        auto& table = NameTable<SharedMapping>::Instance();
        // Declared before the lock: if it holds the last reference, the object leaves the table
        // after the lock is released.
        std::shared_ptr<SharedMapping> existing;
        std::lock_guard<std::mutex> guard(table.mutex);
        std::weak_ptr<SharedMapping>& slot = table.objects[TableKey(name)];
        if ((existing = slot.lock())) {
            // An existing mapping opens with any size up to its own, 0 included; the returned
            // object keeps its original size, and a larger request fails with EINVAL.
            if (size > existing->Size()) {
                SetLastError(EINVAL);
                return nullptr;
            }
            if (alreadyExisted != nullptr) {
                *alreadyExisted = true;
            }
            return existing;
        }
        // Size 0 can only open an existing mapping; erasing the slot operator[] just inserted
        // leaves no entry behind, and the slot reference is not used after it.
        if (size == 0) {
            table.objects.erase(TableKey(name));
            SetLastError(EINVAL);
            return nullptr;
        }
        auto state = std::make_unique<State>();
        state->memory = MappingMemory(size);
        // Marked before construction so the destructor forgets the name however the object ends.
        state->registered = true;
        void* data = state->memory.get();
        std::shared_ptr<SharedMapping> created(
            new SharedMapping(std::string(name), size, data, std::move(state)));
        slot = created;
        return created;
    } catch (const std::bad_alloc&) {
        SetLastError(ENOMEM);
        return nullptr;
    }
}

} // namespace platform
