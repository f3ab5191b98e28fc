// One character of a UTF-8 text, read and written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The length of the UTF-8 sequence at text[at] (at < text.size()) and its code point; 0 when the
// bytes there are no valid sequence (overlong forms, surrogates and values beyond U+10FFFF are
// invalid), and *codePoint is then left alone.
std::size_t DecodeUtf8(std::string_view text, std::size_t at, char32_t* codePoint);
// Appends a code point up to U+10FFFF.
void AppendUtf8(char32_t codePoint, std::string* out);

} // namespace platform
