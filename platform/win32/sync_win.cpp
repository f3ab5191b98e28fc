// Events, mutexes and file mappings of the system. Named ones go through the process's name table
// first, so that a name gives one object while it is referenced, as on every platform.
#include "platform/sync.h"

#include <new>

#include <windows.h>

#include "nametable_internal.h"
#include "platform/error.h"
#include "text_internal.h"

namespace platform {

namespace {

// A null handle, as a failed system creation leaves, fails at once instead of reaching the wait.
WaitResult WaitFor(HANDLE handle, std::uint32_t timeoutMs) {
    if (handle == nullptr) {
        return WaitResult::Failed;
    }
    switch (::WaitForSingleObject(handle, timeoutMs)) {
    case WAIT_OBJECT_0:
        return WaitResult::Signaled;
    // The owner ended without releasing the mutex: the system hands it to this waiter. What it
    // guarded is the caller's to check, as with any lock it takes.
    case WAIT_ABANDONED:
        return WaitResult::Signaled;
    case WAIT_TIMEOUT:
        return WaitResult::Timeout;
    // Any other answer, WAIT_FAILED among them, is reported as a failure.
    default:
        return WaitResult::Failed;
    }
}

// The system's name of an object: the session's namespace, as "Local\" and no prefix both mean.
bool SystemName(std::string_view name, std::wstring* wide) {
    // The table key form of the name gets the "Local\" prefix, so the system object and the table
    // entry are found from the same key.
    return win32::NarrowToWide("Local\\" + TableKey(name), wide);
}

} // namespace

// ---- Event

struct Event::State {
    // Null when the system could not create the event; a wait then fails instead of blocking.
    HANDLE event = nullptr;
};

Event::Event(ResetMode mode, bool initiallySignaled) : state_(new State) {
    state_->event = ::CreateEventW(nullptr, mode == ResetMode::Manual ? TRUE : FALSE,
                                   initiallySignaled ? TRUE : FALSE, nullptr);
}

Event::~Event() {
    if (state_->event != nullptr) {
        ::CloseHandle(state_->event);
    }
}

void Event::Set() {
    ::SetEvent(state_->event);
}

void Event::Reset() {
    ::ResetEvent(state_->event);
}

WaitResult Event::Wait(std::uint32_t timeoutMs) {
    return WaitFor(state_->event, timeoutMs);
}

// ---- NamedMutex

struct NamedMutex::State {
    HANDLE mutex = nullptr;
    // True only once the object is in the name table, so only a registered object removes its name
    // when destroyed.
    bool registered = false;

