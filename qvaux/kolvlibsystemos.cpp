/*
 * Fetches special folders with a trailing backslash and turns system error codes into one-line
 * texts of the form "code (message)", the code shown in decimal or hexadecimal.
 */
#include "qvaux/kolvlibsystemos.h"

#include <utility>

#include "platform/file.h"
#include "platform/folders.h"
#include "qvaux/kolvlibutilitiesfiles.h"
#include "qvaux/strformat.h"
#include "qvaux/textutil.h"

namespace CKOLVLib::System::Os {

namespace {
// Above this a code is taken for an HRESULT-like value, which reads better in hexadecimal.
constexpr platform::ErrorCode kLargestDecimalCode = 16000;
} // namespace

std::string GetSpecialFolderPath(int folderId, bool create) {
    std::string folder;
    if (!platform::GetSpecialFolder(
            folderId, create ? platform::CreateFolder::IfMissing : platform::CreateFolder::Never,
            &folder)) {
        return {};
    }
    return CKOLVLib::Utilities::Files::WithBackslash(std::move(folder));
}

std::string FormatErrorCode(platform::ErrorCode code, ErrorCodeStyle style) {
    // A code of 0 stands for the thread's last error.
    if (code == 0) {
        code = platform::GetLastError();
    }
    std::string message = platform::ErrorMessage(code);
    // Line breaks are removed and the message trimmed, so the result fits on one log line.
    textutil::ReplaceAll(message, "\r", "");
    textutil::ReplaceAll(message, "\n", "");
    const std::string text(textutil::Trim(message));
    // Example: code 5 with the decimal style gives "5 (...)"; code 16001 gives "0x3e81 (...)"
    // whatever the style.
    if (style == ErrorCodeStyle::Hexadecimal || code > kLargestDecimalCode) {
        return StrFormat("0x%x (%s)", static_cast<unsigned>(code), text.c_str());
    }
    return StrFormat("%d (%s)", static_cast<int>(code), text.c_str());
}

} // namespace CKOLVLib::System::Os
