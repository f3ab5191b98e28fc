/*
 * Formats one printf-style placeholder of a message catalog against one typed argument, and never
 * passes catalog text to printf as its format. FormatPiece parses the conversion into a
 * Conversion. It rejects the conversion when its length modifier, precision or the argument's kind
 * does not fit the conversion character. Otherwise it either builds a new format from the parsed
 * parts, keeping only the flags that conversion permits, and hands it to snprintf through
 * FormatValue, or, for text, pads and cuts by hand in FormatText. NeedOf tells a caller which
 * argument kind a conversion character consumes.
 */
#include "messagecatalog_conversion.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace catalogconversion {

namespace {

// Bounds width and precision of a conversion so that a damaged text cannot ask for gigabytes.
constexpr unsigned kMaxFieldWidth = 4096;

// Parsed parts of one conversion. flags holds each flag character once, in the order first seen,
// and an unset width or precision means the text had none.
struct Conversion {
    std::string flags;
    std::optional<unsigned> width;
    std::optional<unsigned> precision;
    std::string_view length; // "", "hh", "h", "l", "ll", "L", "j", "z", "t" (static texts)
    char conversion = 0;
};

// Reads decimal digits from *pos onward and advances *pos past them. No digits yields 0 and true,
// which is how a bare "." becomes precision 0. The check runs after every digit, so "4096" passes
// and "4097" fails, and the running value never gets past 40969 before it stops.
bool ParseNumber(std::string_view conversion, std::size_t* pos, unsigned* value) {
    unsigned v = 0;
    while (*pos < conversion.size() && conversion[*pos] >= '0' && conversion[*pos] <= '9') {
        v = v * 10 + static_cast<unsigned>(conversion[*pos] - '0');
        if (v > kMaxFieldWidth) {
            return false;
        }
        ++*pos;
    }
    *value = v;
    return true;
}

// Parses "flags width .precision length conversion" (the conversion without its "%"); nullopt
// when it is anything else, e.g. a "*" width or characters after the conversion.
std::optional<Conversion> ParseConversion(std::string_view conversion) {
    // Example: "-10.3ld" gives flags "-", width 10, precision 3, length "l" and conversion 'd'. An
    // empty text fails the final end check.
    Conversion c;
    std::size_t pos = 0;
    constexpr std::string_view kFlags = "-+ #0";
    while (pos < conversion.size() && kFlags.find(conversion[pos]) != std::string_view::npos) {
        // Repeated flags are kept once, so "--5d" yields flags "-".
        if (c.flags.find(conversion[pos]) == std::string::npos) {
            c.flags.push_back(conversion[pos]);
        }
        ++pos;
    }
    // A width must start with 1-9 because a leading '0' was already taken as a flag above.
    if (pos < conversion.size() && conversion[pos] >= '1' && conversion[pos] <= '9') {
        unsigned width = 0;
        if (!ParseNumber(conversion, &pos, &width)) {
            return std::nullopt;
        }
        c.width = width;
    }
    if (pos < conversion.size() && conversion[pos] == '.') {
        ++pos;
        unsigned precision = 0;
        if (!ParseNumber(conversion, &pos, &precision)) {
            return std::nullopt;
        }
        c.precision = precision;
    }
    // Two-letter modifiers are tried before their one-letter prefixes; otherwise "lld" would match
    // "l" and leave "ld", which fails the end check.
    for (std::string_view length : {"hh", "h", "ll", "l", "L", "j", "z", "t"}) {
        if (conversion.substr(pos).starts_with(length)) {
            c.length = length;
            pos += length.size();
            break;
        }
    }
    // Exactly one character must remain, the conversion character itself; whether it is a known
    // conversion is decided later by FormatPiece.
    if (pos + 1 != conversion.size()) {
        return std::nullopt;
    }
    c.conversion = conversion[pos];
    return c;
}

// The printf format of one validated conversion, keeping only the flags that are defined for it.
std::string BuildFormat(const Conversion& c, std::string_view allowedFlags, char conversion) {
    // Disallowed flags are dropped, not rejected: flags "#-" with allowed "-+ 0" for 'd' give
    // "%-". Width and precision are printed again from the parsed numbers, so the format holds
    // only characters this code produced.
    std::string format = "%";
    for (char flag : c.flags) {
        if (allowedFlags.find(flag) != std::string_view::npos) {
            format.push_back(flag);
        }
    }
    if (c.width) {
        format += std::to_string(*c.width);
    }
    if (c.precision) {
        format.push_back('.');
        format += std::to_string(*c.precision);
    }
    format += c.length;
    format.push_back(conversion);
    return format;
}

// Tries a 128-byte stack buffer first. snprintf returns the full length it needed, so a longer
// result is formatted a second time into a string of exactly that length, and the size n+1 covers
// the string's terminating slot. A negative return yields an empty piece.
template <typename T>
std::string FormatValue(const std::string& format, T value) {
    char small[128];
    const int n = std::snprintf(small, sizeof small, format.c_str(), value);
    if (n < 0) {
        return {};
    }
    if (static_cast<std::size_t>(n) < sizeof small) {
        return std::string(small, static_cast<std::size_t>(n));
    }
    std::string out(static_cast<std::size_t>(n), '\0');
    std::snprintf(out.data(), out.size() + 1, format.c_str(), value);
    return out;
}

// Counts UTF-8 characters by counting every byte that is not a continuation byte (10xxxxxx), so
// "hä" is 3 bytes but 2 characters.
std::size_t CountCharacters(std::string_view utf8) {
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char ch) {
        return (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    }));
}

