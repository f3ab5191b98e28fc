/*
 * Tests the signing helpers: attribute values are quoted when they contain spaces or quotes, with
 * inner quotes doubled, or refused; BuildTag embeds them in a tag that ReadAttribute must parse
 * back; and the private key format follows the file extension in either case.
 */
#include "quarnsign/signing.h"

#include <gtest/gtest.h>

#include "qvaux/readattribute.h"

namespace {

TEST(SigningTest, AttributeValuesReadBackThroughTheAttributeReader) {
    struct Case {
        const char* value;
        const char* encoded; // nullptr: refused
    };
    const Case cases[] = {
        {"http://www.quarn.example/setup.exe", "http://www.quarn.example/setup.exe"},
        {"http://x/a b", "\"http://x/a b\""},
        {"a\"b", "\"a\"\"b\""},
        {"\"a", "\"\"\"a\""},
        {"say \"hi\" now", "\"say \"\"hi\"\" now\""},
        {"a \"\" b", "\"a \"\"\"\" b\""},
        {"PLL=5 x", "\"PLL=5 x\""},
        {"a b\"", nullptr},
        {"\"", nullptr},
        {"http://x/<script>", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const auto encoded = quarnsign::EncodeAttributeValue(c.value);
        ASSERT_EQ(encoded.has_value(), c.encoded != nullptr);
        if (!encoded) {
            continue;
        }
        EXPECT_EQ(*encoded, c.encoded);
        // BuildTag receives the raw value, so this round trip checks that it applies the same
        // encoding.
        const std::string tag = quarnsign::BuildTag(1, 2, "00", c.value);
        EXPECT_EQ(ReadAttribute(std::string_view(tag), "NEU=", "-"), c.value) << tag;
        // The "PLL=5 x" case makes sure a quoted value cannot shadow the real PLL attribute.
        EXPECT_EQ(ReadAttribute(std::string_view(tag), "PLL=", "-"), "1") << tag;
    }
    // An empty value leaves out the NEU attribute entirely.
    EXPECT_EQ(quarnsign::BuildTag(7, 8, "AB", ""), "<QVHSGN PLL=7 MDLN=8 SGNTR=AB />");
}

TEST(SigningTest, PrivateKeyFormatFollowsTheExtension) {
    EXPECT_EQ(quarnsign::PrivateKeyFormatForPath("k.pem"), quarnsign::KeyFileFormat::ePem);
    EXPECT_EQ(quarnsign::PrivateKeyFormatForPath("K.DER"), quarnsign::KeyFileFormat::eDer);
    EXPECT_EQ(quarnsign::PrivateKeyFormatForPath("k.key"), std::nullopt);
    // A bare "pem" has no dot, so it is not an extension.
    EXPECT_EQ(quarnsign::PrivateKeyFormatForPath("pem"), std::nullopt);
}

} // namespace
