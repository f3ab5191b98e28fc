#include "qvquarnsetup/rtfdocument.h"

#include <string>

#include <gtest/gtest.h>

#include "qvquarnsetup/legaltexts.h"

namespace {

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
    };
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

TEST(RtfDocumentTest, MalformedInputFailsCleanly) {
    struct Case {
        const char* name;
        std::string rtf;
        Rtf::ParseResult result;
    };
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rtf::Document document;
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
        const std::string rtf = LegalTexts::LoadBinaryTextResource(c.id);
        ASSERT_FALSE(rtf.empty());
        const Rtf::Document document = ParseOrFail(rtf);
        ASSERT_GT(document.paragraphs.size(), 20u);
        const Rtf::Paragraph& title = document.paragraphs[0];
        EXPECT_EQ(title.Text(), c.title);
        EXPECT_TRUE(title.runs[0].format.bold);
        EXPECT_NE(document.Text().find(c.word), std::string::npos);
        EXPECT_EQ(document.Text().find('\\'), std::string::npos); // no markup left over
    }
}

} // namespace
