// Waitable kernel objects: threads, processes and events share one handle type.
//
// A Handle is shared ownership of the object: duplicating a handle is copying it, closing it is
// resetting it. Objects stay valid as long as any handle refers to them.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

// A wait without time limit.
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

enum class WaitResult { Signaled, Timeout, Failed };

class Waitable {
public:
    virtual ~Waitable() = default;
    // Waits until the object is signalled or the time-out (ms; kInfinite: no limit) has passed.
    virtual WaitResult Wait(std::uint32_t timeoutMs) = 0;
};

using Handle = std::shared_ptr<Waitable>;

// WaitResult::Failed for an empty handle.
WaitResult WaitForHandle(const Handle& handle, std::uint32_t timeoutMs);

} // namespace platform
