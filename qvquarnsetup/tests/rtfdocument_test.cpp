/*
 * Tests Rtf::Parse, which turns RTF text into a Document of paragraphs with indents and spacing,
 * each paragraph made of runs of text that share one character format. The cases cover text
 * extraction and escapes, formatting state across groups, colour tables, skipped destinations and
 * binary data. They also cover malformed input that must fail without touching the output, and the
 * shipped legal texts. ParseOrFail wraps a parse that is expected to succeed, so each case only
 * compares results.
 */
#include "qvquarnsetup/rtfdocument.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/utf8.h"
#include "qvquarnsetup/legaltexts.h"

namespace {

// A failed parse is reported with its input, but the document is still returned so the case's own
// comparison runs too.
Rtf::Document ParseOrFail(const std::string& rtf) {
    Rtf::Document document;
    EXPECT_EQ(Rtf::Parse(rtf, document), Rtf::ParseResult::eSuccess) << rtf;
    return document;
}

TEST(RtfDocumentTest, TextAndEscapes) {
    struct Case {
        const char* name;
        const char* rtf;
        const char* text;
    };
    const Case cases[] = {
        {"empty document", "{\\rtf1}", ""},
        {"paragraphs", "{\\rtf1 one\\par two\\par}", "one\ntwo"},
        {"last paragraph without \\par", "{\\rtf1 one\\par two}", "one\ntwo"},
        {"code page 1252 escapes", "{\\rtf1\\ansi\\ansicpg1252 Stra\\'dfe \\'80 \\'e4}",
         "Straße € ä"},
        {"unicode with fallback", "{\\rtf1 a\\u8364?b}", "a€b"},
        {"negative unicode", "{\\rtf1 \\u-3913?}", "\xEF\x82\xB7"},
        {"unicode fallback as escape", "{\\rtf1 \\u8364\\'80x}", "€x"},
        {"uc0 has no fallback", "{\\rtf1\\uc0 \\u8364?}", "€?"},
        {"uc2", "{\\rtf1\\uc2 \\u8364??x}", "€x"},
        {"literal braces and backslash", "{\\rtf1 \\{a\\}\\\\}", "{a}\\"},
        {"line and tab", "{\\rtf1 a\\line b\\tab c}", "a\nb\tc"},
        {"file line ends are ignored", "{\\rtf1 a\r\nb}", "ab"},
        {"skipped destinations",
         "{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0;}{\\stylesheet{x}}{\\info{\\title T}}"
         "{\\*\\unknown hidden}shown}",
         "shown"},
        {"text after the document is ignored", "{\\rtf1 a}garbage{", "a"},
        {"named characters", "{\\rtf1 \\bullet\\emdash\\ldblquote}", "•—“"},
        {"raw bytes are code page 1252",
         "{\\rtf1 Stra\xDF"
         "e \x80 \x93x\x94}",
         "Straße € “x”"},
        {"unicode up to U+10FFFF", "{\\rtf1 \\u128512?}", "\xF0\x9F\x98\x80"},
        {"unicode beyond: the fallback", "{\\rtf1 a\\u99999999?b}", "a?b"},
        {"negative beyond 16 bits: the fallback", "{\\rtf1 a\\u-70000\\'80b}", "a€b"},
        {"huge unicode: the fallback", "{\\rtf1 \\u99999999999 x}", "x"},
        {"binary data is skipped", "{\\rtf1 a{\\*\\blob\\bin4 }{\\}}b}", "ab"},
        {"binary data in a shown group", "{\\rtf1 a\\bin3 {}xb}", "ab"},
        {"empty binary data", "{\\rtf1 a\\bin b}", "ab"},
    };
    // \binN skips N raw bytes even when they are braces or backslashes: in {\*\blob\bin4 }{\}}b
    // the four bytes }{\} are dropped and the next brace closes the group. \bin with no number
    // skips nothing, and text after the document's closing brace is ignored.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseOrFail(c.rtf).Text(), c.text);
    }
}

