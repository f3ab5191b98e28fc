/*
 * Reads and writes a text form of a registry hive: a header line, then [root\key\...] sections
 * each followed by name=data lines. ParseHive strips a byte order mark, converting UTF-16LE input
 * to UTF-8, and hands the text to Parser. Parser builds a Node tree under root, creating keys as
 * sections name them and setting values on the most recent key. Node keeps values in insertion
 * order with an index by case-folded name, and children keyed by case-folded name, so lookups
 * ignore case while the first spelling is kept. WriteHive walks the tree back into the same
 * format, picking quoted text, dword: or a hex list for each value.
 */
#include "registry_format.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

#include "platform/asciitext.h"
#include "platform/utf8.h"

namespace platform::registry::detail {

namespace {

// The system refuses deeper keys; the limit also bounds the recursion over a hostile file.
constexpr std::size_t kMaxKeyDepth = 512;

// Only space and tab count as blanks; a trailing \r is removed separately in NextLine.
bool IsSpace(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Value of one hex digit in either case, or -1 for anything else.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = AsciiToLower(c);
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// 1 to 8 hex digits, nothing else.
bool ParseHex32(std::string_view text, std::uint32_t* value) {
    // At most 8 digits fit 32 bits, so the shifts below cannot overflow. Example: "1F" gives 31;
    // "" and "123456789" fail.
    if (text.empty() || text.size() > 8) {
        return false;
    }
    std::uint32_t result = 0;
    for (char c : text) {
        const int digit = HexDigit(c);
        if (digit < 0) {
            return false;
        }
        result = (result << 4) | static_cast<std::uint32_t>(digit);
    }
    *value = result;
    return true;
}

// DecodeUtf8 returns 0 for a byte that starts no valid sequence, which ends the check; empty text
// is valid.
bool IsValidUtf8(std::string_view text) {
    char32_t codePoint;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = DecodeUtf8(text, i, &codePoint);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

// Little-endian: low byte first, so U+00E9 becomes e9,00.
void AppendUtf16(char16_t unit, std::vector<std::uint8_t>* out) {
    out->push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out->push_back(static_cast<std::uint8_t>(unit >> 8));
}

// Narrow text data to the UTF-16LE form of the file. Bytes that are not UTF-8 travel as the lone
// surrogates U+DC80..U+DCFF, so any data the program stored comes back unchanged.
std::vector<std::uint8_t> NarrowToUtf16(const std::vector<std::uint8_t>& data) {
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    std::vector<std::uint8_t> out;
    out.reserve(data.size() * 2);
    char32_t codePoint;
    // Example: a lone byte ff becomes U+DCFF. U+1F600 is reduced to 0xF600 and split into D83D
    // (0xD800 + 0x3D) and DE00 (0xDC00 + 0x200).
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = DecodeUtf8(text, i, &codePoint);
        if (length == 0) {
            AppendUtf16(static_cast<char16_t>(0xDC00 + data[i]), &out);
            ++i;
            continue;
        }
        i += length;
        if (codePoint >= 0x10000) {
            codePoint -= 0x10000;
            AppendUtf16(static_cast<char16_t>(0xD800 + (codePoint >> 10)), &out);
            AppendUtf16(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)), &out);
        } else {
            AppendUtf16(static_cast<char16_t>(codePoint), &out);
        }
    }
    return out;
}

// The reverse of NarrowToUtf16; other lone surrogates become U+FFFD. False for an odd length.
bool Utf16ToNarrow(std::string_view bytes, std::string* out) {
    if (bytes.size() % 2 != 0) {
        return false;
    }
    const auto unit = [&](std::size_t i) {
        return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    };
    const std::size_t count = bytes.size() / 2;
    out->reserve(out->size() + count);
    // A high surrogate followed by a low one is combined first: D83D DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = U+1F600. Only then does a lone DC80..DCFF turn back into its raw byte, DCFF
    // into ff. The result is appended to *out, which is not cleared.
    for (std::size_t i = 0; i < count; ++i) {
        const char16_t first = unit(i);
        if (first >= 0xD800 && first <= 0xDBFF && i + 1 < count && unit(i + 1) >= 0xDC00 &&
            unit(i + 1) <= 0xDFFF) {
            const char32_t codePoint =
                0x10000 + ((static_cast<char32_t>(first) - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
            AppendUtf8(codePoint, out);
            ++i;
        } else if (first >= 0xDC80 && first <= 0xDCFF) {
            out->push_back(static_cast<char>(first - 0xDC00));
        } else if (first >= 0xD800 && first <= 0xDFFF) {
            AppendUtf8(0xFFFD, out);
        } else {
            AppendUtf8(first, out);
        }
    }
    return true;
}

// Created once on first use and kept for the life of the process; null when the C.UTF-8 locale is
// not available.
locale_t Utf8Locale() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

// ASCII is uppercased without the locale. Other code points go through towupper_l and stay
// unchanged when no UTF-8 locale exists, so non-ASCII folding depends on the system.
char32_t ToUpper(char32_t codePoint) {
    if (codePoint < 0x80) {
        return static_cast<char32_t>(AsciiToUpper(static_cast<char>(codePoint)));
    }
    if (const locale_t locale = Utf8Locale()) {
        return static_cast<char32_t>(towupper_l(static_cast<wint_t>(codePoint), locale));
    }
    return codePoint;
}

// Text data is stored with its terminating zero; it is written in quotes when that reads back
// unchanged, otherwise as hex(1).
bool IsPlainText(const std::vector<std::uint8_t>& data) {
    // Example: bytes a, b and a zero are written as "ab". A missing terminator, a zero or control
    // byte inside (tab excepted), or invalid UTF-8 forces hex(1).
    if (data.empty() || data.back() != 0) {
        return false;
    }
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size() - 1);
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && byte != '\t') {
            return false;
        }
    }
    return IsValidUtf8(text);
}

