/*
 * Holds the one QuarnRuntime of the process behind a RuntimeState that is never freed, and counts
 * its users. StartRuntime and ReleaseRuntime are paired: the first start sets up the INI file
 * cache and creates and initializes the runtime, and the last release drops the cache and deletes
 * the runtime. EnsureRuntime and GetRuntime create the runtime on demand when no start has done
 * so, GetRuntime showing an assertion box first. CurrentRuntime only reads the pointer.
 */
#include "runtime/qvrt.h"

#include <atomic>
#include <mutex>
#include <new>

#include "qvaux/qvlogger.h"
#include "runtime/inis.h"
#include "runtime/quarnruntime.h"

namespace {

constexpr const char* kSource = "qvrt";

struct RuntimeState {
    std::mutex mutex;
    std::atomic<QuarnRuntime*> runtime{nullptr};
    // Present between the first StartRuntime and the last ReleaseRuntime.
    bool started = false;
    // Number of StartRuntime calls not yet matched by ReleaseRuntime.
    int users = 0;
};

RuntimeState& State() {
    static RuntimeState* state = new RuntimeState; // outlives every static that may still ask
    return *state;
}

QuarnRuntime* CreateRuntime(std::uint32_t sourceFlags) {
    try {
        return new QuarnRuntime(sourceFlags);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace

void StartRuntime(std::uint32_t sourceFlags) {
    RuntimeState& state = State();
    bool first = false;
    {
        std::lock_guard lock(state.mutex);
        first = !state.started;
        if (first) {
            state.started = true;
            InitIniFileCache();
        }
        ++state.users;
    }
    // Called after the lock is dropped because EnsureRuntime locks the same non-recursive mutex.
    if (first) {
        (void)EnsureRuntime(RuntimePresence::MayBeMissing, sourceFlags);
    }
}

void ReleaseRuntime() {
    RuntimeState& state = State();
    QuarnRuntime* released = nullptr;
    bool unbalanced = false;
    {
        std::lock_guard lock(state.mutex);
        // A release without a matching start changes nothing; its box is shown only after the lock
        // is released.
        if (state.users <= 0) {
            unbalanced = true;
        } else if (--state.users == 0 && state.started) {
            ReleaseIniFileCache();
            released = state.runtime.exchange(nullptr, std::memory_order_acq_rel);
            state.started = false;
        }
    }
    if (unbalanced) {
        QvAssertionBox(kSource, 152);
    }
    // Deleted outside the lock. When this was not the last user, `released` is nullptr and delete
    // does nothing.
    delete released;
}

bool EnsureRuntime(RuntimePresence presence, std::uint32_t sourceFlags) {
    RuntimeState& state = State();
    QuarnRuntime* runtime = state.runtime.load(std::memory_order_acquire);
    if (runtime == nullptr) {
        if (presence == RuntimePresence::MustExist) {
            // Outside the lock: a box waits for the user.
            QvAssertionBox(kSource, 92);
        }
        std::lock_guard lock(state.mutex);
        // Loaded again under the lock so two threads that both saw nullptr create only one
        // runtime. Initialize then runs outside this lock, under the runtime's own mutex.
        runtime = state.runtime.load(std::memory_order_acquire);
        if (runtime == nullptr) {
            runtime = CreateRuntime(sourceFlags);
            if (runtime == nullptr) {
                return false;
            }
            state.runtime.store(runtime, std::memory_order_release);
        }
    }
    return runtime->Initialize();
}

QuarnRuntime* GetRuntime() {
    // When none exists yet, the runtime is created with the current-key source after the assertion
    // box.
    if (!EnsureRuntime(RuntimePresence::MustExist, QuarnRuntime::kSourceCurrentKey)) {
        return nullptr;
    }
    return CurrentRuntime();
}

QuarnRuntime* CurrentRuntime() {
    return State().runtime.load(std::memory_order_acquire);
}

char GetRuntimeLanguage() {
    QuarnRuntime* runtime = GetRuntime();
    // Without a runtime, German is the fallback here, and source 0 in
    // GetRuntimeInstallationSource.
    return runtime != nullptr ? runtime->GetLanguage() : 'D';
}

std::uint32_t GetRuntimeInstallationSource() {
    QuarnRuntime* runtime = GetRuntime();
    return runtime != nullptr ? runtime->GetInstallationSource() : 0;
}
