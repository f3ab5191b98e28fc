// The catalog source: the human-editable UTF-8 file of catalog texts, read into records whose texts
// are Windows-1252, as the catalog image stores them.
//
//   [16882]                    a record of id 16882, variant 1 ("[16882/42]": variant 42)
//   de = "Setup fortsetzen\nInstalliert wird %[1_X]s]]"
//   en = "Continue Setup\n%[1_X]s]] will be installed"
//
// A text runs from the first to the last double quote of its line. Escapes: \n line feed, a doubled
// backslash for one backslash. ${NAME} is replaced by the value of the build constant NAME. Lines
// starting with "#" and blank lines are ignored.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace catalogbuilder {

struct CatalogRecord {
    std::uint16_t id = 0;
    std::uint8_t variant = 1;
    std::string german;  // Windows-1252
    std::string english; // Windows-1252
};

// UTF-8 to Windows-1252. False, with the offset of the offending byte in `utf8`, when the text is
// not valid UTF-8 or holds a character that Windows-1252 cannot represent (NUL included: the image
// terminates its texts with it).
bool Utf8ToWindows1252(std::string_view utf8, std::string* out, std::size_t* badOffset);

// Parses a whole catalog source. On failure `error` reads "<fileName>:<line>: <what>".
// Duplicate (id, variant) pairs, records without both texts and unknown ${NAME}s are errors.
bool ParseCatalogSource(std::string_view content, std::string_view fileName,
                        const std::map<std::string, std::string>& constants,
                        std::vector<CatalogRecord>* records, std::string* error);

} // namespace catalogbuilder
