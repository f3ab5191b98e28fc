#include "qvquarnsetup/legaltexts.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using LegalTexts::Format;

TEST(LegalTextsTest, ResourceByLanguageAndFormat) {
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
        ASSERT_GT(text.size(), 3000u);
        if (id % 2 == 0) {
            // Plain text: Windows-1252 with CR LF line ends ("ß" is 0xDF).
            EXPECT_NE(text.find("\r\n"), std::string::npos);
            EXPECT_EQ(text.find("\n\n"), std::string::npos);
            EXPECT_NE(text.find("Hafenstra\xDF"
                                "e"),
                      std::string::npos);
        } else {
            EXPECT_EQ(text.rfind("{\\rtf1\\ansi\\ansicpg1252", 0), 0u);
        }
    }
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
    std::vector<std::uint8_t> truncated(valid.begin(), valid.end() - 6);
    std::vector<std::uint8_t> badChecksum = valid;
    badChecksum[16] ^= 0x01;
    std::vector<std::uint8_t> badHeader = valid;
    badHeader[0] = 0x1e;
    const Case cases[] = {
        {"truncated", truncated}, {"checksum", badChecksum}, {"header", badHeader}, {"empty", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LegalTexts::Expand(c.data), "");
    }
}

} // namespace