// Escapes only backslash and quote, the two escapes ParseQuoted accepts.
void AppendQuoted(std::string_view text, std::string* out) {
    out->push_back('"');
    for (char c : text) {
        if (c == '\\' || c == '"') {
            out->push_back('\\');
        }
        out->push_back(c);
    }
    out->push_back('"');
}

// Hex bytes wrapped as the system's editor does: lines stay within 80 columns, a "\" at the end
// continues the list on the next line, indented by two spaces.
void AppendHexList(const std::vector<std::uint8_t>& bytes, std::size_t lineStart,
                   std::string* out) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Each byte takes "xx," or, for the last one, "xx". lineStart is where the current line
        // began, so a piece that would take the line past 78 characters wraps first. After a wrap,
        // lineStart points at the two-space indent, which thus counts toward the width.
        const std::size_t pieceSize = i + 1 < bytes.size() ? 3 : 2;
        if (out->size() - lineStart + pieceSize > 78) {
            *out += "\\\n  ";
            lineStart = out->size() - 2;
        }
        out->push_back(kDigits[bytes[i] >> 4]);
        out->push_back(kDigits[bytes[i] & 0xF]);
        if (i + 1 < bytes.size()) {
            out->push_back(',');
        }
    }
}

void AppendValue(const Value& value, std::string* out) {
    // Marks the start of this value's line so that the name and prefix count toward the hex list's
    // width.
    const std::size_t lineStart = out->size();
    if (value.name.empty()) {
        out->push_back('@');
    } else {
        AppendQuoted(value.name, out);
    }
    out->push_back('=');
    // The quoted form drops the terminating zero that IsPlainText required; ParseData adds it
    // back.
    if (value.type == 1 && IsPlainText(value.data)) {
        AppendQuoted(std::string_view(reinterpret_cast<const char*>(value.data.data()),
                                      value.data.size() - 1),
                     out);
    } else if (value.type == 4 && value.data.size() == 4) {
        static constexpr char kDigits[] = "0123456789abcdef";
        *out += "dword:";
        for (int i = 3; i >= 0; --i) {
            out->push_back(kDigits[value.data[static_cast<std::size_t>(i)] >> 4]);
            out->push_back(kDigits[value.data[static_cast<std::size_t>(i)] & 0xF]);
        }
    } else if (value.type == 3) {
        *out += "hex:";
        AppendHexList(value.data, lineStart, out);
    } else {
        static constexpr char kDigits[] = "0123456789abcdef";
        // The type is printed in lowercase hex without leading zeros: 2 gives hex(2), 16 gives
        // hex(10). Text types 1, 2 and 7 are written as UTF-16LE bytes. A damaged value (type 0,
        // no data) comes out as an empty hex(0) list.
        std::string type;
        std::uint32_t rest = value.type;
        do {
            type.insert(type.begin(), kDigits[rest & 0xF]);
            rest >>= 4;
        } while (rest != 0);
        *out += "hex(" + type + "):";
        const bool text = value.type == 1 || value.type == 2 || value.type == 7;
        AppendHexList(text ? NarrowToUtf16(value.data) : value.data, lineStart, out);
    }
    out->push_back('\n');
}