    ~State() {
        if (mutex != nullptr) {
            ::CloseHandle(mutex);
        }
    }
};

NamedMutex::NamedMutex(std::string name) : name_(std::move(name)), state_(new State) {}

// The name leaves the table with its object, so the table keeps no entry for a mutex that is gone.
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
        std::wstring systemName;
        // An empty name makes an unnamed mutex that skips both the conversion and the table; a
        // name that cannot be converted fails with the converter's last error.
        if (!name.empty() && !SystemName(name, &systemName)) {
            return nullptr;
        }
        auto& table = NameTable<NamedMutex>::Instance();
        std::shared_ptr<NamedMutex> existing;
        // The table lock is taken only for named mutexes and is held until return, so two threads
        // creating one name cannot both make a system object for it.
        std::unique_lock<std::mutex> guard(table.mutex, std::defer_lock);
        std::weak_ptr<NamedMutex>* slot = nullptr;
        if (!name.empty()) {
            guard.lock();
            // operator[] adds an empty entry when the name is new; the failure path below erases
            // it again.
            slot = &table.objects[TableKey(name)];
            if ((existing = slot->lock())) {
                if (alreadyExisted != nullptr) {
                    *alreadyExisted = true;
                }
                return existing;
            }
        }
        std::shared_ptr<NamedMutex> created(new NamedMutex(std::string(name)));
        created->state_->mutex =
            ::CreateMutexW(nullptr, FALSE, name.empty() ? nullptr : systemName.c_str());
        if (created->state_->mutex == nullptr) {
            // The system's error is kept across the erase and set again, so the caller sees the
            // system's reason.
            const DWORD error = ::GetLastError();
            if (slot != nullptr) {
                table.objects.erase(TableKey(name));
            }
            SetLastError(error);
            return nullptr;
        }
        // Another process of the session may have made it.
        if (alreadyExisted != nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS) {
            *alreadyExisted = true;
        }
        if (slot != nullptr) {
            *slot = created;
            created->state_->registered = true;
        }
        return created;
    } catch (const std::bad_alloc&) {
        // A failed allocation of a string, the table entry or the object ends here with a null
        // result.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

WaitResult NamedMutex::Lock(std::uint32_t timeoutMs) {
    return WaitFor(state_->mutex, timeoutMs);
}

// Whatever reason the system gives, for example a calling thread that does not own the mutex, the
// caller gets kErrorNotOwner.
bool NamedMutex::Unlock() {
    if (!::ReleaseMutex(state_->mutex)) {
        SetLastError(kErrorNotOwner);
        return false;
    }
    return true;
}

// ---- SharedMapping

struct SharedMapping::State {
    HANDLE mapping = nullptr;
    void* view = nullptr;
    // Set only for named mappings, whose table entry the destructor removes.
    bool registered = false;

    ~State() {
        if (view != nullptr) {
            ::UnmapViewOfFile(view);
        }
        if (mapping != nullptr) {
            ::CloseHandle(mapping);
        }
    }
};

SharedMapping::SharedMapping(std::string name, std::size_t size, void* data,
                             std::unique_ptr<State> state)
    : name_(std::move(name)), size_(size), data_(data), state_(std::move(state)) {}

SharedMapping::~SharedMapping() {
    if (state_->registered) {
        NameTable<SharedMapping>::Instance().Forget(name_);
    }
}

std::shared_ptr<SharedMapping> SharedMapping::Create(std::string_view name, std::size_t size,
                                                     bool* alreadyExisted) {
    if (alreadyExisted != nullptr) {
        *alreadyExisted = false;
    }
    try {
        std::wstring systemName;
        if (!name.empty() && !SystemName(name, &systemName)) {
            return nullptr;
        }
        auto& table = NameTable<SharedMapping>::Instance();
        std::shared_ptr<SharedMapping> existing;
        std::unique_lock<std::mutex> guard(table.mutex, std::defer_lock);
        if (!name.empty()) {
            guard.lock();
            // find is used here, so a miss adds no entry; the new mapping is entered only after it
            // succeeds below.
            const auto found = table.objects.find(TableKey(name));
            if (found != table.objects.end() && (existing = found->second.lock())) {
                // A live mapping is reused only if it is at least as large as asked; asking for
                // more fails with kErrorInvalidArgument, while a smaller request gets the whole
                // existing object.
                if (size > existing->Size()) {
                    SetLastError(kErrorInvalidArgument);
                    return nullptr;
                }
                if (alreadyExisted != nullptr) {
                    *alreadyExisted = true;
                }
                return existing;
            }
        }
        // Zero is refused only for a new mapping; a named one already live in this process is
        // returned even for zero.
        if (size == 0) {
            SetLastError(kErrorInvalidArgument);
            return nullptr;
        }
        auto state = std::make_unique<State>();
        // The size goes to the system as two 32-bit halves: 0x100000010 bytes gives high 1 and low
        // 0x10.
        const ULONGLONG bytes = size;
        // Memory of the paging file, zeroed by the system; views are page-aligned.
        state->mapping = ::CreateFileMappingW(
            INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(bytes >> 32),
            static_cast<DWORD>(bytes & 0xFFFFFFFFu), name.empty() ? nullptr : systemName.c_str());
        if (state->mapping == nullptr) {
            // Here and on the view failure below, the system's last error is left as the reason.
            return nullptr;
        }
        // Read straight after the creating call, before another call can overwrite the last error;
        // it tells whether another process of the session made the mapping first.
        const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
        state->view = ::MapViewOfFile(state->mapping, FILE_MAP_ALL_ACCESS, 0, 0, size);
        if (state->view == nullptr) {
            return nullptr;
        }
        if (alreadyExisted != nullptr) {
            *alreadyExisted = existed;
        }
        void* data = state->view;
        state->registered = !name.empty();
        std::shared_ptr<SharedMapping> created(
            new SharedMapping(std::string(name), size, data, std::move(state)));
        if (!name.empty()) {
            // The table lock is still held, so the entry is in place before any other thread can
            // look the name up.
            table.objects[TableKey(name)] = created;
        }
        return created;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

} // namespace platform