TEST(RtfDocumentTest, FormattingRunsAndParagraphs) {
    const Rtf::Document document = ParseOrFail(
        "{\\rtf1\\pard\\li360\\fi-240\\sb120\\sa60 plain {\\b bold \\i both}\\b0 {\\ul u\\ulnone n}"
        "\\fs28 big\\par\\pard next\\par}");
    ASSERT_EQ(document.paragraphs.size(), 2u);
    const Rtf::Paragraph& first = document.paragraphs[0];
    EXPECT_EQ(first.leftIndent, 360);
    EXPECT_EQ(first.firstLineIndent, -240);
    EXPECT_EQ(first.spaceBefore, 120);
    EXPECT_EQ(first.spaceAfter, 60);
    ASSERT_EQ(first.runs.size(), 6u);
    EXPECT_EQ(first.runs[0].text, "plain ");
    EXPECT_FALSE(first.runs[0].format.bold);
    EXPECT_EQ(first.runs[1].text, "bold ");
    EXPECT_TRUE(first.runs[1].format.bold);
    EXPECT_TRUE(first.runs[2].format.bold && first.runs[2].format.italic);
    EXPECT_TRUE(first.runs[3].format.underline);
    EXPECT_FALSE(first.runs[4].format.underline);
    EXPECT_EQ(first.runs[5].format.halfPoints, 28);
    // \pard resets the paragraph, not the character format.
    EXPECT_EQ(document.paragraphs[1].leftIndent, 0);
    EXPECT_EQ(document.paragraphs[1].runs[0].format.halfPoints, 28);
}

// Every byte of a document gives valid UTF-8, whatever its escapes say.
TEST(RtfDocumentTest, TextIsAlwaysValidUtf8) {
    const char* const documents[] = {
        "{\\rtf1 \\u1114112?\\u2147483647?\\u-2147483648?\\u-32768?\\u65535?}",
        "{\\rtf1 \\u55296?\\u-10240?\\u0?}",
        "{\\rtf1 \x81\x8D\x8F\x90\x9D\xFF\xC3\xA4}",
    };
    for (const char* rtf : documents) {
        SCOPED_TRACE(rtf);
        const std::string text = ParseOrFail(rtf).Text();
        // DecodeUtf8 returning 0 marks invalid input, so walking the text sequence by sequence
        // finds the first bad byte.
        for (std::size_t at = 0; at < text.size();) {
            char32_t codePoint = 0;
            const std::size_t length = platform::DecodeUtf8(text, at, &codePoint);
            ASSERT_NE(length, 0u) << "invalid UTF-8 at " << at;
            at += length;
        }
    }
}

TEST(RtfDocumentTest, SkippedDestinationsLeaveTheBodyAlone) {
    // The stylesheet's paragraph and character controls, including its \pard\par, and the \li500
    // inside the \* list table, must not reach the body. The body keeps the defaults: zero indents
    // and spacing, not bold, and 24 half points.
    const Rtf::Document document =
        ParseOrFail("{\\rtf1{\\stylesheet{\\s1\\li720\\fi-360\\sb240\\sa120\\b\\fs40 Heading;}"
                    "{\\s2\\pard\\par x;}}{\\*\\listtable\\li500}body\\par}");
    ASSERT_EQ(document.paragraphs.size(), 1u);
    const Rtf::Paragraph& body = document.paragraphs[0];
    EXPECT_EQ(body.Text(), "body");
    EXPECT_EQ(body.leftIndent, 0);
    EXPECT_EQ(body.firstLineIndent, 0);
    EXPECT_EQ(body.spaceBefore, 0);
    EXPECT_EQ(body.spaceAfter, 0);
    EXPECT_FALSE(body.runs[0].format.bold);
    EXPECT_EQ(body.runs[0].format.halfPoints, 24);
}

