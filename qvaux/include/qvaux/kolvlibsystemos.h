// Special folders and the text of system error codes.
#pragma once

#include <string>

#include "platform/error.h"

namespace CKOLVLib::System::Os {

// The folder of a shell folder id (platform::kCsidl...), ending with the separator, created when
// `create` is set; empty when the id is unknown or the folder cannot be made.
std::string GetSpecialFolderPath(int folderId, bool create);

enum class ErrorCodeStyle {
    Decimal, // decimal, except codes above 16000 (taken as unsigned), which are always hexadecimal
    Hexadecimal,
};

// "<code> (<system text>)": "2 (No such file or directory)", "0x80070005 (...)". A code of 0 stands
// for the calling thread's last error.
std::string FormatErrorCode(platform::ErrorCode code,
                            ErrorCodeStyle style = ErrorCodeStyle::Decimal);

} // namespace CKOLVLib::System::Os
