// Settings files in the sectioned format of Windows ("[Section]" lines and "key=value" lines), read
// with the rules of the system's profile functions: section and key names are compared without
// regard to case, the first matching section and the first matching key in it win, blanks around
// names and values are removed and a value enclosed in one pair of matching quotes (double or
// single) loses them. Lines that are neither a section nor a key (comments, garbage, binary bytes)
// are skipped; LF, CR LF and a lone CR all end a line. A file that begins with the UTF-16LE
// byte-order mark is UTF-16 text (as a file saved as "Unicode" is); it is read as such, and written
// back as such.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

class ProfileDocument {
public:
    static ProfileDocument Parse(std::string_view text);

    // False when the section or the key does not exist.
    bool Lookup(std::string_view section, std::string_view key, std::string* value) const;
    std::vector<std::string> SectionNames() const;

private:
    struct Entry {
        std::string key;
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };
    std::vector<Section> sections_;
};

// The value of a key in a settings file, or the default when the file, section or key is missing.
std::string ReadProfileString(std::string_view section, std::string_view key,
                              std::string_view defaultValue, const std::string& path);
// The leading decimal number of the value (an optional sign, then digits; wrapping around in 32
// bits), or the default when the key is missing or its value empty; a value without digits gives 0.
int ReadProfileInt(std::string_view section, std::string_view key, int defaultValue,
                   const std::string& path);
// Sets a key (creating the file and the section when missing) and keeps every other line as it is;
// the file is replaced atomically. Refuses names and values that would change the file's structure
// (line breaks, "=" in the key). Used by tools and tests.
[[nodiscard]] bool WriteProfileValue(std::string_view section, std::string_view key,
                                     std::string_view value, const std::string& path);

} // namespace platform