// path holds the full key name; each child appends \name and the resize restores it, so one buffer
// serves the whole walk. The root gets a section only when it has values, while every other key
// gets one even when empty, so empty keys survive a round trip.
void AppendNode(const Node& node, std::string& path, bool isRoot, std::string* out) {
    if (!isRoot || !node.Values().empty()) {
        *out += '[' + path + "]\n";
        for (const Value& value : node.Values()) {
            AppendValue(value, out);
        }
        out->push_back('\n');
    }
    for (const auto& [folded, child] : node.children) {
        const std::size_t size = path.size();
        path += '\\';
        path += child->name;
        AppendNode(*child, path, false, out);
        path.resize(size);
    }
}

// Any last line without a line break is refused, comments and blank lines included; WriteHive ends
// every line with one.
constexpr std::string_view kCutLine = "the last line has no line break: the file was cut short";

// Reads the text line by line through position_ and lineNumber_; current_ is the key that value
// lines attach to, set by each section. Every failure goes through Fail, which fills *error_ and
// returns false, so each step can return its result directly.
class Parser {
public:
    Parser(std::string_view text, std::string_view rootName, Node* root, ParseError* error,
           ParseMode mode)
        : text_(text), rootName_(rootName), root_(root), error_(error), mode_(mode) {}

    // The header must be the first line, compared after trimming blanks. Blank lines and lines
    // starting with ';' are skipped; a line starting with '[' names a key, and any other line is a
    // value.
    bool Parse() {
        std::string_view line;
        if (!NextLine(&line)) {
            // NextLine never ran, so the line number is set by hand.
            lineNumber_ = 1;
            return Fail("the file is empty; its first line must be \"" + std::string(kHeader) +
                        "\"");
        }
        if (!CheckLine(line)) {
            return false;
        }
        if (Trim(line) != kHeader) {
            return Fail("the first line is not \"" + std::string(kHeader) + "\"");
        }
        if (!CheckComplete()) {
            return false;
        }
        while (NextLine(&line)) {
            if (!CheckLine(line)) {
                return false;
            }
            line = Trim(line);
            if (line.empty() || line.front() == ';') {
                if (!CheckComplete()) {
                    return false;
                }
                continue;
            }
            const bool ok =
                line.front() == '[' ? ParseSection(line) && CheckComplete() : ParseValue(line);
            if (!ok) {
                return false;
            }
        }
        return true;
    }

private:
    bool Fail(std::string what) {
        error_->line = lineNumber_;
        error_->what = std::move(what);
        return false;
    }

