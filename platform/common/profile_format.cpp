#include "profile_format.h"

#include "platform/asciitext.h"
#include "platform/profile.h"
#include "utf16.h"

namespace platform {

namespace profile {

namespace {

// One pair of matching quotes around a value is not part of it.
std::string_view Unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

enum class LineKind { Other, Section, Key };

struct LineInfo {
    LineKind kind = LineKind::Other;
    std::string_view name;
    std::string_view value;
};

// The meaning of one line (without its line break).
LineInfo ClassifyLine(std::string_view line) {
    // Text after a NUL byte is invisible to the system's functions.
    if (const std::size_t nul = line.find('\0'); nul != std::string_view::npos) {
        line = line.substr(0, nul);
    }
    line = TrimBlanks(line);
    LineInfo info;
    if (line.empty() || line.front() == ';') {
        return info;
    }
    if (line.front() == '[') {
        const std::size_t close = line.rfind(']');
        if (close != std::string_view::npos && close > 0) {
            info.kind = LineKind::Section;
            info.name = TrimBlanks(line.substr(1, close - 1));
        }
        return info;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
        return info;
    }
    info.name = TrimBlanks(line.substr(0, equals));
    if (info.name.empty()) {
        return info;
    }
    info.kind = LineKind::Key;
    info.value = TrimBlanks(line.substr(equals + 1));
    return info;
}

struct Line {
    std::size_t begin = 0; // first character
    std::size_t end = 0;   // end of the content, before the line break
    std::size_t next = 0;  // after the line break
};

// The lines of a text, split at LF, CR LF and a lone CR.
class LineCursor {
public:
    explicit LineCursor(std::string_view text) : text_(text) {}

