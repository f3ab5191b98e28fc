#include "utf16.h"

#include <cstdint>

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(char32_t codePoint, std::string* out) {
    if (codePoint < 0x80) {
        out->push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out->push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out->push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

void AppendUnit(char32_t unit, std::string* out) {
    out->push_back(static_cast<char>(unit & 0xFF));
    out->push_back(static_cast<char>((unit >> 8) & 0xFF));
}

// The code point of the UTF-8 sequence at text[at] and its length; length 0 when the bytes there
// are no valid sequence (overlong forms, surrogates and values beyond U+10FFFF are invalid).
std::size_t DecodeUtf8(std::string_view text, std::size_t at, char32_t* codePoint) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    std::size_t length = 1;
    char32_t value = first;
    char32_t minimum = 0;
    if (first >= 0xF0 && first < 0xF8) {
        length = 4;
        value = first & 0x07;
        minimum = 0x10000;
    } else if (first >= 0xE0 && first < 0xF0) {
        length = 3;
        value = first & 0x0F;
        minimum = 0x800;
    } else if (first >= 0xC0 && first < 0xE0) {
        length = 2;
        value = first & 0x1F;
        minimum = 0x80;
    } else if (first >= 0x80) {
        return 0;
    }
    if (text.size() - at < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    *codePoint = value;
    return length;
}

} // namespace

bool StartsWithUtf16LeMark(std::string_view content) {
    return content.starts_with(kUtf16LeByteOrderMark);
}

std::string Utf16LeToUtf8(std::string_view bytes) {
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