    // Returns the next line without its \n and one trailing \r; false once position_ is past the
    // end. Example: "a\r\nb" gives "a", then "b" with cut_ set.
    bool NextLine(std::string_view* line) {
        if (position_ >= text_.size()) {
            return false;
        }
        const std::size_t end = std::min(text_.find('\n', position_), text_.size());
        cut_ = end == text_.size();
        *line = text_.substr(position_, end - position_);
        position_ = end + 1;
        if (!line->empty() && line->back() == '\r') {
            line->remove_suffix(1);
        }
        ++lineNumber_;
        return true;
    }

    bool CheckComplete() { return cut_ ? Fail(std::string(kCutLine)) : true; }

    // A \r inside a line, unlike one at its end, is a control character and fails here.
    bool CheckLine(std::string_view line) {
        for (char c : line) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 && byte != '\t') {
                return Fail("control character (binary data?) in the text");
            }
        }
        if (!IsValidUtf8(line)) {
            return Fail("the text is not valid UTF-8");
        }
        return true;
    }

    // The first path component must equal rootName_ ignoring case; each later one names a child,
    // created if missing. Example with root R: [r\Soft\X] makes or finds Soft and X below root,
    // [R] selects root itself, and [R\] fails on the empty name. Blanks inside the brackets are
    // not trimmed.
    bool ParseSection(std::string_view line) {
        if (line.size() < 2 || line.back() != ']') {
            return Fail("the key name has no closing ']'");
        }
        std::string_view path = line.substr(1, line.size() - 2);
        if (!path.empty() && path.front() == '-') {
            return Fail("key deletion entry; a hive file holds keys, not changes");
        }
        const std::size_t split = std::min(path.find('\\'), path.size());
        if (FoldCase(path.substr(0, split)) != FoldCase(rootName_)) {
            return Fail("the key is not below " + std::string(rootName_));
        }
        path.remove_prefix(split);
        Node* node = root_;
        std::size_t depth = 0;
        while (!path.empty()) {
            path.remove_prefix(1); // the "\"
            const std::size_t end = std::min(path.find('\\'), path.size());
            const std::string_view name = path.substr(0, end);
            if (name.empty()) {
                return Fail("empty key name in the key path");
            }
            if (++depth > kMaxKeyDepth) {
                return Fail("the key is nested deeper than 512 levels");
            }
            bool created;
            node = node->AddChild(name, &created);
            path.remove_prefix(end);
        }
        current_ = node;
        return true;
    }

    // A quoted text at text[*at] with the escapes \\ and \"; *at ends after the closing quote.
    bool ParseQuoted(std::string_view text, std::size_t* at, std::string* out) {
        // Example: for the text "a\"b" with *at at 0, out gains a"b and *at becomes 6. Text is
        // appended to *out.
        for (std::size_t i = *at + 1; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '"') {
                *at = i + 1;
                return true;
            }
            if (c == '\\') {
                if (i + 1 >= text.size() || (text[i + 1] != '\\' && text[i + 1] != '"')) {
                    return Fail(
                        "bad escape sequence in quoted text (only \\\\ and \\\" are known)");
                }
                ++i;
            }
            out->push_back(text[i]);
        }
        return Fail("unterminated quote");
    }

    // Items are trimmed and must be one or two hex digits: " 0a, ff," gives 0a ff. An empty item
    // between commas fails, and an empty list gives no bytes.
    bool ParseHexList(std::string_view list, std::vector<std::uint8_t>* bytes) {
        list = Trim(list);
        while (!list.empty()) {
            const std::size_t comma = std::min(list.find(','), list.size());
            const std::string_view item = Trim(list.substr(0, comma));
            std::uint32_t value;
            if (item.size() > 2 || !ParseHex32(item, &value)) {
                return Fail("bad hex data: \"" + std::string(item) + "\" is not a byte");
            }
            bytes->push_back(static_cast<std::uint8_t>(value));
            list.remove_prefix(comma);
            if (!list.empty()) {
                list.remove_prefix(1);
                list = Trim(list); // a trailing comma is tolerated
            }
        }
        return true;
    }

    // Quoted text becomes type 1 with a zero byte appended. dword: takes 1 to 8 hex digits and
    // stores the number little-endian, hex: is type 3 and hex(N): type N, with prefixes matched in
    // any case.
    bool ParseData(std::string_view data, Value* value) {
        if (data.empty()) {
            return Fail("the value has no data");
        }
        if (data.front() == '"') {
            std::size_t end = 0;
            std::string text;
            if (!ParseQuoted(data, &end, &text)) {
                return false;
            }
            if (end != data.size()) {
                return Fail("unexpected text after the closing quote");
            }
            value->type = 1;
            value->data.assign(text.begin(), text.end());
            value->data.push_back(0);
            return true;
        }
        if (data.front() == '-') {
            return Fail("value deletion entry; a hive file holds values, not changes");
        }
        if (AsciiStartsWithNoCase(data, "dword:")) {
            std::uint32_t number;
            if (!ParseHex32(data.substr(6), &number)) {
                return Fail("bad dword data (1 to 8 hex digits expected)");
            }
            value->type = 4;
            value->data = {
                static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
                static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(number >> 24)};
            return true;
        }
        if (!AsciiStartsWithNoCase(data, "hex")) {
            return Fail("unknown value data (expected \"text\", dword: or hex:)");
        }
        data.remove_prefix(3);
        std::uint32_t type = 3;
        if (!data.empty() && data.front() == '(') {
            const std::size_t close = data.find(')');
            if (close == std::string_view::npos || !ParseHex32(data.substr(1, close - 1), &type)) {
                return Fail("bad value type in hex(...)");
            }
            data.remove_prefix(close + 1);
        }
        if (data.empty() || data.front() != ':') {
            return Fail("missing ':' after hex");
        }
        data.remove_prefix(1);
        std::vector<std::uint8_t> bytes;
        if (!ParseHexList(data, &bytes)) {
            return false;
        }
        value->type = type;
        // Text types arrive as UTF-16LE bytes and are stored as UTF-8, with U+DC80..U+DCFF turned
        // back into raw bytes.
        if (type == 1 || type == 2 || type == 7) {
            std::string text;
            if (!Utf16ToNarrow(
                    std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                    &text)) {
                return Fail("odd number of bytes in UTF-16 text data");
            }
            value->data.assign(text.begin(), text.end());
        } else {
            value->data = std::move(bytes);
        }
        return true;
    }

    // The name of a value line and the position of its '='.
    bool ParseValueName(std::string_view line, std::string* name, std::size_t* equals) {
        std::size_t at = 0;
        // line is trimmed and not empty here. @ stands for the default value, stored under the
        // empty name, so a quoted empty name is refused. Blanks may stand before the '='.
        if (line.front() == '@') {
            at = 1;
        } else if (line.front() == '"') {
            if (!ParseQuoted(line, &at, name)) {
                return false;
            }
            if (name->empty()) {
                return Fail("empty value name (the default value is written @)");
            }
        } else {
            return Fail("unexpected text (expected a [key], a \"value\" or @)");
        }
        while (at < line.size() && IsSpace(line[at])) {
            ++at;
        }
        if (at >= line.size() || line[at] != '=') {
            return Fail("missing '=' after the value name");
        }
        *equals = at;
        return true;
    }

    // The data text of a value; hex lists may continue over several lines. A continuation that
    // reads as the next entry puts the file's structure in doubt, so it is never salvaged.
    bool GatherData(std::string_view first, std::string* data) {
        *data = std::string(Trim(first));
        // Only hex data may continue; any other data must end on its own line.
        if (!AsciiStartsWithNoCase(*data, "hex")) {
            return CheckComplete();
        }
        while (!data->empty() && data->back() == '\\') {
            data->pop_back();
            std::string_view next;
            if (!NextLine(&next)) {
                return Fail("line continuation at the end of the file");
            }
            // A bad continuation line clears salvageable_, while running out of lines or a cut
            // last line leave it set, so those can still become damaged values.
            if (!CheckLine(next)) {
                salvageable_ = false;
                return false;
            }
            next = Trim(next);
            if (!next.empty() &&
                (next.front() == '[' || next.front() == '"' || next.front() == '@')) {
                salvageable_ = false;
                return Fail("a hex list continues into a line that is not hex data");
            }
            *data += next;
        }
        return CheckComplete();
    }

    // Continuation lines have moved lineNumber_, so on failure the error is set back to the
    // value's first line. In Salvage mode the value is kept by name with the damaged flag,
    // replacing any earlier value of that name, and parsing goes on; *error_ keeps the last
    // message even then.
    bool ParseValue(std::string_view line) {
        if (current_ == nullptr) {
            return Fail("a value before the first key");
        }
        Value value;
        std::size_t equals = 0;
        if (!ParseValueName(line, &value.name, &equals)) {
            return false;
        }
        const std::size_t startLine = lineNumber_;
        salvageable_ = true;
        std::string data;
        if (GatherData(line.substr(equals + 1), &data) && ParseData(data, &value)) {
            current_->SetValue(value.name, value.type, std::move(value.data));
            return true;
        }
        error_->line = startLine;
        if (mode_ == ParseMode::Salvage && salvageable_) {
            current_->SetDamagedValue(value.name);
            return true;
        }
        return false;
    }

    std::string_view text_;
    std::string_view rootName_;
    Node* root_;
    ParseError* error_;
    ParseMode mode_;
    Node* current_ = nullptr;
    bool cut_ = false;        // the last line read has no line break
    bool salvageable_ = true; // the value being read may become a damaged value
    // Offset where the next line starts; after the last line it may be one past the text's size.
    std::size_t position_ = 0;
    // Lines read so far, which is also the 1-based number of the current line.
    std::size_t lineNumber_ = 0;
};

} // namespace

