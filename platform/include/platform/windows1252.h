// Windows-1252, the code page of the catalog image and the legal texts, and the narrow encoding of
// the platform: UTF-8 on POSIX, the ANSI code page (Windows-1252 itself) on Windows. Every byte has
// a character (the five unassigned ones are the C1 controls, as Windows itself converts them), so a
// Windows-1252 text comes back unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

std::string Windows1252ToUtf8(std::string_view text);
// False, with the offset of the offending byte in `utf8`, when the text is not valid UTF-8 or holds
// a character that Windows-1252 cannot represent.
bool Utf8ToWindows1252(std::string_view utf8, std::string* out, std::size_t* badOffset);

// A Windows-1252 text in the platform's narrow encoding: the same bytes where that is
// Windows-1252; a character the encoding cannot hold becomes '?' (texts to show, never paths).
std::string Windows1252ToNarrow(std::string_view text);

} // namespace platform
