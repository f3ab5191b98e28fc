/*
 * Converts between UTF-16LE bytes and UTF-8 text. Decoding reads the bytes in pairs as 16-bit
 * units, joins surrogate pairs and turns lone surrogates into U+FFFD. Encoding reads the text with
 * DecodeUtf8 and splits code points above U+FFFF into surrogate pairs. The UTF-8 side of both
 * rests on utf8.h.
 */
#include "utf16.h"

#include <cstdint>

#include "platform/utf8.h"

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Writes one 16-bit unit, low byte first.
void AppendUnit(char32_t unit, std::string* out) {
    out->push_back(static_cast<char>(unit & 0xFF));
    out->push_back(static_cast<char>((unit >> 8) & 0xFF));
}

} // namespace

bool StartsWithUtf16LeMark(std::string_view content) {
    return content.starts_with(kUtf16LeByteOrderMark);
}

std::string Utf16LeToUtf8(std::string_view bytes) {
    // Integer division leaves an odd last byte out of the count.
    const std::size_t count = bytes.size() / 2;
    const auto unit = [&](std::size_t i) -> char32_t {
        return static_cast<unsigned char>(bytes[2 * i]) |
               (static_cast<char32_t>(static_cast<unsigned char>(bytes[2 * i + 1])) << 8);
    };
    std::string text;
    text.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const char32_t first = unit(i);
        const bool high = first >= 0xD800 && first <= 0xDBFF;
        // Example: the units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = U+1F600, and both
        // units are consumed.
        if (high && i + 1 < count && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
            AppendUtf8(0x10000 + ((first - 0xD800) << 10) + (unit(i + 1) - 0xDC00), &text);
            ++i;
        } else if (first >= 0xD800 && first <= 0xDFFF) {
            AppendUtf8(kReplacement, &text);
        } else {
            AppendUtf8(first, &text);
        }
    }
    return text;
}

std::string Utf8ToUtf16Le(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (std::size_t i = 0; i < text.size();) {
        char32_t codePoint = kReplacement;
        const std::size_t length = DecodeUtf8(text, i, &codePoint);
        // An invalid byte advances by one, so each bad byte gives its own U+FFFD.
        i += length == 0 ? 1 : length;
        if (length == 0) {
            codePoint = kReplacement;
        }
        if (codePoint >= 0x10000) {
            AppendUnit(0xD800 + ((codePoint - 0x10000) >> 10), &bytes);
            AppendUnit(0xDC00 + ((codePoint - 0x10000) & 0x3FF), &bytes);
        } else {
            AppendUnit(codePoint, &bytes);
        }
    }
    return bytes;
}

} // namespace platform
