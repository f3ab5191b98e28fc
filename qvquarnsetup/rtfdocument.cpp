/*
 * Turns RTF text into a Document of paragraphs, each a list of runs of text with one character
 * format. A Reader walks the input once, keeping a stack of group states that each '{' copies from
 * its parent and each '}' drops, so inner groups inherit formatting and skipping and the parent's
 * state returns when they close. Control words and symbols become formatting changes, special
 * characters, paragraph breaks or skipping, and the colour table is collected so that \cf can look
 * up its entries. Text is added to the open paragraph only outside skipped groups, and Parse hands
 * the result to the caller only when reading succeeded.
 */
#include "qvquarnsetup/rtfdocument.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/utf8.h"
#include "platform/windows1252.h"

namespace Rtf {

namespace {

// Destinations whose content a viewer does not show.
constexpr std::array<std::string_view, 16> kSkippedDestinations = {
    "fonttbl",   "colortbl",          "stylesheet", "info",    "pict",      "header", "footer",
    "headerl",   "headerr",           "footerl",    "footerr", "listtable", "object", "themedata",
    "generator", "listoverridetable",
};

constexpr char32_t kLastCodePoint = 0x10FFFF;
constexpr char32_t kReplacementCharacter = 0xFFFD;

struct GroupState {
    CharacterFormat format;
    int unicodeSkip = 1; // \uc: fallback characters after \u
    // Once set, every group nested inside is skipped too, since children copy it.
    bool skipped = false;
    bool colorTable = false; // inside \colortbl: the entries are read, nothing is shown
};

// The colour table entry being read: \red \green \blue until its ";".
struct ColorEntry {
    std::uint32_t red = 0;
    std::uint32_t green = 0;
    std::uint32_t blue = 0;
    bool given = false; // an entry without components is the automatic colour

    std::optional<std::uint32_t> Value() const {
        if (!given) {
            return std::nullopt;
        }
        // Components are clamped to 0..255 when read, so they never overlap. For example, red 255,
        // green 128 and blue 0 give 0xFF8000.
        return red << 16 | green << 8 | blue;
    }
};

// The code point a \u parameter stands for: a signed 16-bit number (negative values count from
// 65536), or, as some writers emit, a code point beyond 16 bits. Nothing outside Unicode.
std::optional<char32_t> UnicodeParameter(int parameter) {
    // Example: -4064 gives 61472 (U+F020) and 8364 stays U+20AC. -70000 gives -4464, which is
    // rejected.
    const long long value = parameter < 0 ? parameter + 65536LL : parameter;
    if (value < 0 || value > static_cast<long long>(kLastCodePoint)) {
        return std::nullopt;
    }
    return static_cast<char32_t>(value);
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    // -1 marks a byte that is not a hex digit.
    return -1;
}

bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

class Reader {
public:
    Reader(std::string_view rtf, Document& document) : rtf_(rtf), document_(document) {}

    ParseResult Read();

private:
    ParseResult ControlWord();
    ParseResult ControlSymbol();
    void Word(std::string_view word, std::optional<int> parameter);
    void ColorTableWord(std::string_view word, std::optional<int> parameter);
    // A character of the file that is neither markup nor a line end: a byte in code page 1252.
    void FileCharacter(char c);
    void Text(std::string_view utf8);
    void Character(char32_t code);
    void EndParagraph();
    // Skips the fallback of a \u: `count` characters, a \'hh counting as one.
    void SkipFallback(int count);
    // Skips the `count` bytes of binary data after a \bin.
    void SkipBinary(std::optional<int> count);

    GroupState& State() { return stack_.back(); }

