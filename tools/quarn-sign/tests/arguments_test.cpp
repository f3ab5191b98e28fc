#include "quarnsign/arguments.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

struct ArgumentsCase {
    const char* name;
    std::vector<std::string> args;
    bool ok;
    std::map<std::string, std::string> options;
    std::vector<std::string> positional;
    std::string error;
};

TEST(QuarnSignArguments, SplitsOptionsAndPositionalArguments) {
    const std::vector<std::string_view> known = {"--key", "--version"};
    const ArgumentsCase cases[] = {
        {"nothing", {}, true, {}, {}, ""},
        {"options and positionals in any order",
         {"in", "--key", "k.pem", "out", "--version", "1.0"},
         true,
         {{"--key", "k.pem"}, {"--version", "1.0"}},
         {"in", "out"},
         ""},
        {"a value that looks like an option",
         {"--key", "--version"},
         true,
         {{"--key", "--version"}},
         {},
         ""},
        {"an empty value", {"--key", ""}, true, {{"--key", ""}}, {}, ""},
        {"a lone dash pair is positional", {"--", "-"}, true, {}, {"--", "-"}, ""},
        {"unknown option", {"--colour", "red"}, false, {}, {}, "unknown option --colour"},
        {"option spelled in another case", {"--KEY", "k"}, false, {}, {}, "unknown option --KEY"},
        {"option without value", {"in", "--key"}, false, {}, {}, "option --key needs a value"},
        {"option given twice",
         {"--key", "a", "--key", "b"},
         false,
         {},
         {},
         "option --key given twice"},
    };
    for (const ArgumentsCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const auto parsed = quarnsign::ParseArguments(c.args, known, error);
        ASSERT_EQ(parsed.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(parsed->options, c.options);
            EXPECT_EQ(parsed->positional, c.positional);
        } else {
            EXPECT_EQ(error, c.error);
        }
    }
}

TEST(QuarnSignArguments, AnOptionNotGivenReadsAsEmpty) {
    std::string error;
    const auto parsed = quarnsign::ParseArguments({"--key", "k"}, {"--key", "--version"}, error);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->Option("--key"), "k");
    EXPECT_EQ(parsed->Option("--version"), "");
}

} // namespace
