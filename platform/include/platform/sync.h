// Events, named mutexes and named shared mappings.
//
// A name (such as "Local\QVLOGGERV2_MTX_4711") refers to the same object everywhere in this
// process: on POSIX to nothing outside it, on Windows to the system's object of the user's session.
// An object lives as long as a reference to it exists, so a name never outlives its last user.
//
// The prefix "Local\" names the same namespace as no prefix, as in a user's session. Names are
// compared with case. An empty name gives an unnamed object of its own. Mutexes and mappings have
// separate name tables here; the names the program uses never collide, as Windows has only one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/handle.h"

namespace platform {

enum class ResetMode { Auto, Manual };

class Event final : public Waitable {
public:
    Event(ResetMode mode, bool initiallySignaled);

    void Set();
    void Reset();
    // An auto-reset event is reset again by the wait it releases.
    WaitResult Wait(std::uint32_t timeoutMs) override;
    ~Event() override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A mutex with a name and the ownership rules of the system's mutex: the owning thread may lock it
// again (each lock needs its unlock), and only the owner can unlock it.
class NamedMutex {
public:
    // Opens the mutex of that name, creating it (not owned) when it does not exist yet.
    // *alreadyExisted (optional) tells which. nullptr (last error set) when the system refuses
    // the name (on Windows: another kind of object has it).
    static std::shared_ptr<NamedMutex> Create(std::string_view name,
                                              bool* alreadyExisted = nullptr);

    // Signaled: the calling thread owns the mutex. Timeout: another thread kept it. On Windows a
    // mutex whose owner ended without unlocking it goes to the next waiter (Signaled).
    WaitResult Lock(std::uint32_t timeoutMs);
    // False (and the last error set) when the calling thread does not own it.
    bool Unlock();

    const std::string& Name() const { return name_; }
    ~NamedMutex();

private:
    explicit NamedMutex(std::string name);
    struct State;
    std::string name_;
    std::unique_ptr<State> state_;
};

// A block of zero-initialised memory with a name, shared by everyone who opens that name.
class SharedMapping {
public:
    // Opens the mapping of that name, creating it with `size` bytes when missing. Opening an
    // existing mapping with a larger size than it has fails (nullptr, last error set).
    static std::shared_ptr<SharedMapping> Create(std::string_view name, std::size_t size,
                                                 bool* alreadyExisted = nullptr);

    // The shared bytes, 8-byte aligned.
    void* Data() const { return data_; }
    std::size_t Size() const { return size_; }
    const std::string& Name() const { return name_; }
    ~SharedMapping();

private:
    struct State; // what keeps the memory (and the name) alive
    SharedMapping(std::string name, std::size_t size, void* data, std::unique_ptr<State> state);
    std::string name_;
    std::size_t size_;
    void* data_;
    std::unique_ptr<State> state_;
};

} // namespace platform