// "%s" by hand: width and precision count characters of the UTF-8 text, as they counted
// characters of the single-byte text.
std::string FormatText(const Conversion& c, const std::string& text) {
    std::string_view value = text;
    if (c.precision) {
        std::size_t characters = 0;
        std::size_t end = 0;
        // The cut stops at the lead byte of the first character past the allowed count, so a
        // multi-byte character is never split. With precision 2, "häus" keeps "h" and both bytes
        // of "ä", then stops at "u", giving 3 bytes.
        while (end < value.size()) {
            if ((static_cast<unsigned char>(value[end]) & 0xC0) != 0x80) {
                if (characters == *c.precision) {
                    break;
                }
                ++characters;
            }
            ++end;
        }
        value = value.substr(0, end);
    }
    std::string out(value);
    const std::size_t characters = CountCharacters(value);
    // Padding is always spaces, even with the '0' flag; '-' puts it on the right. Example: width 5
    // and text "hä" adds 3 spaces.
    if (c.width && *c.width > characters) {
        const std::string padding(*c.width - characters, ' ');
        if (c.flags.find('-') != std::string::npos) {
            out += padding;
        } else {
            out.insert(0, padding);
        }
    }
    return out;
}

// Every modifier ParseConversion can produce is accepted for integers except "L".
bool IsIntegerLength(std::string_view length) {
    return length != "L";
}

// Passes the argument type that matches the length modifier in format, so snprintf reads exactly
// what was passed. Signed conversions sign-extend the value, while -1 with "%lx" prints ffffffff.
template <typename Signed, typename Unsigned>
std::string FormatInteger(const std::string& format, bool isSigned, std::int32_t value) {
    if (isSigned) {
        return FormatValue(format, static_cast<Signed>(value));
    }
    // The value is a 32-bit quantity: an unsigned conversion sees its 32-bit pattern.
    return FormatValue(format, static_cast<Unsigned>(static_cast<std::uint32_t>(value)));
}