    bool Next(Line* line) {
        if (pos_ >= text_.size()) {
            return false;
        }
        const std::size_t brk = text_.find_first_of("\r\n", pos_);
        line->begin = pos_;
        if (brk == std::string_view::npos) {
            line->end = line->next = text_.size();
        } else {
            line->end = brk;
            line->next = brk + 1;
            if (text_[brk] == '\r' && line->next < text_.size() && text_[line->next] == '\n') {
                ++line->next;
            }
        }
        pos_ = line->next;
        return true;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

std::string_view SkipBom(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    return text;
}

bool HasLineBreakOrNul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Where the key goes in a file's text.
struct Place {
    enum class Kind { Replace, Insert, NewSection };
    Kind kind = Kind::NewSection;
    std::size_t begin = 0; // Replace: the key line's content; Insert: where the new line goes
    std::size_t end = 0;
    std::string_view existingKey; // Replace: the key as the file spells it
};

// The key's line in the first section of that name, or else the place after the section's last
// key line, or else nowhere (the section is missing).
Place FindPlace(std::string_view text, std::size_t bodyStart, std::string_view section,
                std::string_view key) {
    Place place;
    bool inSection = false;
    LineCursor lines(text.substr(bodyStart));
    for (Line line; lines.Next(&line);) {
        const std::size_t begin = bodyStart + line.begin;
        const std::size_t end = bodyStart + line.end;
        const std::size_t next = bodyStart + line.next;
        const LineInfo info = ClassifyLine(text.substr(begin, end - begin));
        if (info.kind == LineKind::Section) {
            if (inSection) {
                break;
            }
            if (place.kind == Place::Kind::NewSection && AsciiEqualsNoCase(info.name, section)) {
                inSection = true;
                place.kind = Place::Kind::Insert;
                place.begin = next;
            }
        } else if (inSection && info.kind == LineKind::Key) {
            if (AsciiEqualsNoCase(info.name, key)) {
                place.kind = Place::Kind::Replace;
                place.begin = begin;
                place.end = end;
                place.existingKey = info.name;
                break;
            }
            place.begin = next;
        }
    }
    return place;
}

bool EndsWithLineBreak(std::string_view text) {
    return !text.empty() && (text.back() == '\n' || text.back() == '\r');
}

std::string Update(std::string_view text, std::string_view section, std::string_view key,
                   std::string_view value) {
    const std::string_view eol = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    const std::size_t bodyStart = SkipBom(text).data() - text.data();
    const Place place = FindPlace(text, bodyStart, section, key);
    const std::string entry = std::string(key) + "=" + std::string(value);
    std::string result;
    switch (place.kind) {
    case Place::Kind::Replace:
        result.append(text.substr(0, place.begin));
        result.append(place.existingKey).append("=").append(value);
        result.append(text.substr(place.end));
        break;
    case Place::Kind::Insert:
        result.append(text.substr(0, place.begin));
        if (place.begin > 0 && !EndsWithLineBreak(text.substr(0, place.begin))) {
            result.append(eol);
        }
        result.append(entry).append(eol);
        result.append(text.substr(place.begin));
        break;
    case Place::Kind::NewSection:
        result.append(text);
        if (!result.empty() && !EndsWithLineBreak(result)) {
            result.append(eol);
        }
        if (result.size() > bodyStart) {
            result.append(eol);
        }
        result.append("[").append(section).append("]").append(eol);
        result.append(entry).append(eol);
        break;
    }
    return result;
}

} // namespace

bool IsBlank(char c) {
    // Ctrl-Z is the end-of-file mark of old editors and counts as a blank, as the system treats it.
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1a';
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool IsWritableEntry(std::string_view section, std::string_view key, std::string_view value) {
    return !section.empty() && !key.empty() && !HasLineBreakOrNul(section) &&
           !HasLineBreakOrNul(key) && !HasLineBreakOrNul(value) &&
           key.find('=') == std::string_view::npos && key.front() != '[' && key.front() != ';';
}

std::string SetValue(std::string_view content, std::string_view section, std::string_view key,
                     std::string_view value) {
    // A UTF-16 file is edited as text and stays UTF-16.
    if (StartsWithUtf16LeMark(content)) {
        const std::string text = Utf16LeToUtf8(content.substr(kUtf16LeByteOrderMark.size()));
        return std::string(kUtf16LeByteOrderMark) +
               Utf8ToUtf16Le(Update(text, section, key, value));
    }
    return Update(content, section, key, value);
}

} // namespace profile

ProfileDocument ProfileDocument::Parse(std::string_view text) {
    // A file saved as UTF-16 ("Unicode") is read as the system's profile functions read it.
    if (StartsWithUtf16LeMark(text)) {
        return Parse(Utf16LeToUtf8(text.substr(kUtf16LeByteOrderMark.size())));
    }
    ProfileDocument document;
    text = profile::SkipBom(text);
    Section* current = nullptr;
    profile::LineCursor lines(text);
    for (profile::Line line; lines.Next(&line);) {
        const profile::LineInfo info =
            profile::ClassifyLine(text.substr(line.begin, line.end - line.begin));
        if (info.kind == profile::LineKind::Section) {
            document.sections_.push_back({std::string(info.name), {}});
            current = &document.sections_.back();
        } else if (info.kind == profile::LineKind::Key && current != nullptr) {
            current->entries.push_back(
                {std::string(info.name), std::string(profile::Unquote(info.value))});
        }
    }
    return document;
}

bool ProfileDocument::Lookup(std::string_view section, std::string_view key,
                             std::string* value) const {
    section = profile::TrimBlanks(section);
    key = profile::TrimBlanks(key);
    for (const Section& candidate : sections_) {
        if (!AsciiEqualsNoCase(candidate.name, section)) {
            continue;
        }
        // Only the first section of that name counts, as for the system's functions.
        for (const Entry& entry : candidate.entries) {
            if (AsciiEqualsNoCase(entry.key, key)) {
                if (value != nullptr) {
                    *value = entry.value;
                }
                return true;
            }
        }
        return false;
    }
    return false;
}

std::vector<std::string> ProfileDocument::SectionNames() const {
    std::vector<std::string> names;
    names.reserve(sections_.size());
    for (const Section& section : sections_) {
        names.push_back(section.name);
    }
    return names;
}

} // namespace platform
