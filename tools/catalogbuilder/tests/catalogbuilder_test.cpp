/*
 * Unit tests for the catalog builder: one source that exercises every accepted form, a table of
 * malformed sources checked for their file:line messages, a read-back of the image layout and sort
 * order, and a check of the zlib header. Le32 decodes the builder's little-endian fields.
 */
#include "catalogbuilder/catalogimage.h"
#include "catalogbuilder/catalogsource.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using catalogbuilder::CatalogRecord;
using catalogbuilder::ParseCatalogSource;

// The only build constants the test sources may reference; any other ${NAME} is unknown.
const std::map<std::string, std::string> kConstants = {
    {"QUARN_WEBSITE_URL", "https://www.quarn.example/"},
    {"QUARN_WEBSITE_HOST", "www.quarn.example"},
};

TEST(CatalogSource, ParsesRecordsIntoWindows1252) {
    // Mixes CRLF and LF endings, a comment, a blank line, indented keys, German before and after
    // English, and a record [7] beside [7/42], which counts as 7/1.
    const std::string source = "# comment\r\n"
                               "\r\n"
                               "[16882]\r\n"
                               "de = \"Setup fortsetzen\\nInstalliert wird %[1_X]s]]\"\r\n"
                               "en = \"Continue Setup\\n%[1_X]s]] will be installed\"\r\n"
                               "[7/42]\n"
                               "  en   =   \"Reiter \"Erweitert\" \\\\ 100 € \"  \n"
                               "  de = \"Häkchen: ${QUARN_WEBSITE_URL}\"\n"
                               "[7]\n"
                               "de = \"\"\n"
                               "en = \"$PROD$ ${QUARN_WEBSITE_HOST}\"\n";
    std::vector<CatalogRecord> records;
    std::string error;
    ASSERT_TRUE(ParseCatalogSource(source, "catalog.txt", kConstants, &records, &error)) << error;
    // Three records in source order, since parsing does not sort.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].id, 16882);
    EXPECT_EQ(records[0].variant, 1);
    EXPECT_EQ(records[0].german, "Setup fortsetzen\nInstalliert wird %[1_X]s]]");
    EXPECT_EQ(records[0].english, "Continue Setup\n%[1_X]s]] will be installed");
    EXPECT_EQ(records[1].id, 7);
    EXPECT_EQ(records[1].variant, 42);
    // Inner quotes stay because the text runs to the last quote, the doubled backslash becomes
    // one, the blank inside the closing quote survives trimming, and the euro sign becomes its
    // single Windows-1252 byte.
    EXPECT_EQ(records[1].english, "Reiter \"Erweitert\" \\ 100 \x80 ");
    // The constant is substituted before conversion, and ä likewise becomes one byte.
    EXPECT_EQ(records[1].german, "H\xE4kchen: https://www.quarn.example/");
    EXPECT_EQ(records[2].german, "");
    // "$PROD$" has no brace after the dollar sign, so it passes through unchanged.
    EXPECT_EQ(records[2].english, "$PROD$ www.quarn.example");
}

TEST(CatalogSource, ErrorsNameFileAndLine) {
    // Each case names the line the parser blames: a missing text is blamed on its record's header,
    // a duplicate on the second header; the NUL case gives its std::string an explicit length of
    // 24 so the embedded NUL is kept.
    const struct {
        const char* name;
        std::string source;
        const char* error;
    } cases[] = {
        {"no Windows-1252 form", "[1]\nde = \"a\"\nen = \"Pfeil \xE2\x86\x92\"\n",
         "cat.txt:3: error: character U+2192 has no Windows-1252 form"},
        {"invalid UTF-8", "[1]\nde = \"\xC3\"\nen = \"x\"\n", "cat.txt:2: error: invalid UTF-8"},
        {"overlong UTF-8", "[1]\nde = \"\xC0\xAF\"\nen = \"x\"\n",
         "cat.txt:2: error: invalid UTF-8"},
        {"NUL", std::string("[1]\nde = \"a\0b\"\nen = \"x\"\n", 24),
         "cat.txt:2: error: character U+0000 has no Windows-1252 form"},
        {"unknown escape", "[1]\nde = \"C:\\temp\"\nen = \"x\"\n",
         "cat.txt:2: error: unknown escape"},
        {"unknown constant", "[1]\nde = \"${NOPE}\"\nen = \"x\"\n",
         "cat.txt:2: error: unknown build constant ${NOPE}"},
        {"missing English", "[1]\nde = \"a\"\n[2]\nde = \"b\"\nen = \"b\"\n",
         "cat.txt:1: error: record 1 lacks its English text"},
        {"missing German at the end", "[1]\nen = \"a\"\n",
         "cat.txt:1: error: record 1 lacks its German text"},
        {"second German text", "[1]\nde = \"a\"\nde = \"b\"\n",
         "cat.txt:3: error: second German text in record 1"},
        {"duplicate record", "[1/42]\nde = \"a\"\nen = \"a\"\n\n[1/42]\n",
         "cat.txt:5: error: record 1/42 repeats the one at line 1"},
        {"text outside a record", "de = \"a\"\n", "cat.txt:1: error: text outside a record"},
        {"id too large", "[65536]\n", "cat.txt:1: error: id must be"},
        {"variant too large", "[1/256]\n", "cat.txt:1: error: variant must be"},
        {"unquoted text", "[1]\nde = a\n",
         "cat.txt:2: error: the text must stand in double quotes"},
        {"unknown key", "[1]\nfr = \"a\"\n", "cat.txt:2: error: expected a record header"},
    };
    // SCOPED_TRACE tags failures with the case name; StartsWith lets a case give only the start of
    // the message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CatalogRecord> records;
        std::string error;
        EXPECT_FALSE(ParseCatalogSource(c.source, "cat.txt", kConstants, &records, &error));
        EXPECT_THAT(error, ::testing::StartsWith(c.error));
    }
}

