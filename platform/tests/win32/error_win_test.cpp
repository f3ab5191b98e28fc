// Error texts on Windows: the system's table, and the internet API's numbers from its own module.
#include "platform/error.h"

#include <string>

#include <gtest/gtest.h>

#include <windows.h>

namespace {

TEST(ErrorMessageWin, TextsComeFromTheSystemAndTheInternetModule) {
    const struct {
        const char* name;
        platform::ErrorCode code;
    } cases[] = {
        {"file not found", ERROR_FILE_NOT_FOUND}, {"access denied", ERROR_ACCESS_DENIED},
        {"internet: cannot connect", 12029},      {"internet: time-out", 12002},
        {"internet: name not resolved", 12007},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = platform::ErrorMessage(c.code);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    }
    // The system's own table has no texts for the internet API's numbers.
    wchar_t buffer[256];
    EXPECT_EQ(::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               12029, 0, buffer, 256, nullptr),
              0u);
}

TEST(ErrorMessageWin, LookingUpATextKeepsTheLastError) {
    platform::SetLastError(ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(platform::ErrorMessage(12029).empty());
    EXPECT_TRUE(platform::ErrorMessage(0x3ABCDEF0u).empty());
    EXPECT_EQ(platform::GetLastError(), static_cast<platform::ErrorCode>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
}

} // namespace
