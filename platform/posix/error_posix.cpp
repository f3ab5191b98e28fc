#include "platform/error.h"

#include <cerrno>
#include <cstring>

namespace platform {

const ErrorCode kErrorNotFound = ENOENT;
const ErrorCode kErrorInvalidArgument = EINVAL;
const ErrorCode kErrorNotOwner = EPERM;
const ErrorCode kErrorThreadEnded = ESRCH;
const ErrorCode kErrorNotImplemented = ENOSYS;
const ErrorCode kErrorNoTranslation = EILSEQ;

namespace {
thread_local ErrorCode lastError = 0;
} // namespace

ErrorCode GetLastError() {
    return lastError;
}

void SetLastError(ErrorCode code) {
    lastError = code;
}

std::string ErrorMessage(ErrorCode code) {
    if (code == 0) {
        return "Success";
    }
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not be in the buffer.
    const char* text = strerror_r(static_cast<int>(code), buffer, sizeof(buffer));
    std::string message = text ? text : "";
    if (message.rfind("Unknown error", 0) == 0) {
        return {};
    }
    return message;
}

} // namespace platform