TEST(RtfDocumentTest, TextColoursComeFromTheColourTable) {
    // Entry 0 of the table is empty, so \cf0 means automatic colour. Entry 2 is red 0, green 51
    // (0x33), blue 102 (0x66), giving 0x003366, and entry 3 sets only red, giving 0xFF0000. \cf9
    // names no entry, and \plain resets the colour.
    const Rtf::Document document = ParseOrFail(
        "{\\rtf1{\\colortbl ;\\red0\\green0\\blue0;\\red0\\green51\\blue102;\\red255;}"
        "\\cf2 title\\cf1 black\\cf0 auto\\cf3 red\\cf9 unknown {\\cf2 blue}\\plain plain}");
    ASSERT_EQ(document.paragraphs.size(), 1u);
    const std::vector<Rtf::Run>& runs = document.paragraphs[0].runs;
    struct Expected {
        const char* text;
        std::optional<std::uint32_t> color;
    } const expected[] = {
        {"title", 0x003366},        {"black", 0x000000}, {"auto", std::nullopt},  {"red", 0xFF0000},
        {"unknown ", std::nullopt}, {"blue", 0x003366},  {"plain", std::nullopt},
    };
    ASSERT_EQ(runs.size(), std::size(expected));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(runs[i].text, expected[i].text);
        EXPECT_EQ(runs[i].format.color, expected[i].color);
    }
}

TEST(RtfDocumentTest, MalformedInputFailsCleanly) {
    struct Case {
        const char* name;
        std::string rtf;
        Rtf::ParseResult result;
    };
    // The huge \fs parameter does not stop the parse; the failure is the unclosed document. 100000
    // open braces fail as too deep, not as unbalanced. \bin99 with only one byte left and \bin2
    // taking }} both swallow closing braces, leaving groups open.
    const Case cases[] = {
        {"plain text", "hello", Rtf::ParseResult::eNotRtf},
        {"empty", "", Rtf::ParseResult::eNotRtf},
        {"group left open", "{\\rtf1 {\\b x}", Rtf::ParseResult::eUnbalancedGroups},
        {"document never closed", "{\\rtf1 x", Rtf::ParseResult::eUnbalancedGroups},
        {"truncated hex escape", "{\\rtf1 \\'e", Rtf::ParseResult::eBadEscape},
        {"hex escape with a non-digit", "{\\rtf1 \\'ez}", Rtf::ParseResult::eBadEscape},
        {"backslash at the end", "{\\rtf1 x\\", Rtf::ParseResult::eBadEscape},
        {"deep nesting", "{\\rtf1 " + std::string(100000, '{'), Rtf::ParseResult::eTooDeep},
        {"huge parameter", "{\\rtf1\\fs99999999999999999999 x",
         Rtf::ParseResult::eUnbalancedGroups},
        // The group's end lies inside the binary data.
        {"binary data past the end", "{\\rtf1 x\\bin99 }", Rtf::ParseResult::eUnbalancedGroups},
        {"binary data holds the end", "{\\rtf1 x{\\bin2 }}}", Rtf::ParseResult::eUnbalancedGroups},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rtf::Document document;
        // A paragraph placed beforehand must still be the only one after a failure, so Parse fills
        // the output only on success.
        document.paragraphs.emplace_back();
        EXPECT_EQ(Rtf::Parse(c.rtf, document), c.result);
        EXPECT_EQ(document.paragraphs.size(), 1u); // untouched on failure
    }
}

TEST(RtfDocumentTest, ShippedDocumentsReadCompletely) {
    struct Case {
        int id;
        const char* title;
        const char* word; // a character outside ASCII, from a \'hh escape
    };
    const Case cases[] = {
        {LegalTexts::kGermanRichResource, "Datenschutzerklärung", "Hafenstraße"},
        {LegalTexts::kEnglishRichResource, "Privacy Policy", "Hafenstraße"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // The word comes from a \'hh escape, so finding it shows code page escapes decode in the
        // real files, and a leftover backslash would mean markup leaked into the text.
        const std::string rtf = LegalTexts::LoadBinaryTextResource(c.id);
        ASSERT_FALSE(rtf.empty());
        const Rtf::Document document = ParseOrFail(rtf);
        ASSERT_GT(document.paragraphs.size(), 20u);
        const Rtf::Paragraph& title = document.paragraphs[0];
        EXPECT_EQ(title.Text(), c.title);
        EXPECT_TRUE(title.runs[0].format.bold);
        EXPECT_EQ(title.runs[0].format.color, 0x003366u); // the titles are dark blue
        EXPECT_NE(document.Text().find(c.word), std::string::npos);
        EXPECT_EQ(document.Text().find('\\'), std::string::npos); // no markup left over
    }
}

} // namespace
