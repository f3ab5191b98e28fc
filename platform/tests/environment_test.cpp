// This process's arguments and environment.
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/commandline.h"
#include "platform/error.h"
#include "platform/process.h"
#include "testsupport/testsupport.h"

namespace {

using platform::SplitCommandLine;
using Args = std::vector<std::string>;

// Clears the arguments after each test so no other test sees the ones set here.
class ProgramArgumentsTest : public ::testing::Test {
protected:
    void TearDown() override { platform::SetProgramArguments(0, nullptr); }
};

TEST_F(ProgramArgumentsTest, GivesTheArgumentsBackAsACommandLine) {
    const char* argv[] = {
        R"(C:\Program Files\setup.exe)", "/URL:http://h/x", "a b", "", R"(q"t)", "DATADIR=/x y"};
    platform::SetProgramArguments(6, argv);
    // Only arguments that need it are quoted: the program path and "a b" as a whole, q"t with an
    // escaped quote, and DATADIR=/x y just after its name.
    EXPECT_EQ(platform::ProgramCommandLine(),
              R"("C:\Program Files\setup.exe" /URL:http://h/x "a b" "" "q\"t" DATADIR="/x y")");
    // The same line without the program's own name and the blank after it.
    EXPECT_EQ(platform::ProgramParameters(), R"(/URL:http://h/x "a b" "" "q\"t" DATADIR="/x y")");
    EXPECT_EQ(SplitCommandLine(platform::ProgramCommandLine()), Args(argv, argv + 6));

    // With only the program's name the parameters are empty.
    platform::SetProgramArguments(1, argv);
    EXPECT_EQ(platform::ProgramParameters(), "");
}

TEST(Environment, ReadsVariablesAndStrings) {
    testsupport::ScopedEnv set("QUARN_PROCESS_TEST_VALUE", "x=y z");
    testsupport::ScopedEnv empty("QUARN_PROCESS_TEST_EMPTY", "");
    // nullopt leaves the variable unset for the lookups below.
    testsupport::ScopedEnv unset("QUARN_PROCESS_TEST_UNSET", std::nullopt);

    std::string value = "old";
    EXPECT_TRUE(platform::GetEnvironmentValue("QUARN_PROCESS_TEST_VALUE", &value));
    EXPECT_EQ(value, "x=y z");
    // A variable set to an empty string still counts as found.
    EXPECT_TRUE(platform::GetEnvironmentValue("QUARN_PROCESS_TEST_EMPTY", &value));
    EXPECT_EQ(value, "");
    value = "old";
    EXPECT_FALSE(platform::GetEnvironmentValue("QUARN_PROCESS_TEST_UNSET", &value));
    // An unset variable or an empty name gives false, sets kErrorNotFound and leaves value as it
    // was.
    EXPECT_FALSE(platform::GetEnvironmentValue("", &value));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorNotFound);
    EXPECT_EQ(value, "old");

    // Each entry has the form NAME=value, an empty value ending at the "=".
    const Args strings = platform::EnvironmentStrings();
    EXPECT_THAT(strings, ::testing::Contains("QUARN_PROCESS_TEST_VALUE=x=y z"));
    EXPECT_THAT(strings, ::testing::Contains("QUARN_PROCESS_TEST_EMPTY="));
}

} // namespace
