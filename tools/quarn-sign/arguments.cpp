#include "quarnsign/arguments.h"

#include <algorithm>

namespace quarnsign {

std::string Arguments::Option(std::string_view name) const {
    const auto it = options.find(std::string(name));
    return it == options.end() ? std::string() : it->second;
}

std::optional<Arguments> ParseArguments(const std::vector<std::string>& args,
                                        const std::vector<std::string_view>& known,
                                        std::string& error) {
    Arguments parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            if (std::find(known.begin(), known.end(), arg) == known.end()) {
                error = "unknown option " + arg;
                return std::nullopt;
            }
            if (i + 1 >= args.size()) {
                error = "option " + arg + " needs a value";
                return std::nullopt;
            }
            if (!parsed.options.emplace(arg, args[++i]).second) {
                error = "option " + arg + " given twice";
                return std::nullopt;
            }
        } else {
            parsed.positional.push_back(arg);
        }
    }
    return parsed;
}

} // namespace quarnsign