// values_ keeps insertion order; valueIndex_ maps each case-folded name to its index there.
const Value* Node::FindValue(std::string_view valueName) const {
    const auto it = valueIndex_.find(FoldCase(valueName));
    return it == valueIndex_.end() ? nullptr : &values_[it->second];
}

// A name matching an existing value in any case overwrites its type and data and clears damaged,
// keeping the first spelling and position. Example: Foo then FOO leaves one value named Foo.
void Node::SetValue(std::string_view valueName, std::uint32_t type,
                    std::vector<std::uint8_t> data) {
    auto [it, inserted] = valueIndex_.try_emplace(FoldCase(valueName), values_.size());
    if (inserted) {
        values_.push_back(Value{std::string(valueName), type, std::move(data), false});
    } else {
        values_[it->second].type = type;
        values_[it->second].data = std::move(data);
        values_[it->second].damaged = false;
    }
}

// SetValue has just indexed the name, so at() finds it.
void Node::SetDamagedValue(std::string_view valueName) {
    SetValue(valueName, 0, {});
    values_[valueIndex_.at(FoldCase(valueName))].damaged = true;
}

// Erasing from the vector shifts later values down by one, so every stored index above the erased
// one is decremented: erasing index 1 of three moves index 2 to 1.
bool Node::EraseValue(std::string_view valueName) {
    const auto it = valueIndex_.find(FoldCase(valueName));
    if (it == valueIndex_.end()) {
        return false;
    }
    const std::size_t index = it->second;
    valueIndex_.erase(it);
    values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(index));
    for (auto& [folded, position] : valueIndex_) {
        if (position > index) {
            --position;
        }
    }
    return true;
}

