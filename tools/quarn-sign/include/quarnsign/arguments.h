// The arguments of a quarn-sign command: options ("--name value") and positional arguments.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnsign {

struct Arguments {
    std::map<std::string, std::string> options;
    std::vector<std::string> positional;

    // The value of an option, or empty when it was not given.
    std::string Option(std::string_view name) const;
};

// Splits `args` into options and positional arguments. Every option must be one of `known`, take a
// value and occur once; anything else fails with a text in `error`.
std::optional<Arguments> ParseArguments(const std::vector<std::string>& args,
                                        const std::vector<std::string_view>& known,
                                        std::string& error);

} // namespace quarnsign
