/*
 * Decodes one UTF-8 sequence at a time and encodes a code point as UTF-8. DecodeUtf8 returns the
 * number of bytes it read, or 0 for anything that is not a well-formed shortest sequence. This
 * leaves each caller, such as the UTF-16 and Windows-1252 converters, to choose its own handling
 * of bad bytes.
 */
#include "platform/utf8.h"

namespace platform {

// `at` must be below text.size(); on failure *codePoint is left unchanged.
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
    // A sequence cut off by the end of the text.
    if (text.size() - at < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below the minimum 0x80), values above U+10FFFF,
    // and surrogates.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    *codePoint = value;
    return length;
}

// Expects a code point up to U+10FFFF; its range alone picks the length.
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

} // namespace platform
