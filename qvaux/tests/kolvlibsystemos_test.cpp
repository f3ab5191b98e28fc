/*
 * Tests the operating-system helpers. FormatErrorCode turns a code into its number and the
 * system's text for it: decimal or hexadecimal as asked, hexadecimal above 16000, and the last
 * error when the code is zero. GetSpecialFolderPath resolves a folder id to a directory path.
 */
#include "qvaux/kolvlibsystemos.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/folders.h"
#include "testsupport/testsupport.h"

namespace {

using CKOLVLib::System::Os::ErrorCodeStyle;
using CKOLVLib::System::Os::FormatErrorCode;

// The case gives the code, the style asked for, and the whole expected string.
struct ErrorCodeCase {
    platform::ErrorCode code;
    ErrorCodeStyle style;
    const char* expected;
};

// errno texts of this system; codes without a text give empty parentheses.
const ErrorCodeCase kErrorCodeCases[] = {
    {2, ErrorCodeStyle::Decimal, "2 (No such file or directory)"},
    {2, ErrorCodeStyle::Hexadecimal, "0x2 (No such file or directory)"},
    {13, ErrorCodeStyle::Decimal, "13 (Permission denied)"},
    {16000, ErrorCodeStyle::Decimal, "16000 ()"},
    {16001, ErrorCodeStyle::Decimal, "0x3e81 ()"},
    {0x80070005u, ErrorCodeStyle::Decimal, "0x80070005 ()"},
};

TEST(FormatErrorCode, DecimalUpTo16000) {
    for (const ErrorCodeCase& c : kErrorCodeCases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(FormatErrorCode(c.code, c.style), c.expected);
    }
}

// The last error is saved and restored so that other tests do not see the 13 set here.
TEST(FormatErrorCode, ZeroMeansTheLastError) {
    const platform::ErrorCode saved = platform::GetLastError();
    platform::SetLastError(13);
    EXPECT_EQ(FormatErrorCode(0), "13 (Permission denied)");
    platform::SetLastError(saved);
}

// The folder must end in the separator, sit under the sandbox root and exist as a directory. The
// id 0x7777 must give an empty string.
TEST(GetSpecialFolderPath, EndsWithTheSeparator) {
    testsupport::Sandbox sandbox;
    const std::string folder =
        CKOLVLib::System::Os::GetSpecialFolderPath(platform::kCsidlCommonAppData, true);
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), platform::kPathSeparator);
    EXPECT_EQ(folder.rfind(sandbox.Root(), 0), 0u) << folder;
    EXPECT_EQ(platform::GetPathKind(folder), platform::PathKind::Directory);
    EXPECT_EQ(CKOLVLib::System::Os::GetSpecialFolderPath(0x7777, true), "");
}

} // namespace
