/*
 * Converts Windows-1252 bytes to UTF-8 and back. Bytes 0x80-0x9F map through kHighCodePoints, and
 * every other byte is its own code point. ToByte inverts this with a range test and then a search
 * of the table. The reverse conversion stops at the first code point the code page cannot hold.
 */
#include "platform/windows1252.h"

#include <algorithm>
#include <array>
#include <optional>

#include "platform/utf8.h"

namespace platform {

namespace {

// Code points of the bytes 0x80-0x9F; the bytes below and above them are their own code points.
constexpr std::array<char32_t, 32> kHighCodePoints = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

std::optional<char> ToByte(char32_t codePoint) {
    // ASCII and U+00A0 to U+00FF stand for themselves.
    if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF)) {
        return static_cast<char>(codePoint);
    }
    const auto it = std::find(kHighCodePoints.begin(), kHighCodePoints.end(), codePoint);
    if (it == kHighCodePoints.end()) {
        return std::nullopt;
    }
    // The table position gives the byte: index 0 gives 0x80.
    return static_cast<char>(0x80 + (it - kHighCodePoints.begin()));
}

} // namespace

std::string Windows1252ToUtf8(std::string_view text) {
    // Pure ASCII text is returned unchanged.
    if (std::all_of(text.begin(), text.end(),
                    [](char ch) { return (static_cast<unsigned char>(ch) & 0x80) == 0; })) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        AppendUtf8(byte >= 0x80 && byte < 0xA0 ? kHighCodePoints[byte - 0x80] : byte, &out);
    }
    return out;
}

// On failure *badOffset is the byte position of the undecodable sequence or unmappable code point,
// and *out holds the bytes converted before it.
bool Utf8ToWindows1252(std::string_view utf8, std::string* out, std::size_t* badOffset) {
    out->clear();
    out->reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        char32_t codePoint = 0;
        const std::size_t length = DecodeUtf8(utf8, pos, &codePoint);
        const std::optional<char> byte = length != 0 ? ToByte(codePoint) : std::nullopt;
        if (!byte) {
            *badOffset = pos;
            return false;
        }
        out->push_back(*byte);
        pos += length;
    }
    return true;
}

} // namespace platform
