// UTF-16LE texts of Windows files (settings files saved as "Unicode") and the platform's narrow
// UTF-8 texts, in both directions.
#pragma once

#include <string>
#include <string_view>

namespace platform {

inline constexpr std::string_view kUtf16LeByteOrderMark = "\xFF\xFE";

// Whether a file's content begins with the UTF-16LE byte-order mark.
bool StartsWithUtf16LeMark(std::string_view content);
// Decodes UTF-16LE bytes (without the mark). A surrogate without its partner becomes U+FFFD; an odd
// last byte is dropped.
std::string Utf16LeToUtf8(std::string_view bytes);
// Encodes a UTF-8 text as UTF-16LE bytes (without the mark). A byte that starts no valid UTF-8
// sequence becomes U+FFFD.
std::string Utf8ToUtf16Le(std::string_view text);

} // namespace platform
