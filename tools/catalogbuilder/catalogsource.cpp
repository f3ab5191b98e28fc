/*
 * Reads the catalog source line by line into CatalogRecord values. ParseCatalogSource splits the
 * content at line feeds, drops a trailing carriage return and the surrounding blanks, and feeds
 * each numbered line to a SourceParser. The parser keeps one pending record: a header line
 * finishes the previous one and opens the next, and de/en lines fill it once their quoted value is
 * unescaped, its build constants substituted and the result converted to Windows-1252. The seen_
 * map rejects a repeated (id, variant), and the first failure writes "file:line: error: ..." and
 * stops the parse.
 */
#include "catalogbuilder/catalogsource.h"

#include <array>
#include <cstdio>
#include <optional>
#include <set>
#include <utility>

#include "platform/utf8.h"
#include "platform/windows1252.h"

namespace catalogbuilder {
namespace {

// Only spaces and tabs count as blanks; an all-blank input gives an empty view.
std::string_view Trim(std::string_view s) {
    const std::size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

bool ParseUnsigned(std::string_view digits, unsigned long limit, unsigned long* value) {
    // At most nine digits, so the value stays below one billion and cannot overflow unsigned long
    // before the limit check; signs are rejected and leading zeros pass, "007" reads as 7.
    if (digits.empty() || digits.size() > 9) {
        return false;
    }
    unsigned long v = 0;
    for (char ch : digits) {
        if (ch < '0' || ch > '9') {
            return false;
        }
        v = v * 10 + static_cast<unsigned long>(ch - '0');
    }
    if (v > limit) {
        return false;
    }
    *value = v;
    return true;
}

// Resolves the escapes and build constants of a quoted text (still UTF-8).
bool Unescape(std::string_view raw, const std::map<std::string, std::string>& constants,
              std::string* out, std::string* what) {
    // Example: a\nb written in the file becomes a, line feed, b; a backslash at the very end has
    // no partner and fails as an unknown escape.
    out->clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\') {
            if (i + 1 < raw.size() && raw[i + 1] == 'n') {
                out->push_back('\n');
            } else if (i + 1 < raw.size() && raw[i + 1] == '\\') {
                out->push_back('\\');
            } else {
                *what = "unknown escape (only \\n and \\\\ are known)";
                return false;
            }
            ++i;
        } else if (raw.substr(i).starts_with("${")) {
            // The first "}" after "${" closes the name, and the value is copied as it is, with no
            // escapes or further ${...} resolved inside it.
            const std::size_t close = raw.find('}', i);
            if (close == std::string_view::npos) {
                *what = "unterminated ${...}";
                return false;
            }
            const std::string name(raw.substr(i + 2, close - i - 2));
            const auto it = constants.find(name);
            if (it == constants.end()) {
                *what = "unknown build constant ${" + name + "}";
                return false;
            }
            *out += it->second;
            // The loop's ++i then steps past the closing brace.
            i = close;
        } else {
            out->push_back(raw[i]);
        }
    }
    return true;
}

std::string CodePointName(std::uint32_t cp) {
    char buffer[16];
    // At least four upper-case hex digits: 0x2192 gives "U+2192", 0 gives "U+0000".
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(cp));
    return buffer;
}

struct PendingRecord {
    CatalogRecord record;
    // The header's line, used when the record turns out to lack a text.
    std::size_t line = 0;
    // Flags rather than emptiness, since an empty quoted text is a valid value.
    bool hasGerman = false;
    bool hasEnglish = false;
};

// The lines of a source one after the other: record headers open a record, text lines fill it.
class SourceParser {
public:
    SourceParser(std::string_view fileName, const std::map<std::string, std::string>& constants,
                 std::vector<CatalogRecord>* records, std::string* error)
        : fileName_(fileName), constants_(constants), records_(records), error_(error) {}

    // One line without its line break and surrounding blanks.
    bool ParseLine(std::size_t lineNumber, std::string_view line) {
        // Stored so that Fail calls deeper down can name the current line.
        line_ = lineNumber;
        if (line.empty() || line.front() == '#') {
            return true;
        }
        if (line.front() == '[') {
            // The open record is finished first, so a missing text is reported at that record's
            // header line before the new header is checked.
            return FinishRecord() && StartRecord(line);
        }
        return AddText(line);
    }

    // Ends the open record, which must have both its texts.
    bool FinishRecord() {
        // Nothing open, as before the first header, is not an error.
        if (!pending_) {
            return true;
        }
        if (!pending_->hasGerman || !pending_->hasEnglish) {
            return Fail(pending_->line, "record " + std::to_string(pending_->record.id) +
                                            " lacks its " +
                                            (pending_->hasGerman ? "English" : "German") + " text");
        }
        // Records are appended in source order; sorting happens only when the image is built.
        records_->push_back(std::move(pending_->record));
        pending_.reset();
        return true;
    }

private:
    bool Fail(std::size_t line, const std::string& what) {
        *error_ = std::string(fileName_) + ":" + std::to_string(line) + ": error: " + what;
        return false;
    }

