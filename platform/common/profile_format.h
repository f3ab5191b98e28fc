// The text rules of settings files: reading lines, names and values, and setting one key in a
// file's text. Pure functions of their inputs; the file handling lives in profile_posix.cpp.
#pragma once

#include <string>
#include <string_view>

namespace platform::profile {

// Blanks around names and values: blank, tab, vertical tab, form feed and Ctrl-Z (the end-of-file
// mark of old editors, which the system treats as a blank).
bool IsBlank(char c);
std::string_view TrimBlanks(std::string_view text);

// Whether a key can be written without changing the file's structure: the (trimmed) section and key
// are not empty, nothing holds a line break or NUL, and the key reads neither as a section, nor as
// a comment, nor holds "=".
bool IsWritableEntry(std::string_view section, std::string_view key, std::string_view value);

// The whole content of a settings file (UTF-8, or UTF-16LE with its mark) with `key` set to `value`
// in the first section of that name: an existing key keeps its spelling and place, a new key
// follows the section's last key, a missing section is added at the end. Every other byte stays as
// it is; new lines take the file's line ends, and a UTF-16 file stays UTF-16. The arguments are
// trimmed and writable (IsWritableEntry).
std::string SetValue(std::string_view content, std::string_view section, std::string_view key,
                     std::string_view value);

} // namespace platform::profile
