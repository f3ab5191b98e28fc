/*
 * Checks resource lookup by type name and numeric id against a sample file embedded by the build,
 * comparing bytes. The type matches regardless of case, while an empty type, another type or an
 * unknown id is not found.
 */
#include "platform/resources.h"

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"

namespace {

std::string_view AsText(std::span<const std::uint8_t> bytes) {
    // Views the resource bytes as characters without copying, so they can be compared with the
    // file read as a string.
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

TEST(Resources, FindsTheFilesEmbeddedByTheBuild) {
    // The test data macro is joined to the file name with no separator added between them.
    const std::string sample =
        testsupport::ReadFileOrFail(std::string(QUARN_PLATFORM_TEST_DATA) + "resource_sample.bin");
    ASSERT_GT(sample.size(), 256u);
    struct Case {
        const char* type;
        int id;
        bool found;
        std::string content;
    };
    const Case cases[] = {
        {"BINARY", 145, true, sample}, {"binary", 145, true, sample},
        {"Binary", 146, true, ""}, // registered as "binary"; an empty file is still a resource
        {"BINARY", 147, false, ""},    {"BINARIES", 145, false, ""},
        {"", 145, false, ""},          {"CATALOG", 145, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.id));
        std::span<const std::uint8_t> data;
        EXPECT_EQ(platform::LookupResource(c.type, c.id, &data), c.found);
        if (c.found) {
            EXPECT_EQ(AsText(data), c.content);
        }
    }
}

} // namespace
