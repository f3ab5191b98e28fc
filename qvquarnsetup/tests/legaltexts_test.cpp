/*
 * Tests how the legal texts are found, loaded and chosen. The language letter and format map to
 * resource ids, the shipped resources are checked for encoding and markup, and damaged gzip data
 * must expand to an empty string. Choose is driven by loaders that record the ids they are asked
 * for, which shows the order of tries and the fall-back from formatted to plain text. The last
 * test checks that OnNext allows going on only with consent.
 */
#include "qvquarnsetup/legaltexts.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvaux/qvlogger.h"
#include "runtime/messagecatalog.h"
#include "testsupport/logcapture.h"

namespace {

using LegalTexts::Format;

TEST(LegalTextsTest, ResourceByLanguageAndFormat) {
    // The ids pair up as German plain 146, German formatted 147, English plain 148 and English
    // formatted 149, so even ids are plain and odd ids formatted; the tests and loaders below rely
    // on that parity.
    EXPECT_EQ(LegalTexts::ChooseResource('D', Format::ePlain), 146);
    EXPECT_EQ(LegalTexts::ChooseResource('D', Format::eRich), 147);
    EXPECT_EQ(LegalTexts::ChooseResource('E', Format::ePlain), 148);
    EXPECT_EQ(LegalTexts::ChooseResource('E', Format::eRich), 149);
    EXPECT_EQ(LegalTexts::ChooseResource('\0', Format::eRich), 147); // no runtime: German
}

TEST(LegalTextsTest, ShippedResources) {
    EXPECT_EQ(LegalTexts::AgreementVersion(), "2");
    for (int id = 146; id <= 149; ++id) {
        SCOPED_TRACE(id);
        const std::string text = LegalTexts::LoadBinaryTextResource(id);
        // Every shipped text has more than 3000 bytes, which a short or empty resource would fail.
        ASSERT_GT(text.size(), 3000u);
        if (id % 2 == 0) {
            // Plain text: Windows-1252 with CR LF line ends ("ß" is 0xDF).
            EXPECT_NE(text.find("\r\n"), std::string::npos);
            // With CR LF endings even a blank line is "\r\n\r\n", so "\n\n" would appear only with
            // bare LF line ends.
            EXPECT_EQ(text.find("\n\n"), std::string::npos);
            // The literal is split because "\xDFe" would be read as one hex escape, taking in the
            // "e".
            EXPECT_NE(text.find("Hafenstra\xDF"
                                "e"),
                      std::string::npos);
        } else {
            EXPECT_EQ(text.rfind("{\\rtf1\\ansi\\ansicpg1252", 0), 0u);
        }
    }
    // Id 150, one past the shipped ids, loads as an empty string.
    EXPECT_EQ(LegalTexts::LoadBinaryTextResource(150), "");
}

TEST(LegalTextsTest, DamagedDataExpandsToNothing) {
    // "abc" gzipped: header, deflate block, CRC-32 and length.
    const std::vector<std::uint8_t> valid = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00,
                                             0x02, 0xff, 0x4b, 0x4c, 0x4a, 0x06, 0x00, 0xc2,
                                             0x41, 0x24, 0x35, 0x03, 0x00, 0x00, 0x00};
    EXPECT_EQ(LegalTexts::Expand(valid), "abc");
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
    };
    // Drops the last six bytes, so the data ends inside the gzip trailer.
    std::vector<std::uint8_t> truncated(valid.begin(), valid.end() - 6);
    std::vector<std::uint8_t> badChecksum = valid;
    badChecksum[16] ^= 0x01;
    std::vector<std::uint8_t> badHeader = valid;
    badHeader[0] = 0x1e;
    const Case cases[] = {
        {"truncated", truncated}, {"checksum", badChecksum}, {"header", badHeader}, {"empty", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each kind of damage gives the empty string rather than partial output.
        EXPECT_EQ(LegalTexts::Expand(c.data), "");
    }
}

// Resource loaders for the choice: the ids asked for, and what each gives.
std::vector<int> asked;

