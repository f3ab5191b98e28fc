/*
 * Scans the text line by line and matches each trimmed key exactly and case-sensitively. The last
 * match's value is unquoted by shell word rules.
 */
#include "osrelease.h"

namespace platform::osrelease {

namespace {

std::string_view Trim(std::string_view text) {
    // All-blank text gives empty. Otherwise find_last_not_of finds at least the character at
    // begin.
    const std::size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos) {
        return {};
    }
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// A value as a shell reads one word of it: quotes group, a backslash escapes outside single quotes.
std::string Unquote(std::string_view raw) {
    std::string value;
    char quote = 0;
    // "a\"b" → a"b; 'a\b' → a\b; a"b c"d → ab cd. A trailing backslash is kept literally, and an
    // unclosed quote runs to the end.
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (quote == 0 && (c == '"' || c == '\'')) {
            quote = c;
        } else if (c == quote) {
            quote = 0;
        } else if (c == '\\' && quote != '\'' && i + 1 < raw.size()) {
            value += raw[++i];
        } else {
            value += c;
        }
    }
    return value;
}

} // namespace

std::string Value(std::string_view text, std::string_view name) {
    std::string found;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = Trim(text.substr(0, end));
        // The last line needs no newline: end is npos, substr takes the rest, and text becomes
        // empty so the loop stops.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const std::size_t equals = line.find('=');
        if (line.empty() || line.front() == '#' || equals == std::string_view::npos) {
            continue;
        }
        // There is no break after a match, so a later line with the same name replaces found.
        if (Trim(line.substr(0, equals)) == name) {
            found = Unquote(Trim(line.substr(equals + 1)));
        }
    }
    return found;
}

} // namespace platform::osrelease
