// The thread's last error, as the rest of the program sees operating-system failures.
//
// Every platform function that fails sets the calling thread's last error; a successful call may
// leave it unchanged. Codes are the platform's own error numbers (errno values on POSIX, the
// system's error codes on Windows); 0 means success.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

using ErrorCode = std::uint32_t;

[[nodiscard]] ErrorCode GetLastError();
void SetLastError(ErrorCode code);

// The system's message for a code, without a trailing line break; empty when it has none. On
// Windows the internet API's numbers (12000-12999) get their texts from that API's module.
[[nodiscard]] std::string ErrorMessage(ErrorCode code);

// The errors that callers tell apart, in this platform's numbers.
extern const ErrorCode kErrorNotFound;        // no such file, value or variable
extern const ErrorCode kErrorInvalidArgument; // an argument the call cannot take
extern const ErrorCode kErrorNotOwner;        // releasing a mutex the thread does not own
extern const ErrorCode kErrorThreadEnded;     // an operation on a thread that has ended
extern const ErrorCode kErrorNotImplemented;  // a service this platform does not have (yet)
extern const ErrorCode kErrorNoTranslation;   // a text the narrow code page cannot hold

} // namespace platform