// Records the id and returns the real shipped text.
std::string Shipped(int id) {
    asked.push_back(id);
    return LegalTexts::LoadBinaryTextResource(id);
}
// Formatted ids give markup whose group is never closed, and plain ids give the shipped text.
std::string UnreadableRich(int id) {
    asked.push_back(id);
    return id % 2 == 1 ? std::string("{\\rtf1 {\\b unbalanced")
                       : LegalTexts::LoadBinaryTextResource(id);
}
// Formatted ids give an empty text, and plain ids give the shipped text.
std::string MissingRich(int id) {
    asked.push_back(id);
    return id % 2 == 1 ? std::string() : LegalTexts::LoadBinaryTextResource(id);
}
// Plain ids give an empty text, and formatted ids give the shipped text.
std::string MissingPlain(int id) {
    asked.push_back(id);
    return id % 2 == 0 ? std::string() : LegalTexts::LoadBinaryTextResource(id);
}

// Choose asks for the formatted id of the language unless noRtf is set, and asks for plain instead
// when it is. Markup that cannot be parsed logs eUnbalancedGroups and then asks for the plain id
// of the same language (149 then 148). An empty text ends the choice with nullopt and no second
// request.
TEST(LegalTextsTest, ChoiceByLanguageNoRtfAndWhatCanBeRead) {
    struct Case {
        const char* name;
        char language;
        bool noRtf;
        LegalTexts::Loader loader;
        std::vector<int> asked;
        std::optional<Format> shown; // nothing: the question ends without an answer
        bool warned;
    };
    const Case cases[] = {
        {"German formatted", 'D', false, &Shipped, {147}, Format::eRich, false},
        {"English formatted", 'E', false, &Shipped, {149}, Format::eRich, false},
        {"German plain with /NORTF", 'D', true, &Shipped, {146}, Format::ePlain, false},
        {"English plain with /NORTF", 'E', true, &Shipped, {148}, Format::ePlain, false},
        {"unreadable markup: plain of the same language",
         'E',
         false,
         &UnreadableRich,
         {149, 148},
         Format::ePlain,
         true},
        {"missing formatted text ends the question",
         'D',
         false,
         &MissingRich,
         {147},
         std::nullopt,
         false},
        {"missing plain text ends the question",
         'D',
         true,
         &MissingPlain,
         {146},
         std::nullopt,
         false},
    };
    QvLogResetForTesting();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // asked is global and shared by all loaders, so it is cleared before each case.
        asked.clear();
        testsupport::LogCapture log;
        const std::optional<LegalTexts::Choice> choice =
            LegalTexts::Choose(c.language, c.noRtf, c.loader);
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(log.Contains("The formatted legal text cannot be read: eUnbalancedGroups"),
                  c.warned);
        ASSERT_EQ(choice.has_value(), c.shown.has_value());
        if (!choice) {
            continue;
        }
        EXPECT_EQ(choice->format, *c.shown);
        // A formatted choice carries parsed paragraphs and its RTF source with an empty plain
        // text; a plain choice has converted line ends and no paragraphs.
        if (choice->format == Format::eRich) {
            EXPECT_FALSE(choice->rich.paragraphs.empty());
            EXPECT_EQ(choice->rtfSource.rfind("{\\rtf1", 0), 0u);
            EXPECT_TRUE(choice->plain.empty());
        } else {
            // In the platform's encoding, one "\n" per line.
            EXPECT_EQ(choice->plain.find('\r'), std::string::npos);
            EXPECT_NE(choice->plain.find('\n'), std::string::npos);
            EXPECT_TRUE(choice->rich.paragraphs.empty());
            if (c.language == 'D') {
                // This literal is in this source file's encoding, not the Windows-1252 byte of the
                // resource, so the text was converted.
                EXPECT_NE(choice->plain.find("Hafenstraße"), std::string::npos);
            }
        }
    }
    QvLogResetForTesting();
}

// Setting the language to 'E' makes the refusal text English; the previous language is restored at
// the end so that later tests see it unchanged.
TEST(LegalTextsTest, GoingOnNeedsTheConsent) {
    const char previous = GetMessageCatalog().GetLanguage();
    GetMessageCatalog().SetLanguage('E');
    const LegalTexts::NextOutcome agreed = LegalTexts::OnNext(true);
    EXPECT_TRUE(agreed.agreed);
    EXPECT_EQ(agreed.message, "");
    const LegalTexts::NextOutcome refused = LegalTexts::OnNext(false);
    EXPECT_FALSE(refused.agreed);
    EXPECT_EQ(refused.message, "Please set the checkmark to continue.");
    GetMessageCatalog().SetLanguage(previous);
}

} // namespace
