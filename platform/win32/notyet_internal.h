// Services whose Windows implementation is still to come fail every call with
// ERROR_CALL_NOT_IMPLEMENTED, so a caller reports a clear failure and never a made-up result.
#pragma once

#include "platform/error.h"

namespace platform::win32 {

[[nodiscard]] inline bool NotYet() {
    SetLastError(kErrorNotImplemented);
    return false;
}

} // namespace platform::win32