const Node* Node::FindChild(std::string_view childName) const {
    const auto it = children.find(FoldCase(childName));
    return it == children.end() ? nullptr : it->second.get();
}

Node* Node::FindChild(std::string_view childName) {
    return const_cast<Node*>(static_cast<const Node*>(this)->FindChild(childName));
}

// Returns the existing child whose name folds the same, or a new one named with this spelling;
// *created says which.
Node* Node::AddChild(std::string_view childName, bool* created) {
    auto [it, inserted] = children.try_emplace(FoldCase(childName));
    if (inserted) {
        it->second = std::make_unique<Node>();
        it->second->name = std::string(childName);
    }
    *created = inserted;
    return it->second.get();
}

// Uppercases each UTF-8 code point through ToUpper, and copies a byte that starts no valid
// sequence as it is. Example: Soft and SOFT both fold to SOFT.
std::string FoldCase(std::string_view name) {
    std::string folded;
    folded.reserve(name.size());
    char32_t codePoint;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t length = DecodeUtf8(name, i, &codePoint);
        if (length == 0) {
            folded.push_back(name[i]);
            ++i;
            continue;
        }
        AppendUtf8(ToUpper(codePoint), &folded);
        i += length;
    }
    return folded;
}

// Example: a\b gives a and b. An empty path gives no components and true, naming the root. A
// leading, doubled or trailing backslash yields an empty component and false, as do more than
// kMaxKeyDepth components. The views point into path.
bool SplitKeyPath(std::string_view path, std::vector<std::string_view>* components) {
    components->clear();
    if (path.empty()) {
        return true;
    }
    while (true) {
        const std::size_t end = std::min(path.find('\\'), path.size());
        if (end == 0) {
            return false;
        }
        components->push_back(path.substr(0, end));
        if (end == path.size()) {
            return components->size() <= kMaxKeyDepth;
        }
        path.remove_prefix(end + 1);
    }
}

