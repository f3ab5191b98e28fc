/*
 * Provides UTF-8 aware text helpers whose common step is CharacterLength, which treats any byte
 * that does not begin a valid sequence as a one-byte character. ChangeCase builds on it to map
 * ASCII and two-byte Latin-1 letters in place, so ToUpper and ToLower never change byte length.
 * Because of that, the no-case comparisons and FindNoCase work on upper-cased copies, and
 * positions in a copy are the same as positions in the original. Trimming and the decimal reader
 * share one whitespace set.
 */
#include "qvaux/textutil.h"

#include <algorithm>

#include "platform/asciitext.h"
#include "platform/utf8.h"

namespace textutil {

namespace {

constexpr unsigned char kLatin1Lead = 0xC3; // UTF-8 lead byte of U+00C0..U+00FF

// The second byte of U+00E0..U+00FE (without U+00F7, the division sign) maps to U+00C0..U+00DE
// (without U+00D7, the multiplication sign) by clearing 0x20; both are two bytes long.
// U+00FF has no upper case letter of the same length and U+00DF none at all.
bool IsLowerLatin1Tail(unsigned char b) {
    return b >= 0xA0 && b <= 0xBE && b != 0xB7;
}

// This is the reverse range: the second bytes of U+00C0..U+00DE, without U+00D7, which map down by
// adding 0x20.
bool IsUpperLatin1Tail(unsigned char b) {
    return b >= 0x80 && b <= 0x9E && b != 0x97;
}

template <bool Upper>
std::string ChangeCase(std::string_view text) {
    std::string result(text);
    // CharacterLength is at least 1 inside the text, so the loop always moves forward, and a
    // malformed byte is stepped over by itself.
    for (std::size_t i = 0; i < result.size(); i += CharacterLength(result, i)) {
        const auto b = static_cast<unsigned char>(result[i]);
        if (b < 0x80) {
            result[i] =
                Upper ? platform::AsciiToUpper(result[i]) : platform::AsciiToLower(result[i]);
        } else if (b == kLatin1Lead && CharacterLength(result, i) == 2) {
            const auto tail = static_cast<unsigned char>(result[i + 1]);
            if (Upper && IsLowerLatin1Tail(tail)) {
                // For example, ä is C3 A4, and 0xA4 - 0x20 = 0x84 gives Ä (C3 84).
                result[i + 1] = static_cast<char>(tail - 0x20);
            } else if (!Upper && IsUpperLatin1Tail(tail)) {
                result[i + 1] = static_cast<char>(tail + 0x20);
            }
        }
    }
    return result;
}

} // namespace

// Returns 0 at or past the end. Otherwise a decoder result of 0 becomes 1, so invalid bytes count
// as one character each.
std::size_t CharacterLength(std::string_view text, std::size_t position) {
    if (position >= text.size()) {
        return 0;
    }
    char32_t codePoint = 0;
    return std::max<std::size_t>(1, platform::DecodeUtf8(text, position, &codePoint));
}

// Stops after count characters or at the end of the text, so a count of zero gives an empty view.
std::string_view FirstCharacters(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t n = 0; n < count && end < text.size(); ++n) {
        end += CharacterLength(text, end);
    }
    return text.substr(0, end);
}

std::string ToUpper(std::string_view text) {
    return ChangeCase<true>(text);
}

std::string ToLower(std::string_view text) {
    return ChangeCase<false>(text);
}

// The size check is a quick exit that matches the full comparison, because case changes keep byte
// length.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ToUpper(a) == ToUpper(b);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// The found position is in the upper-cased copy, but because lengths are kept it is also valid for
// the original text. The value from is a byte offset.
std::size_t FindNoCase(std::string_view text, std::string_view needle, std::size_t from) {
    return ToUpper(text).find(ToUpper(needle), from);
}

bool IsWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view TrimLeft(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size() && IsWhiteSpace(text[start])) {
        ++start;
    }
    return text.substr(start);
}

std::string_view TrimRight(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && IsWhiteSpace(text[end - 1])) {
        --end;
    }
    return text.substr(0, end);
}

std::string_view Trim(std::string_view text) {
    return TrimRight(TrimLeft(text));
}

// Only leading whitespace is trimmed here; the sign, digits and 32-bit wrap come from
// LeadingDecimal32.
std::int32_t DecimalValue(std::string_view text) {
    return platform::LeadingDecimal32(TrimLeft(text));
}

std::size_t ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    // An empty search text would match at every position, so nothing is replaced and 0 is
    // returned.
    if (from.empty()) {
        return 0;
    }
    std::size_t count = 0;
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Skipping past the inserted text keeps a replacement that contains the search text from
        // being matched again.
        pos += to.size();
        ++count;
    }
    return count;
}

} // namespace textutil
