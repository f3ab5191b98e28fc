// Small text rules of the system's names and numbers that look at ASCII only: case folding of the
// letters A-Z (every other byte, UTF-8 sequences included, is kept, so a text never changes its
// length) and the leading decimal number of a text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

constexpr char AsciiToLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char AsciiToUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string AsciiLowercase(std::string_view text);
std::string AsciiUppercase(std::string_view text);
bool AsciiEqualsNoCase(std::string_view a, std::string_view b);
bool AsciiStartsWithNoCase(std::string_view text, std::string_view prefix);
// Byte order of the lower-cased texts (bytes compared as unsigned).
bool AsciiLessNoCase(std::string_view a, std::string_view b);

// The leading decimal number of a text that starts with it (no white space before): an optional
// sign, digits up to the first other character; no digits give 0. A number too large wraps around
// in 32 bits, as with the C library's conversion.
std::int32_t LeadingDecimal32(std::string_view text);

} // namespace platform