    std::string_view rtf_;
    Document& document_;
    std::size_t pos_ = 0;
    // Empty before the first '{' and again once the document's group has closed, while State()
    // needs it non-empty.
    std::vector<GroupState> stack_;
    std::vector<std::optional<std::uint32_t>> colors_; // \colortbl; none: automatic
    ColorEntry colorEntry_;
    Paragraph paragraph_;
    bool done_ = false;
};

ParseResult Reader::Read() {
    // Only the first five bytes are compared. Whatever follows "{\rtf" is then read as an ordinary
    // control word.
    if (rtf_.substr(0, 5) != "{\\rtf") {
        return ParseResult::eNotRtf;
    }
    while (pos_ < rtf_.size() && !done_) {
        const char c = rtf_[pos_];
        if (c == '{') {
            // The stack never grows past kMaximumDepth groups, and one more '{' fails the parse.
            if (stack_.size() >= static_cast<std::size_t>(kMaximumDepth)) {
                return ParseResult::eTooDeep;
            }
            // The outermost group starts from defaults. Every other group starts as a copy of its
            // parent, and popping it brings the parent's state back.
            stack_.push_back(stack_.empty() ? GroupState{} : State());
            ++pos_;
        } else if (c == '}') {
            if (stack_.empty()) {
                return ParseResult::eUnbalancedGroups;
            }
            stack_.pop_back();
            ++pos_;
            done_ = stack_.empty(); // what follows the document's group is not part of it
        } else if (c == '\\') {
            // A backslash followed by a letter starts a control word. Anything else, the end of
            // the input included, is handled as a control symbol.
            const ParseResult result = pos_ + 1 < rtf_.size() && IsLetter(rtf_[pos_ + 1])
                                           ? ControlWord()
                                           : ControlSymbol();
            if (result != ParseResult::eSuccess) {
                return result;
            }
        } else if (c == '\r' || c == '\n') {
            ++pos_; // line ends of the file carry no meaning
        } else {
            FileCharacter(c);
            ++pos_;
        }
    }
    // Input that ends before the outermost group closes fails here.
    if (!done_) {
        return ParseResult::eUnbalancedGroups;
    }
    // Text after the last \par still forms a final paragraph, while an empty open paragraph adds
    // none.
    if (!paragraph_.runs.empty()) {
        EndParagraph();
    }
    return ParseResult::eSuccess;
}

ParseResult Reader::ControlWord() {
    std::size_t end = pos_ + 1;
    while (end < rtf_.size() && IsLetter(rtf_[end])) {
        ++end;
    }
    const std::string_view word = rtf_.substr(pos_ + 1, end - pos_ - 1);
    std::optional<int> parameter;
    std::size_t digits = end;
    if (digits < rtf_.size() && rtf_[digits] == '-') {
        ++digits;
    }
    if (digits < rtf_.size() && IsDigit(rtf_[digits])) {
        long value = 0;
        while (digits < rtf_.size() && IsDigit(rtf_[digits])) {
            // Each digit step is capped at 1000000000, so the value always fits in an int.
            value = std::min(value * 10 + (rtf_[digits] - '0'), 1'000'000'000L);
            ++digits;
        }
        parameter = static_cast<int>(rtf_[end] == '-' ? -value : value);
        end = digits;
    }
    if (end < rtf_.size() && rtf_[end] == ' ') {
        ++end; // the delimiter belongs to the control word
    }
    pos_ = end;
    Word(word, parameter);
    return ParseResult::eSuccess;
}

ParseResult Reader::ControlSymbol() {
    if (pos_ + 1 >= rtf_.size()) {
        return ParseResult::eBadEscape;
    }
    const char symbol = rtf_[pos_ + 1];
    pos_ += 2;
    switch (symbol) {
    case '\'': {
        // Both hex digits must be present and valid, otherwise the whole parse fails. The
        // resulting byte is taken as code page 1252 and converted to UTF-8.
        if (pos_ + 1 >= rtf_.size()) {
            return ParseResult::eBadEscape;
        }
        const int high = HexValue(rtf_[pos_]);
        const int low = HexValue(rtf_[pos_ + 1]);
        if (high < 0 || low < 0) {
            return ParseResult::eBadEscape;
        }
        pos_ += 2;
        const char byte = static_cast<char>(high * 16 + low);
        Text(platform::Windows1252ToUtf8(std::string_view(&byte, 1)));
        break;
    }
    case '\\':
    case '{':
    case '}':
        // The escaped character itself, just before pos_, is the text.
        Text(std::string_view(&rtf_[pos_ - 1], 1));
        break;
    case '~':
        Character(0x00A0);
        break;
    case '_':
        Character(0x2011);
        break;
    case '*':
        if (!stack_.empty()) {
            // Marks the group that holds the \* itself, so the destination word after it and
            // everything inside that group are hidden.
            State().skipped = true; // an optional destination this reader does not know
        }
        break;
    case '\r':
    case '\n':
        EndParagraph(); // a backslash before a line end is a \par
        break;
    default:
        break; // \- (optional hyphen), \| and others show nothing
    }
    return ParseResult::eSuccess;
}

void Reader::Word(std::string_view word, std::optional<int> parameter) {
    if (word == "bin") {
        SkipBinary(parameter); // in any destination: the data may hold braces and backslashes
        return;
    }
    if (stack_.empty()) {
        return;
    }
    GroupState& state = State();
    // Inside the colour table, every control word is either a colour component or ignored.
    if (state.colorTable) {
        ColorTableWord(word, parameter);
        return;
    }
    for (const std::string_view skipped : kSkippedDestinations) {
        if (word == skipped) {
            state.skipped = true;
            state.colorTable = word == "colortbl";
            return;
        }
    }
    if (state.skipped) {
        return; // a style sheet's or list table's formatting belongs to no text shown
    }
    // A parameter of 0 turns a toggle off, so "\b" and "\b1" set bold and "\b0" clears it.
    const bool on = !parameter.has_value() || *parameter != 0;
    if (word == "b") {
        state.format.bold = on;
    } else if (word == "i") {
        state.format.italic = on;
    } else if (word == "ul") {
        state.format.underline = on;
    } else if (word == "ulnone") {
        state.format.underline = false;
    } else if (word == "plain") {
        state.format = CharacterFormat{};
    } else if (word == "fs" && parameter && *parameter > 0) {
        state.format.halfPoints = *parameter;
    } else if (word == "cf" && parameter) {
        // An index without an entry gives the automatic colour, just like an entry that had no
        // components.
        state.format.color =
            *parameter >= 0 && static_cast<std::size_t>(*parameter) < colors_.size()
                ? colors_[static_cast<std::size_t>(*parameter)]
                : std::nullopt;
    } else if (word == "par") {
        EndParagraph();
    } else if (word == "pard") {
        // \pard resets the paragraph properties but keeps the text already collected in the open
        // paragraph.
        std::vector<Rtf::Run> runs = std::move(paragraph_.runs);
        paragraph_ = Paragraph{};
        paragraph_.runs = std::move(runs);
    } else if (word == "li" && parameter) {
        paragraph_.leftIndent = *parameter;
    } else if (word == "fi" && parameter) {
        paragraph_.firstLineIndent = *parameter;
    } else if (word == "sb" && parameter) {
        paragraph_.spaceBefore = *parameter;
    } else if (word == "sa" && parameter) {
        paragraph_.spaceAfter = *parameter;
    } else if (word == "line") {
        Text("\n");
    } else if (word == "tab") {
        Text("\t");
    } else if (word == "uc" && parameter && *parameter >= 0) {
        state.unicodeSkip = *parameter;
    } else if (word == "u" && parameter) {
        // A value outside Unicode leaves its fallback to be shown instead.
        if (const std::optional<char32_t> code = UnicodeParameter(*parameter)) {
            Character(*code);
            SkipFallback(state.unicodeSkip);
        }
    } else if (word == "emdash") {
        Character(0x2014);
    } else if (word == "endash") {
        Character(0x2013);
    } else if (word == "bullet") {
        Character(0x2022);
    } else if (word == "lquote") {
        Character(0x2018);
    } else if (word == "rquote") {
        Character(0x2019);
    } else if (word == "ldblquote") {
        Character(0x201C);
    } else if (word == "rdblquote") {
        Character(0x201D);
    }
}

void Reader::ColorTableWord(std::string_view word, std::optional<int> parameter) {
    const std::uint32_t component =
        static_cast<std::uint32_t>(std::clamp(parameter.value_or(0), 0, 255));
    if (word == "red") {
        colorEntry_.red = component;
    } else if (word == "green") {
        colorEntry_.green = component;
    } else if (word == "blue") {
        colorEntry_.blue = component;
    } else {
        return; // tints, shades and theme colours change nothing here
    }
    colorEntry_.given = true;
}

void Reader::FileCharacter(char c) {
    if (!stack_.empty() && State().colorTable) {
        if (c == ';') {
            // Each ';' closes an entry. ";\red255\green0\blue0;" gives an automatic entry 0 and
            // 0xFF0000 as entry 1, which \cf0 and \cf1 then select.
            colors_.push_back(colorEntry_.Value());
            colorEntry_ = ColorEntry{};
        }
        return;
    }
    // Bytes from 0x80 up are code page 1252 characters converted to UTF-8, and lower bytes are
    // kept as ASCII.
    if (static_cast<unsigned char>(c) >= 0x80) {
        Text(platform::Windows1252ToUtf8(std::string_view(&c, 1)));
        return;
    }
    Text(std::string_view(&c, 1));
}

void Reader::SkipBinary(std::optional<int> count) {
    // A missing, zero or negative count skips nothing.
    const std::size_t bytes = count && *count > 0 ? static_cast<std::size_t>(*count) : 0;
    // Data that runs past the end leaves the document's group open: it fails as unbalanced.
    pos_ += std::min(bytes, rtf_.size() - pos_);
}

void Reader::SkipFallback(int count) {
    for (int i = 0; i < count && pos_ < rtf_.size(); ++i) {
        const char c = rtf_[pos_];
        if (c == '{' || c == '}') {
            return; // the fallback never leaves its group
        }
        // A "\'hh" counts as one fallback character and needs all four of its bytes present.
        if (c == '\\' && pos_ + 3 < rtf_.size() && rtf_[pos_ + 1] == '\'') {
            pos_ += 4;
        } else if (c == '\\') {
            return; // a control word ends the fallback
        } else {
            ++pos_;
        }
    }
}

void Reader::Character(char32_t code) {
    // NUL, surrogate code points and values beyond U+10FFFF become U+FFFD.
    if (code == 0 || (code >= 0xD800 && code < 0xE000) || code > kLastCodePoint) {
        code = kReplacementCharacter;
    }
    std::string utf8;
    platform::AppendUtf8(code, &utf8);
    Text(utf8);
}

void Reader::Text(std::string_view utf8) {
    if (stack_.empty() || State().skipped) {
        return;
    }
    const CharacterFormat& format = State().format;
    // Text in the same format extends the last run, and a change of format starts a new one, so
    // adjacent runs never share a format.
    if (paragraph_.runs.empty() || !(paragraph_.runs.back().format == format)) {
        paragraph_.runs.push_back(Rtf::Run{std::string(), format});
    }
    paragraph_.runs.back().text += utf8;
}

void Reader::EndParagraph() {
    // A paragraph break inside a skipped group is ignored.
    if (!stack_.empty() && State().skipped) {
        return;
    }
    // Empty paragraphs are kept. Only the runs are cleared, so indents and spacing carry into the
    // next paragraph until a \pard.
    document_.paragraphs.push_back(paragraph_);
    paragraph_.runs.clear();
}

} // namespace

std::string Paragraph::Text() const {
    std::string text;
    for (const Run& run : runs) {
        text += run.text;
    }
    return text;
}

std::string Document::Text() const {
    std::string text;
    for (const Paragraph& paragraph : paragraphs) {
        // The separator is added only after some text, so leading empty paragraphs add nothing.
        // For example, "", "a", "" gives "a\n".
        if (!text.empty()) {
            text += '\n';
        }
        text += paragraph.Text();
    }
    return text;
}

const char* Name(ParseResult result) {
    switch (result) {
    case ParseResult::eSuccess:
        return "eSuccess";
    case ParseResult::eNotRtf:
        return "eNotRtf";
    case ParseResult::eUnbalancedGroups:
        return "eUnbalancedGroups";
    case ParseResult::eTooDeep:
        return "eTooDeep";
    case ParseResult::eBadEscape:
        return "eBadEscape";
    }
    return "";
}

ParseResult Parse(std::string_view rtf, Document& document) {
    Document result;
    // Reading into a local document leaves the caller's document unchanged when parsing fails.
    const ParseResult outcome = Reader(rtf, result).Read();
    if (outcome == ParseResult::eSuccess) {
        document = std::move(result);
    }
    return outcome;
}

} // namespace Rtf
