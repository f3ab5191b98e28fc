// A small reader of the RTF our legal documents are written in: groups, character formatting
// (\b \i \ul \fs, \cf with the \colortbl), paragraphs (\par \pard \li \fi \sb \sa), \line and
// \tab, text in code page 1252 (raw bytes and \'hh), \u with its fallback, \bin data, and the
// destinations a viewer skips (\fonttbl, \stylesheet, \info, \* ...). It turns the markup into
// paragraphs of formatted runs in UTF-8, which a view then shows read-only. Anything it cannot read
// fails the whole document, so the caller can show the plain text instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Rtf {

struct CharacterFormat {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int halfPoints = 24; // \fs: font size in half points
    // \cf: 0xRRGGBB from the colour table; none for the table's automatic colour, an index
    // outside the table, or no \cf at all (the view's own text colour).
    std::optional<std::uint32_t> color;

    bool operator==(const CharacterFormat&) const = default;
};

struct Run {
    std::string text; // UTF-8; "\n" is a line break inside the paragraph, "\t" a tab
    CharacterFormat format;
};

struct Paragraph {
    std::vector<Run> runs;
    int leftIndent = 0;      // \li, twips
    int firstLineIndent = 0; // \fi, twips (negative: hanging)
    int spaceBefore = 0;     // \sb, twips
    int spaceAfter = 0;      // \sa, twips

    std::string Text() const;
};

struct Document {
    std::vector<Paragraph> paragraphs;

    // All paragraphs' text joined with "\n".
    std::string Text() const;
};

enum class ParseResult {
    eSuccess,
    eNotRtf,           // does not start with "{\rtf"
    eUnbalancedGroups, // a "}" without its "{", or a group left open at the end
    eTooDeep,          // groups nested deeper than kMaximumDepth
    eBadEscape,        // \'h without two hexadecimal digits, a control word at the very end
};
const char* Name(ParseResult result);

inline constexpr int kMaximumDepth = 100;

// Reads the whole RTF text; `document` holds the result only on eSuccess.
ParseResult Parse(std::string_view rtf, Document& document);

} // namespace Rtf