    // "[id]" or "[id/variant]", each (id, variant) once.
    bool StartRecord(std::string_view header) {
        // The caller has trimmed the line and it starts with "[", so it has at least one
        // character; "[" alone fails here.
        if (header.back() != ']') {
            return Fail(line_, "record header must read [id] or [id/variant]");
        }
        const std::string_view inner = header.substr(1, header.size() - 2);
        // Without a slash, substr(0, npos) below takes all of inner as the id; "[1/]" and "[/5]"
        // fail because an empty part is no number.
        const std::size_t slash = inner.find('/');
        unsigned long id = 0;
        // A header without a variant means variant 1, so "[7]" and "[7/1]" collide as duplicates.
        unsigned long variant = 1;
        if (!ParseUnsigned(inner.substr(0, slash), 0xFFFF, &id)) {
            return Fail(line_, "id must be a number from 0 to 65535");
        }
        if (slash != std::string_view::npos &&
            !ParseUnsigned(inner.substr(slash + 1), 0xFF, &variant)) {
            return Fail(line_, "variant must be a number from 0 to 255");
        }
        const auto key = std::make_pair(static_cast<unsigned>(id), static_cast<unsigned>(variant));
        // emplace keeps the first line for a key, which the message quotes.
        const auto [it, inserted] = seen_.emplace(key, line_);
        if (!inserted) {
            return Fail(line_, "record " + std::to_string(id) + "/" + std::to_string(variant) +
                                   " repeats the one at line " + std::to_string(it->second));
        }
        pending_.emplace();
        pending_->record.id = static_cast<std::uint16_t>(id);
        pending_->record.variant = static_cast<std::uint8_t>(variant);
        pending_->line = line_;
        return true;
    }

    // 'de = "..."' or 'en = "..."', once each per record.
    bool AddText(std::string_view line) {
        const std::size_t equals = line.find('=');
        // Without "=" the key is empty and fails the check below.
        const std::string_view key =
            Trim(line.substr(0, equals == std::string_view::npos ? 0 : equals));
        // The key is checked before the open record, so an unknown key outside a record reads as
        // this error rather than "text outside a record".
        if (equals == std::string_view::npos || (key != "de" && key != "en")) {
            return Fail(line_, "expected a record header, de = \"...\" or en = \"...\"");
        }
        if (!pending_) {
            return Fail(line_, "text outside a record");
        }
        const std::optional<std::string> text = ReadText(Trim(line.substr(equals + 1)));
        // ReadText has already set the error.
        if (!text) {
            return false;
        }
        const bool german = key == "de";
        bool& has = german ? pending_->hasGerman : pending_->hasEnglish;
        // Checked only after the text was read, so a broken repeated text reports its own error
        // first.
        if (has) {
            return Fail(line_, std::string("second ") + (german ? "German" : "English") +
                                   " text in record " + std::to_string(pending_->record.id));
        }
        has = true;
        (german ? pending_->record.german : pending_->record.english) = *text;
        return true;
    }

    // The Windows-1252 text of a quoted value, its escapes and build constants resolved.
    std::optional<std::string> ReadText(std::string_view value) {
        // Only the two ends are checked, so quotes inside stay part of the text: "a "b" c" yields
        // a "b" c, and "" yields an empty text.
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
            Fail(line_, "the text must stand in double quotes");
            return std::nullopt;
        }
        std::string unescaped;
        std::string what;
        if (!Unescape(value.substr(1, value.size() - 2), constants_, &unescaped, &what)) {
            Fail(line_, what);
            return std::nullopt;
        }
        std::string converted;
        std::size_t bad = 0;
        if (!Utf8ToWindows1252(unescaped, &converted, &bad)) {
            char32_t cp = 0;
            // bad is the offset of the offending byte; a non-zero result from DecodeUtf8 there
            // names its code point, zero gives "invalid UTF-8".
            Fail(line_, platform::DecodeUtf8(unescaped, bad, &cp) != 0
                            ? "character " + CodePointName(cp) + " has no Windows-1252 form"
                            : std::string("invalid UTF-8"));
            return std::nullopt;
        }
        return converted;
    }

    std::string_view fileName_;
    const std::map<std::string, std::string>& constants_;
    std::vector<CatalogRecord>* records_;
    std::string* error_;
    std::map<std::pair<unsigned, unsigned>, std::size_t> seen_; // (id, variant) -> line
    std::optional<PendingRecord> pending_;
    std::size_t line_ = 0;
};

} // namespace

bool Utf8ToWindows1252(std::string_view utf8, std::string* out, std::size_t* badOffset) {
    // Only the part before the first NUL is converted; a NUL after a valid prefix is reported at
    // its own offset, so "a\0b" fails with badOffset 1.
    const std::size_t nul = utf8.find('\0');
    if (!platform::Utf8ToWindows1252(utf8.substr(0, nul), out, badOffset)) {
        return false;
    }
    if (nul != std::string_view::npos) {
        *badOffset = nul;
        return false;
    }
    return true;
}

bool ParseCatalogSource(std::string_view content, std::string_view fileName,
                        const std::map<std::string, std::string>& constants,
                        std::vector<CatalogRecord>* records, std::string* error) {
    // Earlier contents are dropped; after a failure, records keeps those finished before the
    // failing line.
    records->clear();
    SourceParser parser(fileName, constants, records, error);
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string_view::npos) {
            end = content.size();
        }
        std::string_view line = content.substr(start, end - start);
        // end + 1 may pass the size, which ends the loop; a last line without a line feed is still
        // parsed.
        start = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // Lines are counted from 1, blank and comment lines included.
        if (!parser.ParseLine(++lineNumber, Trim(line))) {
            return false;
        }
    }
    // The last record has no following header to finish it.
    return parser.FinishRecord();
}

} // namespace catalogbuilder