// The top byte is widened to 32 bits before the shift by 24, so values of 0x80 and up do not shift
// into the sign of an int.
std::uint32_t Le32(const std::vector<std::uint8_t>& image, std::size_t at) {
    return image[at] | (image[at + 1] << 8) | (image[at + 2] << 16) |
           (static_cast<std::uint32_t>(image[at + 3]) << 24);
}

// Input out of order, with three variants of id 5, must come out as 5/60, 5/42, 5/1, 300/1.
TEST(CatalogImage, SortsByIdAndVariantDescending) {
    const std::vector<CatalogRecord> records = {
        {300, 1, "c", "C"},
        {5, 1, "a1", "A1"},
        {5, 60, "a60", "A60"},
        {5, 42, "a42", "A42"},
    };
    const std::vector<std::uint8_t> image = catalogbuilder::BuildCatalogImage(records);
    const std::uint32_t indexLength = Le32(image, 0);
    // Four records: 4 + 8 * 4 = 36.
    ASSERT_EQ(indexLength, 4u + 8u * 4u);
    const struct {
        std::uint32_t id;
        std::uint8_t variant;
        const char* german;
        const char* english;
    } expected[] = {
        {5, 60, "a60", "A60"}, {5, 42, "a42", "A42"}, {5, 1, "a1", "A1"}, {300, 1, "c", "C"}};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Le32(image, 4 + 8 * i), expected[i].id);
        // Index offsets count from the end of the index.
        const std::size_t record = indexLength + Le32(image, 8 + 8 * i);
        ASSERT_LT(record, image.size());
        EXPECT_EQ(image[record], expected[i].variant);
        const char* german = reinterpret_cast<const char*>(image.data() + record + 1);
        EXPECT_STREQ(german, expected[i].german);
        // The English text begins right after the German text's NUL.
        EXPECT_STREQ(german + std::strlen(german) + 1, expected[i].english);
    }
    // The records lie back to back up to the end of the image.
    EXPECT_EQ(image.size(), indexLength + 4 * 3 + (3 + 3) + (3 + 3) + (2 + 2) + (1 + 1));
}

// Ten thousand repeated letters must come out smaller than the image.
TEST(CatalogImage, CompressesInZlibFormat) {
    const std::vector<std::uint8_t> image =
        catalogbuilder::BuildCatalogImage({{1, 1, std::string(10000, 'a'), "b"}});
    std::vector<std::uint8_t> compressed;
    std::string error;
    ASSERT_TRUE(catalogbuilder::CompressCatalogImage(image, &compressed, &error)) << error;
    // Two header bytes plus the four-byte Adler-32 trailer are the least a zlib stream holds.
    ASSERT_GE(compressed.size(), 6u);
    EXPECT_LT(compressed.size(), image.size());
    // RFC 1950 header: deflate with a 32K window, check bits making it a multiple of 31.
    EXPECT_EQ(compressed[0] & 0x0F, 8);
    EXPECT_EQ(((compressed[0] << 8) | compressed[1]) % 31, 0);
}

} // namespace
