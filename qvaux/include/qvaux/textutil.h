// Small text helpers for the 8-bit texts of the system (UTF-8 on this platform).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace textutil {

// Characters of a UTF-8 text: a well-formed sequence is one character, and every byte that does
// not start one (a stray continuation byte, a lead byte without its continuation) is a character
// of its own, so a damaged text never swallows the bytes that follow.
// The length in bytes of the character at `position` (0 at the end of the text).
std::size_t CharacterLength(std::string_view text, std::size_t position);
// The first `count` characters (all of a shorter text), never cut inside a character.
std::string_view FirstCharacters(std::string_view text, std::size_t count);

// Upper- and lower-casing that never changes a text's length, so positions found in a cased copy
// are valid in the original: ASCII letters and the two-byte UTF-8 letters of the Latin-1 range
// ("ä" <-> "Ä"); every other byte is kept.
std::string ToUpper(std::string_view text);
std::string ToLower(std::string_view text);

// Comparison and search without regard to case, by the rules of ToUpper.
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
bool EndsWithNoCase(std::string_view text, std::string_view suffix);
// Position of the first occurrence at or after `from`, or npos; an empty needle is found at `from`
// (when from <= text.size()).
std::size_t FindNoCase(std::string_view text, std::string_view needle, std::size_t from = 0);

// White space: blank, tab, carriage return, line feed, vertical tab, form feed.
bool IsWhiteSpace(char c);
std::string_view TrimLeft(std::string_view text);
std::string_view TrimRight(std::string_view text);
std::string_view Trim(std::string_view text);

// The leading decimal number of a text as the C library's conversion reads it: white space, an
// optional sign, digits up to the first other character; no digits give 0. A number too large
// wraps around in 32 bits.
std::int32_t DecimalValue(std::string_view text);

// Replaces every occurrence of `from` (scanning left to right, never re-scanning inserted text) and
// returns how many were replaced; an empty `from` replaces nothing.
std::size_t ReplaceAll(std::string& text, std::string_view from, std::string_view to);

} // namespace textutil
