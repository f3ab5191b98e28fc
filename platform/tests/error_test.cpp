/*
 * Checks that the last error code belongs to each thread, that the named error codes are nonzero
 * and unlike each other, and that ErrorMessage gives one-line text for known codes and an empty
 * string for an unknown one.
 */
#include "platform/error.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

// Each thread has its own; starting and joining a thread may change the caller's (as any call may
// on Windows), so each side looks at its own value between its own calls only.
TEST(LastError, BelongsToTheCallingThread) {
    platform::SetLastError(platform::kErrorNotFound);
    // Starts at 1, so reading 0 proves the new thread began with a cleared error rather than the
    // caller's kErrorNotFound.
    platform::ErrorCode seenByOther = 1;
    platform::ErrorCode setByOther = 0;
    std::thread([&] {
        seenByOther = platform::GetLastError();
        platform::SetLastError(platform::kErrorInvalidArgument);
        setByOther = platform::GetLastError();
    }).join();
    EXPECT_EQ(seenByOther, 0u);
    EXPECT_EQ(setByOther, platform::kErrorInvalidArgument);
    platform::SetLastError(platform::kErrorNotFound);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorNotFound);
    platform::SetLastError(0);
    EXPECT_EQ(platform::GetLastError(), 0u);
}

TEST(LastError, NamedErrorsAreDistinct) {
    const platform::ErrorCode codes[] = {
        platform::kErrorNotFound,    platform::kErrorInvalidArgument, platform::kErrorNotOwner,
        platform::kErrorThreadEnded, platform::kErrorNotImplemented,  platform::kErrorNoTranslation,
    };
    // Each pair is compared once, j running past i; the two indexes name the pair in a failure.
    for (std::size_t i = 0; i < std::size(codes); ++i) {
        EXPECT_NE(codes[i], 0u);
        for (std::size_t j = i + 1; j < std::size(codes); ++j) {
            EXPECT_NE(codes[i], codes[j]) << i << " " << j;
        }
    }
}

// Success has a text too; an unknown code must give an empty string rather than some made-up
// message.
TEST(ErrorMessage, TextsOfTheSystemWithoutLineBreaks) {
    const struct {
        const char* name;
        platform::ErrorCode code;
        bool hasText;
    } cases[] = {
        {"success", 0, true},
        {"not found", platform::kErrorNotFound, true},
        {"invalid argument", platform::kErrorInvalidArgument, true},
        {"not implemented", platform::kErrorNotImplemented, true},
        {"a number the system does not know", 0x3ABCDEF0u, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = platform::ErrorMessage(c.code);
        EXPECT_EQ(!text.empty(), c.hasText) << text;
        // No CR or LF anywhere and no blank at the end, so each text fits on one log line.
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
        if (!text.empty()) {
            EXPECT_NE(text.back(), ' ') << text;
        }
    }
}

} // namespace
