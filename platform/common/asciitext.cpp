/*
 * Case helpers that work character by character through AsciiToLower and AsciiToUpper, so lengths
 * never change. There is also a lenient reader for a leading signed decimal.
 */
#include "platform/asciitext.h"

#include <algorithm>

namespace platform {

std::string AsciiLowercase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = AsciiToLower(c);
    }
    return lower;
}

std::string AsciiUppercase(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        c = AsciiToUpper(c);
    }
    return upper;
}

bool AsciiEqualsNoCase(std::string_view a, std::string_view b) {
    // The sizes are compared first, so std::equal never reads past the end of b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return AsciiToLower(x) == AsciiToLower(y);
           });
}

bool AsciiStartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && AsciiEqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool AsciiLessNoCase(std::string_view a, std::string_view b) {
    // Compares as unsigned char, so bytes of 0x80 and above sort after ASCII whatever the
    // signedness of char. A proper prefix sorts first, so "ab" comes before "ABC".
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(AsciiToLower(x)) <
               static_cast<unsigned char>(AsciiToLower(y));
    });
}

// Reads an optional sign, then digits up to the first non-digit. No digits gives 0, and "-12x"
// gives -12. The digits accumulate in unsigned arithmetic modulo 2^32, and negating as 0u - number
// lets "-2147483648" come out as the minimum without signed overflow.
std::int32_t LeadingDecimal32(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::uint32_t number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        number = number * 10u + static_cast<std::uint32_t>(c - '0');
    }
    return static_cast<std::int32_t>(negative ? 0u - number : number);
}

} // namespace platform
