#include "platform/commandline.h"

namespace platform {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Reads the argument that starts at *pos (not a blank) and leaves *pos after it.
std::string ReadArgument(std::string_view line, std::size_t* pos) {
    const std::size_t size = line.size();
    std::string argument;
    bool inQuotes = false;
    for (;;) {
        std::size_t backslashes = 0;
        while (*pos < size && line[*pos] == '\\') {
            ++*pos;
            ++backslashes;
        }
        bool copy = true;
        if (*pos < size && line[*pos] == '"') {
            if (backslashes % 2 == 0) {
                if (inQuotes && *pos + 1 < size && line[*pos + 1] == '"') {
                    // "" inside quotes: a literal quote, still inside the quotes.
                    ++*pos;
                } else {
                    copy = false;
                    inQuotes = !inQuotes;
                }
            }
            backslashes /= 2;
        }
        argument.append(backslashes, '\\');
        if (*pos >= size || (!inQuotes && IsBlank(line[*pos]))) {
            return argument;
        }
        if (copy) {
            argument += line[*pos];
        }
        ++*pos;
    }
}

std::size_t SkipBlanks(std::string_view line, std::size_t pos) {
    while (pos < line.size() && IsBlank(line[pos])) {
        ++pos;
    }
    return pos;
}

bool NeedsQuotes(std::string_view argument) {
    return argument.empty() || argument.find_first_of(" \t\"") != std::string_view::npos;
}

// The length of the "/NAME:" or "NAME=" an argument begins with; 0 when it has none. A name holds
// no blank and no quote (nor a slash, for an option), so it never needs quotes itself.
std::size_t NamePrefixLength(std::string_view argument) {
    if (argument.starts_with('/')) {
        const std::size_t colon = argument.find(':');
        if (colon != std::string_view::npos && colon > 1 &&
            argument.substr(1, colon - 1).find_first_of(" \t\"/") == std::string_view::npos) {
            return colon + 1;
        }
    }
    const std::size_t equals = argument.find('=');
    if (equals != std::string_view::npos && equals > 0 &&
        argument.substr(0, equals).find_first_of(" \t\"") == std::string_view::npos) {
        return equals + 1;
    }
    return 0;
}

enum class QuoteStyle { Backslash, Doubled };

// The text in quotes. Backslashes before a quote and before the closing quote are doubled so they
// escape nothing; a quote inside is written as \" or as "".
std::string Quote(std::string_view text, QuoteStyle style) {
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : text) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            quoted.append(backslashes * 2, '\\');
            quoted += style == QuoteStyle::Doubled ? "\"\"" : "\\\"";
        } else {
            quoted.append(backslashes, '\\');
            quoted += c;
        }
        backslashes = 0;
    }
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

} // namespace

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
    std::vector<std::string> arguments;
    for (std::size_t pos = SkipBlanks(commandLine, 0); pos < commandLine.size();
         pos = SkipBlanks(commandLine, pos)) {
        arguments.push_back(ReadArgument(commandLine, &pos));
    }
    return arguments;
}

std::size_t ArgumentEnd(std::string_view commandLine, std::size_t position) {
    for (std::size_t pos = SkipBlanks(commandLine, 0); pos < commandLine.size();
         pos = SkipBlanks(commandLine, pos)) {
        if (pos > position) {
            // The position lies in the blanks before this argument.
            return position;
        }
        (void)ReadArgument(commandLine, &pos);
        if (pos > position) {
            return pos;
        }
    }
    // Trailing blanks, or past the end.
    return position;
}

std::string QuoteArgument(std::string_view argument) {
    if (!NeedsQuotes(argument)) {
        return std::string(argument);
    }
    const std::size_t name = NamePrefixLength(argument);
    if (name > 0) {
        return std::string(argument.substr(0, name)) +
               Quote(argument.substr(name), QuoteStyle::Doubled);
    }
    return Quote(argument, QuoteStyle::Backslash);
}

std::string QuoteValue(std::string_view value) {
    return Quote(value, QuoteStyle::Doubled);
}

std::string JoinCommandLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) {
            line += ' ';
        }
        line += QuoteArgument(arguments[i]);
    }
    return line;
}

} // namespace platform
