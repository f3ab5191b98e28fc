// The thread's last error, as the rest of the program sees operating-system failures.
//
// Every platform function that fails sets the calling thread's last error; a successful call may
// leave it unchanged. Codes are the platform's own error numbers (errno values on POSIX); 0 means
// success.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

using ErrorCode = std::uint32_t;

[[nodiscard]] ErrorCode GetLastError();
void SetLastError(ErrorCode code);

// The system's message for a code, without a trailing line break; empty when it has none.
[[nodiscard]] std::string ErrorMessage(ErrorCode code);

} // namespace platform
