/*
 * Tests that osrelease::Value reads a key from os-release text the way a shell would, and that the
 * system description has a kernel name, release and architecture.
 */
#include "../../common/osrelease.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/sysinfo.h"

namespace {

TEST(OsRelease, ValuesAsAShellReadsThem) {
    // The text holds a comment, a CR LF line end, blanks around the equals sign, escapes in double
    // and single quotes, a line that is no assignment, and ID set twice.
    const std::string text = "# the distribution\n"
                             "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                             "NAME='Debian GNU/Linux'\n"
                             "VERSION_ID=\"12\"\r\n"
                             "ID=debian\n"
                             "  BUILD_ID = rolling  \n"
                             "QUOTED=\"say \\\"hi\\\" \\\\ there\"\n"
                             "SINGLE='a \\ b'\n"
                             "not a line\n"
                             "ID=debian2\n";
    // A missing key and the comment's words give an empty string, ID takes its last assignment,
    // and backslashes act as escapes only inside double quotes.
    const struct {
        const char* name;
        const char* value;
    } cases[] = {
        {"PRETTY_NAME", "Debian GNU/Linux 12 (bookworm)"},
        {"NAME", "Debian GNU/Linux"},
        {"VERSION_ID", "12"},
        {"ID", "debian2"},
        {"BUILD_ID", "rolling"},
        {"QUOTED", "say \"hi\" \\ there"},
        {"SINGLE", "a \\ b"},
        {"MISSING", ""},
        {"the distribution", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::osrelease::Value(text, c.name), c.value);
    }
    EXPECT_EQ(platform::osrelease::Value("", "ID"), "");
}

TEST(OsRelease, ThisSystemIsDescribed) {
    platform::SystemDescription description;
    ASSERT_TRUE(platform::GetSystemDescription(&description));
    EXPECT_FALSE(description.kernelName.empty());
    EXPECT_FALSE(description.kernelRelease.empty());
    EXPECT_FALSE(description.architecture.empty());
}

} // namespace
