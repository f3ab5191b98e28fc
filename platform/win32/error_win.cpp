#include "platform/error.h"

#include <windows.h>

#include "text_internal.h"

namespace platform {

const ErrorCode kErrorNotFound = ERROR_FILE_NOT_FOUND;
const ErrorCode kErrorInvalidArgument = ERROR_INVALID_PARAMETER;
const ErrorCode kErrorNotOwner = ERROR_NOT_OWNER;
const ErrorCode kErrorThreadEnded = ERROR_INVALID_THREAD_ID;
const ErrorCode kErrorNotImplemented = ERROR_CALL_NOT_IMPLEMENTED;
const ErrorCode kErrorNoTranslation = ERROR_NO_UNICODE_TRANSLATION;

// The thread's last error is the system's own, so a failed system call needs no copying.
ErrorCode GetLastError() {
    return ::GetLastError();
}

void SetLastError(ErrorCode code) {
    ::SetLastError(code);
}

namespace {

// The internet API's numbers; their texts live in its module, not in the system's table.
constexpr ErrorCode kInternetErrorFirst = 12000;
constexpr ErrorCode kInternetErrorLast = 12999;

// The internet API's module as data, loaded once and kept: only its message table is read.
HMODULE InternetMessages() {
    static const HMODULE module =
        ::LoadLibraryExW(L"wininet.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    return module;
}

} // namespace

std::string ErrorMessage(ErrorCode code) {
    // The caller's last error survives the look-up.
    const DWORD saved = ::GetLastError();
    DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
    HMODULE module = nullptr;
    if (code >= kInternetErrorFirst && code <= kInternetErrorLast) {
        module = InternetMessages();
        if (module != nullptr) {
            flags |= FORMAT_MESSAGE_FROM_HMODULE;
        }
    }
    wchar_t* buffer = nullptr;
    const DWORD length =
        ::FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (length > 0 && buffer != nullptr) {
        text.assign(buffer, length);
    }
    if (buffer != nullptr) {
        ::LocalFree(buffer);
    }
    // Messages end with a line break, sometimes after a blank.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.pop_back();
    }
    std::string message = win32::WideToNarrowForDisplay(text);
    ::SetLastError(saved);
    return message;
}

} // namespace platform
