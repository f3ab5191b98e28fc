// The file version the build gives its programs (QUARN_TEST_FILE_VERSION), for the file-version
// tests of every system.
#pragma once

#include <cstdint>
#include <cstdio>

#include <gtest/gtest.h>

#include "platform/fileversion.h"

inline platform::FileVersion ConfiguredVersion() {
    unsigned parts[4] = {};
    EXPECT_EQ(std::sscanf(QUARN_TEST_FILE_VERSION, "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2],
                          &parts[3]),
              4);
    return {static_cast<std::uint16_t>(parts[0]), static_cast<std::uint16_t>(parts[1]),
            static_cast<std::uint16_t>(parts[2]), static_cast<std::uint16_t>(parts[3])};
}
