// Narrow texts of this platform are in the ANSI code page (Windows-1252 on the systems the program
// is made for); the system's interfaces take UTF-16. These convert at that boundary.
#pragma once

#include <string>
#include <string_view>

namespace platform::win32 {

// False (last error kErrorNoTranslation) when the text holds bytes the code page does not define.
[[nodiscard]] bool NarrowToWide(std::string_view text, std::wstring* wide);
// Exact or not at all: false (last error kErrorNoTranslation) when a character has no form in the
// code page, so a name never silently turns into the name of another file.
[[nodiscard]] bool WideToNarrow(std::wstring_view wide, std::string* text);
// For texts that are only shown (system messages): a character the code page lacks becomes '?'.
std::string WideToNarrowForDisplay(std::wstring_view wide);
// The same, the other way; bytes the code page does not define become U+FFFD.
std::wstring NarrowToWideForDisplay(std::string_view text);

} // namespace platform::win32
