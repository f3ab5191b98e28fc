// The branding a vendor gives a copy of the setup program: a marker address with the branding text
// at the very end of the program file ("BrandingBlz:<bank code>*PID:<number>").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Branding {

// How far from the end of the file the markers are looked for.
inline constexpr std::size_t kSearchedTailSize = 8192;
// Less than this at the end of the file holds no branding.
inline constexpr std::size_t kMinimumTailSize = 101;
inline constexpr std::string_view kEndMarker = "*Init.end0";

// "http://<product web host>/signme?Init=Init.begin*".
std::string StartMarker();
// The whole block the branding tool appends: start marker, text, end marker.
std::string MakeBlock(std::string_view text);
// The branding text found in the bytes (the tail of a program file): the text between the last
// start marker and the first end marker after it; empty when there is none.
std::string FindInTail(std::string_view tail);
// Whether a branding text can be handed to the installer inside double quotes: no double quote
// and no control character.
bool IsSafeText(std::string_view text);

} // namespace Branding

// The branding text of the program file at `path`; empty when there is none, when the file cannot
// be read, and when the text could not be passed on safely (that is logged).
std::string ReadBrandingInformation(const std::string& path);
