/*
 * Waits on a handle's object; an empty handle yields Failed without being dereferenced.
 */
#include "platform/handle.h"

namespace platform {

WaitResult WaitForHandle(const Handle& handle, std::uint32_t timeoutMs) {
    if (!handle) {
        return WaitResult::Failed;
    }
    return handle->Wait(timeoutMs);
}

} // namespace platform