std::string FormatIntegerPiece(const Conversion& c, std::int32_t value) {
    const bool isSigned = c.conversion == 'd' || c.conversion == 'i';
    // '#' is allowed only for the unsigned conversions o, u, x and X.
    const std::string format = BuildFormat(c, isSigned ? "-+ 0" : "-+ #0", c.conversion);
    const std::string_view l = c.length;
    // 'h' and 'hh' pass an int because smaller variadic arguments are promoted to int anyway;
    // printf narrows the value itself.
    if (l.empty() || l == "h" || l == "hh") {
        return FormatInteger<int, unsigned>(format, isSigned, value);
    }
    if (l == "l") {
        return FormatInteger<long, unsigned long>(format, isSigned, value);
    }
    if (l == "ll") {
        return FormatInteger<long long, unsigned long long>(format, isSigned, value);
    }
    if (l == "j") {
        return FormatInteger<std::intmax_t, std::uintmax_t>(format, isSigned, value);
    }
    if (l == "z") {
        return FormatInteger<std::make_signed_t<std::size_t>, std::size_t>(format, isSigned, value);
    }
    if (l == "t") {
        return FormatInteger<std::ptrdiff_t, std::make_unsigned_t<std::ptrdiff_t>>(format, isSigned,
                                                                                   value);
    }
    return {};
}

} // namespace

// Integer, character, text and pointer conversions ask for a Value32 argument, and e, E, f, g and
// G for a double. '%' and characters such as 'a' or 'F' fall to None.
ArgumentNeed NeedOf(char conversion) {
    switch (conversion) {
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G':
        return ArgumentNeed::Double;
    case 'c':
    case 'C':
    case 'd':
    case 'i':
    case 'o':
    case 'p':
    case 's':
    case 'S':
    case 'u':
    case 'x':
    case 'X':
        return ArgumentNeed::Value32;
    default:
        return ArgumentNeed::None;
    }
}

// A conversion that parses but mismatches its argument returns the same empty string as a parse
// failure or a null argument, so callers cannot tell these cases apart.
std::string FormatPiece(std::string_view conversion, const CatalogArg* arg) {
    const std::optional<Conversion> parsed = ParseConversion(conversion);
    if (!parsed || arg == nullptr) {
        return {};
    }
    const Conversion& c = *parsed;
    using Kind = CatalogArg::Kind;
    switch (c.conversion) {
    case 's':
    case 'S':
        // Text takes no length modifier; width and precision are applied in characters by
        // FormatText.
        if (arg->GetKind() != Kind::Text || !c.length.empty()) {
            return {};
        }
        return FormatText(c, arg->Text());
    case 'c':
    case 'C': {
        // A character conversion accepts only the '-' flag and a width. An Integer argument is cut
        // to its low byte, so 321 prints as 'A' (321 - 256 = 65).
        if (!c.length.empty() || c.precision) {
            return {};
        }
        int ch = 0;
        if (arg->GetKind() == Kind::Character) {
            ch = static_cast<unsigned char>(arg->Character());
        } else if (arg->GetKind() == Kind::Integer) {
            ch = static_cast<unsigned char>(arg->Integer());
        } else {
            return {};
        }
        return FormatValue(BuildFormat(c, "-", 'c'), ch);
    }
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
        // A Character argument is also accepted for integer conversions and is printed as its
        // number.
        if (!IsIntegerLength(c.length)) {
            return {};
        }
        if (arg->GetKind() == Kind::Integer) {
            return FormatIntegerPiece(c, arg->Integer());
        }
        if (arg->GetKind() == Kind::Character) {
            return FormatIntegerPiece(c, static_cast<std::int32_t>(arg->Character()));
        }
        return {};
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G': {
        if (arg->GetKind() != Kind::Double) {
            return {};
        }
        // 'L' needs a long double in the variadic call, so the double is widened. 'l' stays in the
        // format because printf ignores it for these conversions.
        if (c.length == "L") {
            return FormatValue(BuildFormat(c, "-+ #0", c.conversion),
                               static_cast<long double>(arg->Double()));
        }
        if (!c.length.empty() && c.length != "l") {
            return {};
        }
        return FormatValue(BuildFormat(c, "-+ #0", c.conversion), arg->Double());
    }
    // Pointers allow no length, no precision and only the '-' flag.
    case 'p':
        if (arg->GetKind() != Kind::Pointer || !c.length.empty() || c.precision) {
            return {};
        }
        return FormatValue(BuildFormat(c, "-", 'p'), arg->Pointer());
    default:
        return {};
    }
}

} // namespace catalogconversion