// Unlike CheckLine, this also refuses tab; the name must be valid UTF-8 as well.
bool IsStorableName(std::string_view name) {
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20) {
            return false;
        }
    }
    return IsValidUtf8(name);
}

// An empty component list returns root itself; the first missing child gives null.
const Node* FindNode(const Node& root, const std::vector<std::string_view>& components) {
    const Node* node = &root;
    for (std::string_view name : components) {
        node = node->FindChild(name);
        if (node == nullptr) {
            return nullptr;
        }
    }
    return node;
}

Node* FindNode(Node& root, const std::vector<std::string_view>& components) {
    return const_cast<Node*>(FindNode(static_cast<const Node&>(root), components));
}

bool ParseHive(std::string_view content, std::string_view rootName, Node* root, ParseError* error,
               ParseMode mode) {
    // converted owns the UTF-16 result and outlives the Parser that reads content through it. Keys
    // and values are added to whatever root already holds.
    std::string converted;
    if (content.size() >= 2 && content[0] == '\xFF' && content[1] == '\xFE') {
        // The system's editor exports UTF-16LE with a byte order mark.
        if (!Utf16ToNarrow(content.substr(2), &converted)) {
            error->line = 1;
            error->what = "odd number of bytes in a UTF-16 file";
            return false;
        }
        content = converted;
    } else if (content.size() >= 3 && content.substr(0, 3) == "\xEF\xBB\xBF") {
        content.remove_prefix(3);
    }
    return Parser(content, rootName, root, error, mode).Parse();
}

// Depth-first; stops at the first damaged value found.
bool HasDamagedValue(const Node& root) {
    for (const Value& value : root.Values()) {
        if (value.damaged) {
            return true;
        }
    }
    for (const auto& [folded, child] : root.children) {
        if (HasDamagedValue(*child)) {
            return true;
        }
    }
    return false;
}

// The header, a blank line, then one section per key. Every line ends with \n, so the result
// passes the parser's cut-line check.
std::string WriteHive(const Node& root, std::string_view rootName) {
    std::string out(kHeader);
    out += "\n\n";
    std::string path(rootName);
    AppendNode(root, path, true, &out);
    return out;
}

} // namespace platform::registry::detail
