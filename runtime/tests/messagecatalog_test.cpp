/*
 * Tests the process-wide message catalog returned by GetMessageCatalog: building catalog images,
 * compressing them, loading them, and checking lookups, language selection, Windows-1252 to UTF-8
 * conversion and placeholder formatting. The helpers at the top turn UTF-8 test texts into
 * CatalogRecords, build either well-formed images through catalogbuilder or raw images byte by
 * byte, and compress them before Load. Because the catalog is shared state, the fixture resets it
 * around each test, and loops that load several images reset it once per case. After a failed
 * Load, a later lookup is expected to load the catalog embedded in the program. Later sections
 * call FormatPlaceholders directly with fixed and random inputs, run first use from eight threads
 * at once, and check the texts of the shipped catalog.
 */
#include "runtime/messagecatalog.h"

#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalogbuilder/catalogimage.h"
#include "catalogbuilder/catalogsource.h"

namespace {

using catalogbuilder::CatalogRecord;

// Test texts are written in UTF-8 and stored in Windows-1252, as the build tool does.
std::string Cp1252(std::string_view utf8) {
    std::string out;
    std::size_t bad = 0;
    // The count of unconvertible characters is not checked; a failed conversion marks the test
    // failed, and out is still returned as it stands.
    EXPECT_TRUE(catalogbuilder::Utf8ToWindows1252(utf8, &out, &bad)) << utf8;
    return out;
}

// Both texts pass through Cp1252, so test records carry the same encoding that Lookup has to
// convert back to UTF-8.
CatalogRecord Record(std::uint16_t id, std::uint8_t variant, std::string_view german,
                     std::string_view english) {
    return CatalogRecord{id, variant, Cp1252(german), Cp1252(english)};
}

// On failure the test is marked failed and the vector is returned as it stands, so callers still
// go on to Load it.
std::vector<std::uint8_t> Compress(const std::vector<std::uint8_t>& image) {
    std::vector<std::uint8_t> compressed;
    std::string error;
    EXPECT_TRUE(catalogbuilder::CompressCatalogImage(image, &compressed, &error)) << error;
    return compressed;
}

// BuildCatalogImage applies the shipped ordering of entries, unlike BuildCatalogImageInOrder used
// further down.
std::vector<std::uint8_t> CompressedCatalog(std::vector<CatalogRecord> records) {
    return Compress(catalogbuilder::BuildCatalogImage(std::move(records)));
}

// A raw inflated image: the index length, the words that follow it (entries as id word and
// offset) and the text area, as given.
std::vector<std::uint8_t> RawImage(std::uint32_t indexLength,
                                   const std::vector<std::uint32_t>& words,
                                   std::string_view textArea) {
    std::vector<std::uint8_t> image;
    auto put = [&image](std::uint32_t v) {
        // Each value is written low byte first, so 12 becomes the bytes 0C 00 00 00.
        for (int shift = 0; shift < 32; shift += 8) {
            image.push_back(static_cast<std::uint8_t>(v >> shift));
        }
    };
    // In these tests the index length counts its own four bytes plus eight per entry: 12 is one
    // entry and 20 is two.
    put(indexLength);
    for (std::uint32_t v : words) {
        put(v);
    }
    // Entry offsets count from the start of this text area, so offset 0 is the first record after
    // the index.
    image.insert(image.end(), textArea.begin(), textArea.end());
    return image;
}

// Layout: one variant byte, then the German and the English text, each closed by a NUL. For
// example, RecordBytes(1, "a", "b") gives the five bytes 01 'a' 00 'b' 00.
std::string RecordBytes(std::uint8_t variant, std::string_view german, std::string_view english) {
    std::string r(1, static_cast<char>(variant));
    r += german;
    r.push_back('\0');
    r += english;
    r.push_back('\0');
    return r;
}

// The language is set on the shared catalog before every lookup and stays set for the calls that
// follow.
std::string Lookup(std::uint16_t id, char language) {
    GetMessageCatalog().SetLanguage(language);
    return GetMessageCatalog().Lookup(id);
}

// The catalog is process-wide: every test starts from and leaves it unloaded, in German.
class MessageCatalogTest : public ::testing::Test {
protected:
    void SetUp() override { GetMessageCatalog().ResetForTesting(); }
    void TearDown() override { GetMessageCatalog().ResetForTesting(); }

    // An ASSERT failing in this void helper returns only from the helper, and the calling test
    // keeps running.
    static void LoadRecords(std::vector<CatalogRecord> records) {
        GetMessageCatalog().Load(CompressedCatalog(std::move(records)));
        ASSERT_TRUE(GetMessageCatalog().IsLoaded());
    }
};

// Covers reordered placeholders, %% escapes, the $PROD$ marker (also inside a placeholder name), a
// bare %ld without placeholder syntax, non-ASCII Windows-1252 characters and an empty text (id
// 103).
std::vector<CatalogRecord> SampleRecords() {
    return {
        Record(6314, 1,
               "Für $PROD$-Version %[1_versionsnummer]s]] stehen im Augenblick %[2_anzahl]ld]] "
               "Patchlevel zur Verfügung.",
               "At the moment %[2_anzahl]ld]] patch levels are available for $PROD$ version "
               "%[1_versionsnummer]s]]."),
        Record(16898, 1, "Heruntergeladen: %[1_X]ld]]%%, noch %[2_X]ld]] MB verbleibend",
               "Downloaded: %[1_X]ld]]%%, %[2_X]ld]] MB remaining"),
        Record(17027, 1, "Willkommen zum $PROD$-Setup", "Welcome to the $PROD$ Setup"),
        Record(4781, 1, "Die HTTP-Anfrage an den Server ist fehlgeschlagen (Fehler %ld).",
               "The HTTP request failed (error %ld)."),
        Record(100, 1, "100 %% sicher", "100 %% safe"),
        Record(101, 1, "€ „ä“ – ½", "Ÿ ‰ ™"),
        Record(102, 1, "$PROD$ %[1_$PROD$]s]]", "%[1_$PROD$]s]] $PROD$"),
        Record(103, 1, "", ""),
    };
}

// ---- Image format -------------------------------------------------------------------------------

TEST_F(MessageCatalogTest, VariantRulesPickTheFirstAcceptedEntry) {
    struct Case {
        const char* name;
        std::vector<CatalogRecord> records;
        bool keepOrder; // image in the given order instead of the shipped ordering
        std::string german;
        std::string english;
    };
    // Taken together, the cases expect the shipped ordering to put the preferred variant of an id
    // first, and Lookup to return the first entry whose variant it accepts. Variant 42 beats 1, 55
    // beats 1 and 60, and 60 is never accepted. With the given order kept, variant 1 is met before
    // 50 and wins.
    const Case cases[] = {
        {"42 and 1 give 42",
         {Record(7, 1, "eins", "one"), Record(7, 42, "zweiundvierzig", "forty-two")},
         false,
         "zweiundvierzig",
         "forty-two"},
        {"60, 55 and 1 give 55",
         {Record(7, 1, "eins", "one"), Record(7, 55, "55", "55e"), Record(7, 60, "60", "60e")},
         false,
         "55",
         "55e"},
        {"60 alone is never returned", {Record(7, 60, "60", "60e")}, false, "", ""},
        {"the first accepted entry wins, even out of order",
         {Record(7, 1, "eins", "one"), Record(7, 50, "fünfzig", "fifty")},
         true,
         "eins",
         "one"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs an unloaded catalog, because Load ignores calls once a catalog is
        // loaded.
        GetMessageCatalog().ResetForTesting();
        std::vector<CatalogRecord> records = c.records;
        records.push_back(Record(8, 1, "acht", "eight")); // keeps the catalog loadable
        const auto image = c.keepOrder ? catalogbuilder::BuildCatalogImageInOrder(records)
                                       : catalogbuilder::BuildCatalogImage(records);
        GetMessageCatalog().Load(Compress(image));
        ASSERT_TRUE(GetMessageCatalog().IsLoaded());
        EXPECT_EQ(Lookup(7, 'D'), c.german);
        EXPECT_EQ(Lookup(7, 'E'), c.english);
    }
}

// The id word 0xABCD0007 still finds id 7, so only its low 16 bits are taken as the id. Index
// length 12 holds exactly this one entry.
TEST_F(MessageCatalogTest, IdWordHighBitsAreIgnored) {
    GetMessageCatalog().Load(
        Compress(RawImage(12, {0xABCD0007u, 0}, RecordBytes(1, "hoch", "high"))));
    ASSERT_TRUE(GetMessageCatalog().IsLoaded());
    EXPECT_EQ(Lookup(7, 'D'), "hoch");
}

TEST_F(MessageCatalogTest, ImageWithoutEntriesStaysUnloadedAndIsRetried) {
    // In order: length 4 means no entries, length 0 is shorter than the field itself, length 12
    // promises an entry that is not there, then an empty inflated image, a broken zlib stream and
    // no input at all.
    const std::vector<std::uint8_t> failing[] = {
        Compress(RawImage(4, {}, RecordBytes(1, "a", "b"))),
        Compress(RawImage(0, {}, "")),
        Compress(RawImage(12, {}, "")),
        Compress({}),
        {0x78, 0x9C, 0x01, 0x02}, // a zlib header and then nonsense
        {},
    };
    for (const auto& image : failing) {
        SCOPED_TRACE(image.size());
        GetMessageCatalog().Load(image);
        EXPECT_FALSE(GetMessageCatalog().IsLoaded());
    }
    // The next lookup tries again, with the program's own catalog.
    EXPECT_EQ(Lookup(17027, 'D'), "Willkommen zum $PROD$-Setup");
    // The lookup above has loaded the embedded catalog, so IsLoaded turns true without any call to
    // Load.
    EXPECT_TRUE(GetMessageCatalog().IsLoaded());
}

TEST_F(MessageCatalogTest, TruncatedOrCorruptedCompressedImageDoesNotLoad) {
    const std::vector<std::uint8_t> good = CompressedCatalog(SampleRecords());
    ASSERT_GT(good.size(), 8u);
    const std::vector<std::uint8_t> truncated(good.begin(), good.end() - 4); // no Adler-32
    std::vector<std::uint8_t> badChecksum(good.begin(), good.end() - 1);
    // Flipping one bit of the last Adler-32 byte must stop the load, so Load checks the zlib
    // trailer and does not use the inflated data without it.
    badChecksum.push_back(static_cast<std::uint8_t>(good.back() ^ 0x01));
    for (const auto& image : {truncated, badChecksum}) {
        GetMessageCatalog().Load(image);
        EXPECT_FALSE(GetMessageCatalog().IsLoaded());
    }
    // The good image still loads after the failures, so a failed Load leaves nothing behind that
    // blocks the next one.
    GetMessageCatalog().Load(good);
    EXPECT_TRUE(GetMessageCatalog().IsLoaded());
}

TEST_F(MessageCatalogTest, LoadDoesNothingOnceLoaded) {
    LoadRecords({Record(1, 1, "erste", "first")});
    GetMessageCatalog().Load(CompressedCatalog({Record(1, 1, "zweite", "second")}));
    // The second Load is ignored and the first catalog's text remains.
    EXPECT_EQ(Lookup(1, 'D'), "erste");
}

TEST_F(MessageCatalogTest, HostileImagesNeverReadOutOfBounds) {
    // Id 1 is intact at offset 0 where the case keeps it; id 2 is broken in each case.
    const std::string good = RecordBytes(1, "gut", "good");
    // The broken records of the later cases are appended at this offset, right behind the intact
    // record of id 1.
    const auto after = static_cast<std::uint32_t>(good.size());
    // Index length 16 cuts entry 2 after its id word: read anyway, its offset word would be the
    // first four text-area bytes (4), where a valid record of id 2 waits.
    const std::string two = RecordBytes(1, "zwei", "two");
    const std::string partial = std::string("\x04\0\0\0", 4) + two + good;
    // two is 1 + 5 + 4 = 10 bytes ("zwei" and "two" with their NULs), so goodInPartial is 14,
    // which points past the four length bytes and two to the record of id 1.
    const auto goodInPartial = static_cast<std::uint32_t>(4 + two.size());
    struct Case {
        const char* name;
        std::vector<std::uint8_t> image;
        bool goodEntryLoads;
    };
    // A bad index length rejects the whole image, while a broken entry 2 only drops that entry and
    // id 1 is still served.
    const Case cases[] = {
        {"index length beyond the image", RawImage(1000, {1, 0}, good), false},
        {"index length 0xFFFFFFFF", RawImage(0xFFFFFFFFu, {1, 0}, good), false},
        {"index length not 4 + 8k", RawImage(16, {1, goodInPartial, 2}, partial), true},
        {"offset past the end", RawImage(20, {1, 0, 2, 5000}, good), true},
        {"offset 0xFFFFFFFF", RawImage(20, {1, 0, 2, 0xFFFFFFFFu}, good), true},
        {"record of a variant byte only", RawImage(20, {1, 0, 2, after}, good + "\x01"), true},
        {"German text without NUL", RawImage(20, {1, 0, 2, after}, good + "\x01gut"), true},
        {"English text without NUL",
         RawImage(20, {1, 0, 2, after}, good + std::string("\x01gut\0eng", 8)), true},
        {"image shorter than the index length field", {0x0C, 0x00}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GetMessageCatalog().ResetForTesting();
        // Loading runs again in every case because each case starts from a reset catalog.
        GetMessageCatalog().Load(Compress(c.image));
        EXPECT_EQ(GetMessageCatalog().IsLoaded(), c.goodEntryLoads);
        EXPECT_EQ(Lookup(1, 'D'), c.goodEntryLoads ? "gut" : "");
        EXPECT_EQ(Lookup(1, 'E'), c.goodEntryLoads ? "good" : "");
        EXPECT_EQ(Lookup(2, 'D'), "");
        EXPECT_EQ(Lookup(2, 'E'), "");
    }
}

// ---- Lookup ------------------------------------------------------------------------------------

TEST_F(MessageCatalogTest, LanguageSelectsEnglishOnlyForE) {
    // Only an uppercase 'E' selects English; 'e', '-' and any other character give the German
    // text.
    LoadRecords(SampleRecords());
    const struct {
        char language;
        const char* expected;
    } cases[] = {
        {'E', "Welcome to the $PROD$ Setup"}, {'D', "Willkommen zum $PROD$-Setup"},
        {'-', "Willkommen zum $PROD$-Setup"}, {'e', "Willkommen zum $PROD$-Setup"},
        {'X', "Willkommen zum $PROD$-Setup"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        EXPECT_EQ(Lookup(17027, c.language), c.expected);
    }
}

TEST_F(MessageCatalogTest, StartsInGerman) {
    LoadRecords(SampleRecords());
    // The reset catalog reports '-' as its language, and that reads as German.
    EXPECT_EQ(GetMessageCatalog().GetLanguage(), '-');
    EXPECT_EQ(GetMessageCatalog().Lookup(17027), "Willkommen zum $PROD$-Setup");
}

TEST_F(MessageCatalogTest, UnknownIdIsEmptyInBothLanguages) {
    LoadRecords(SampleRecords());
    // Ids 0 and 65535 are the ends of the uint16 range, and none of the three ids is in the
    // sample. FormatCatalogText also gives an empty string for them, even with arguments.
    for (std::uint16_t id : {0, 1, 65535}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(Lookup(id, 'D'), "");
        EXPECT_EQ(Lookup(id, 'E'), "");
        EXPECT_EQ(FormatCatalogText(id, {1, "x"}), "");
    }
    EXPECT_EQ(Lookup(103, 'E'), ""); // an empty text is a text like any other
}

TEST_F(MessageCatalogTest, TextsComeOutInUtf8) {
    LoadRecords(SampleRecords());
    // Record stored these as Windows-1252, so matching the original literals shows that Lookup
    // converts back to UTF-8.
    EXPECT_EQ(Lookup(101, 'D'), "€ „ä“ – ½");
    EXPECT_EQ(Lookup(101, 'E'), "Ÿ ‰ ™");
}

TEST(Windows1252ToUtf8, EveryByteRoundTripsThroughTheBuildToolsConversion) {
    // Byte 0 is left out; every other byte must survive Windows1252ToUtf8 followed by the build
    // tool's reverse conversion.
    for (int byte = 1; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        const std::string single(1, static_cast<char>(byte));
        const std::string utf8 = Windows1252ToUtf8(single);
        std::string back;
        std::size_t bad = 0;
        ASSERT_TRUE(catalogbuilder::Utf8ToWindows1252(utf8, &back, &bad));
        EXPECT_EQ(back, single);
    }
    const struct {
        unsigned char byte;
        const char* utf8;
    } known[] = {
        {0x80, "€"},        {0x81, "\xC2\x81"}, {0x8A, "Š"}, {0x96, "–"}, {0x9F, "Ÿ"},
        {0xA0, "\xC2\xA0"}, {0xC4, "Ä"},        {0xDF, "ß"}, {0xFF, "ÿ"},
    };
    for (const auto& k : known) {
        SCOPED_TRACE(static_cast<int>(k.byte));
        EXPECT_EQ(Windows1252ToUtf8(std::string(1, static_cast<char>(k.byte))), k.utf8);
    }
}

// ---- Product name and formatting through the catalog ----------------------------------------

TEST_F(MessageCatalogTest, CatalogExamplesInBothLanguages) {
    LoadRecords(SampleRecords());
    struct Case {
        std::uint16_t id;
        std::vector<CatalogArg> args;
        const char* german;
        const char* english;
    };
    // $PROD$ becomes the product name everywhere, including inside a placeholder name (id 102). %%
    // turns into % only in texts with placeholders (16898 against 100). A bare %ld stays
    // untouched, even when an argument is passed (4781).
    const Case cases[] = {
        {6314,
         {"6.2", 3},
         "Für Quarn-Version 6.2 stehen im Augenblick 3 Patchlevel zur Verfügung.",
         "At the moment 3 patch levels are available for Quarn version 6.2."},
        {16898,
         {45, 12},
         "Heruntergeladen: 45%, noch 12 MB verbleibend",
         "Downloaded: 45%, 12 MB remaining"},
        {17027, {}, "Willkommen zum Quarn-Setup", "Welcome to the Quarn Setup"},
        {4781,
         {},
         "Die HTTP-Anfrage an den Server ist fehlgeschlagen (Fehler %ld).",
         "The HTTP request failed (error %ld)."},
        {4781,
         {7},
         "Die HTTP-Anfrage an den Server ist fehlgeschlagen (Fehler %ld).",
         "The HTTP request failed (error %ld)."},
        {100, {}, "100 %% sicher", "100 %% safe"},
        {102, {"x"}, "Quarn x", "x Quarn"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        GetMessageCatalog().SetLanguage('D');
        EXPECT_EQ(FormatCatalogText(c.id, c.args), c.german);
        GetMessageCatalog().SetLanguage('E');
        EXPECT_EQ(FormatCatalogText(c.id, c.args), c.english);
    }
}

TEST_F(MessageCatalogTest, LoadCatalogTextReplacesEveryMarker) {
    // Adjacent markers are each replaced, and the lowercase $prod$ stays as written.
    LoadRecords({Record(5, 1, "$PROD$ und $PROD$$PROD$, $prod$", "x")});
    GetMessageCatalog().SetLanguage('D');
    EXPECT_EQ(LoadCatalogText(5), "Quarn und QuarnQuarn, $prod$");
}

// ---- FormatPlaceholders ------------------------------------------------------------------------

struct FormatCase {
    const char* name;
    std::string text;
    std::vector<CatalogArg> args;
    std::string expected;
};

// Each case gets its own SCOPED_TRACE, so a failure names the case.
void RunFormatCases(const std::vector<FormatCase>& cases) {
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FormatPlaceholders(c.text, c.args), c.expected);
    }
}

TEST(FormatPlaceholders, StructureOfTheText) {
    // A placeholder reads %[number_name]conversion]], and the arguments go to numbers 1, 2, 3 in
    // turn. Filling stops at the first number not found in the text, so with 1 and 3 present, 3
    // stays raw. Text without a complete placeholder comes back byte for byte, %% included.
    RunFormatCases({
        {"empty text", "", {1}, ""},
        {"no placeholders: %% kept", "100%% und %d %s", {1, "x"}, "100%% und %d %s"},
        {"placeholders: %% becomes %", "%[1_X]d]]%% und 100%%", {5}, "5% und 100%"},
        {"reordering", "%[2_B]s]] vor %[1_A]s]]", {"eins", "zwei"}, "zwei vor eins"},
        {"number missing: the loop ends", "%[1_X]s]] %[3_X]s]]", {"a", "b", "c"}, "a %[3_X]s]]"},
        {"placeholder without ]] is left in place and uses no argument",
         "%[2_X]s]] und %[1_X",
         {"a", "b"},
         "a und %[1_X"},
        {"only placeholders without ]]: text unchanged", "%[1_X %%", {"a"}, "%[1_X %%"},
        {"a number is not a prefix of a longer one", "%[11_X]s]]", {"a"}, "%[11_X]s]]"},
        {"the name is free text", "%[1_Product name (long)]s]]!", {"Quarn"}, "Quarn!"},
        {"percent signs in W that are no %s or %% stay", "%[1_X]d]] %5 %", {1}, "1 %5 %"},
        {"argument text is never interpreted",
         "%[1_X]s]] %[2_X]d]]",
         {"%s %n %%", 2},
         "%s %n %% 2"},
    });
}

TEST(FormatPlaceholders, AtMostTwentyPiecesInTextOrder) {
    std::string ascending;
    std::string descending;
    std::vector<CatalogArg> args;
    for (int n = 1; n <= 21; ++n) {
        ascending += "%[" + std::to_string(n) + "_X]d]] ";
        descending += "%[" + std::to_string(22 - n) + "_X]d]] ";
        // The n-th argument is n, so every placeholder prints its own number.
        args.emplace_back(n);
    }
    std::string first20;
    std::string last20;
    for (int n = 1; n <= 20; ++n) {
        first20 += std::to_string(n) + " ";
        last20 += std::to_string(22 - n) + " ";
    }
    // Pieces are counted in text order: 21 placeholders, of which the first 20 positions are
    // filled. In the descending text, the 21st position holds number 1, which is emptied, giving
    // "21 20 … 2 " followed by the lone trailing space.
    RunFormatCases({
        {"ascending: the 21st is empty", ascending, args, first20 + " "},
        {"descending: number 1 stands last and is dropped", descending, args, last20 + " "},
    });
}

TEST(FormatPlaceholders, ConversionsApplyToTheirOwnArgument) {
    int object = 0;
    // The text form of a pointer depends on the platform, so only the 0x prefix is checked.
    const std::string pointer = FormatPlaceholders("%[1_X]p]]", {static_cast<void*>(&object)});
    EXPECT_THAT(pointer, ::testing::StartsWith("0x"));
    // For s, width and precision count UTF-8 characters, not bytes: "äö" with width 5 gets three
    // spaces. u and lu print -1 as 4294967295, and hd turns 65537 (0x10001) into 1. A width of
    // 99999 yields an empty piece.
    RunFormatCases({
        {"s", "<%[1_X]s]]>", {"Text"}, "<Text>"},
        {"s from std::string", "<%[1_X]s]]>", {std::string("abc")}, "<abc>"},
        {"s with width counts characters", "<%[1_X]5s]]>", {"äö"}, "<   äö>"},
        {"s left-justified", "<%[1_X]-4s]]>", {"ä"}, "<ä   >"},
        {"s with precision cuts whole characters", "<%[1_X].2s]]>", {"äöü"}, "<äö>"},
        {"S like s", "<%[1_X]S]]>", {"t"}, "<t>"},
        {"ld", "%[1_X]ld]]", {-5}, "-5"},
        {"d from long", "%[1_X]d]]", {123456L}, "123456"},
        {"i with flags", "%[1_X]+05i]]", {42}, "+0042"},
        {"u sees 32 bits", "%[1_X]u]]", {-1}, "4294967295"},
        {"lu sees 32 bits", "%[1_X]lu]]", {-1}, "4294967295"},
        {"x", "%[1_X]#x]]", {255}, "0xff"},
        {"X", "%[1_X]08X]]", {0xBEEF}, "0000BEEF"},
        {"o", "%[1_X]o]]", {8u}, "10"},
        {"hd", "%[1_X]hd]]", {65537}, "1"},
        {"c from a character", "%[1_X]c]]", {'A'}, "A"},
        {"c from an integer", "%[1_X]c]]", {66}, "B"},
        {"d from a character", "%[1_X]d]]", {'A'}, "65"},
        {"f", "%[1_X]05.1f]]", {3.14159}, "003.1"},
        {"e", "%[1_X].2e]]", {1234.5}, "1.23e+03"},
        {"g", "%[1_X]g]]", {0.5}, "0.5"},
        {"Lf", "%[1_X].1Lf]]", {2.25}, "2.2"},
        {"width far beyond the limit", "<%[1_X]99999d]]>", {1}, "<>"},
    });
}

TEST(FormatPlaceholders, MismatchedOrMissingArgumentsGiveEmptyPieces) {
    int target = 1234;
    // Arguments are taken one per filled placeholder. A type mismatch, a * width, a length
    // modifier on s, L on an integer or extra characters after the conversion still use up one
    // argument. Unknown conversions such as q or a take none, so in "<%[1_X]q]]|%[2_X]d]]>" with
    // {7}, number 2 receives the 7.
    RunFormatCases({
        {"s with an integer", "<%[1_X]s]]>", {5}, "<>"},
        {"d with a text", "<%[1_X]d]]>", {"5"}, "<>"},
        {"d with a double", "<%[1_X]d]]>", {2.5}, "<>"},
        {"f with an integer", "<%[1_X]f]]>", {3}, "<>"},
        {"p with an integer", "<%[1_X]p]]>", {3}, "<>"},
        {"s with a pointer", "<%[1_X]s]]>", {static_cast<void*>(&target)}, "<>"},
        {"c with a text", "<%[1_X]c]]>", {"c"}, "<>"},
        {"a mismatch still uses its argument", "<%[1_X]d]]|%[2_X]s]]>", {"a", "b"}, "<|b>"},
        {"missing arguments", "<%[1_X]s]]|%[2_X]d]]>", {"a"}, "<a|>"},
        {"no arguments at all", "<%[1_X]s]]>", {}, "<>"},
        {"star width is refused", "<%[1_X]*d]]|%[2_X]d]]>", {5, 6}, "<|6>"},
        {"length modifier on s", "<%[1_X]ls]]>", {"x"}, "<>"},
        {"L on an integer", "<%[1_X]Ld]]>", {1}, "<>"},
        {"characters after the conversion", "<%[1_X]dd]]|%[2_X]d]]>", {1, 2}, "<|2>"},
        {"unknown conversion takes no argument", "<%[1_X]q]]|%[2_X]d]]>", {7}, "<|7>"},
        {"hex float takes no argument", "<%[1_X]a]]|%[2_X]d]]>", {7}, "<|7>"},
    });
    // The pointer passed for s is neither printed nor written through.
    EXPECT_EQ(target, 1234);
}

TEST(FormatPlaceholders, NConversionNeverWrites) {
    int target = 1234;
    // n yields an empty piece and takes no argument, so number 2 gets the 7; target must keep its
    // value.
    RunFormatCases({
        {"n takes no argument", "<%[1_X]n]]|%[2_X]d]]>", {7}, "<|7>"},
        {"n with a pointer", "<%[1_X]n]]>", {static_cast<void*>(&target)}, "<>"},
        {"hhn takes no argument", "<%[1_X]hhn]]|%[2_X]d]]>", {7}, "<|7>"},
    });
    EXPECT_EQ(target, 1234);
}

TEST(FormatPlaceholders, EmptyConversionGivesAnEmptyPieceAndUsesNoArgument) {
    RunFormatCases({
        {"empty conversion", "<%[1_X]]|%[2_X]d]]>", {5}, "<|5>"},
        {"empty conversion, extra ]", "<%[1_X]]]|%[2_X]d]]>", {5}, "<]|5>"},
    });
}

// Random texts and images: nothing crashes or reads out of bounds (run it under ASan).
TEST(FormatPlaceholders, RandomTextsAreHandled) {
    std::mt19937 random(20240611);
    // The alphabet holds the placeholder syntax, conversion letters, flags and one non-ASCII byte.
    // About one character in eight is replaced by a fully random byte.
    const std::string alphabet = "%[]_123456789sdnlfpxXcuSC*.-+# 0hLzj\xE4";
    // The pool mixes integers, a character, texts (one of 300 characters), a double, a null
    // pointer and a real pointer.
    const CatalogArg pool[] = {
        1, -7, 'c', "text", std::string(300, 'y'), 2.5, nullptr, static_cast<void*>(&random)};
    for (int iteration = 0; iteration < 5000; ++iteration) {
        std::string text;
        const int length = static_cast<int>(random() % 80);
        for (int i = 0; i < length; ++i) {
            text.push_back(random() % 8 == 0 ? static_cast<char>(random() % 256)
                                             : alphabet[random() % alphabet.size()]);
        }
        // One text in three ends in a complete placeholder whose conversion character is one of
        // the first 12 alphabet characters.
        if (random() % 3 == 0) {
            text +=
                "%[" + std::to_string(random() % 4 + 1) + "_X]" + alphabet[random() % 12] + "]]";
        }
        std::vector<CatalogArg> args;
        const int count = static_cast<int>(random() % 5);
        for (int i = 0; i < count; ++i) {
            args.push_back(pool[random() % std::size(pool)]);
        }
        const std::string result = FormatPlaceholders(text, args);
        // Each input byte may grow to eight output bytes, plus 1024 bytes for argument text such
        // as the 300-character string.
        EXPECT_LE(result.size(), text.size() * 8 + 1024);
    }
}

TEST_F(MessageCatalogTest, RandomImagesAreHandled) {
    std::mt19937 random(4711);
    const std::vector<std::uint8_t> base = catalogbuilder::BuildCatalogImage(SampleRecords());
    const std::vector<std::uint8_t> compressedBase = Compress(base);
    for (int iteration = 0; iteration < 3000; ++iteration) {
        GetMessageCatalog().ResetForTesting();
        std::vector<std::uint8_t> compressed;
        // The cases rotate in turn: random bytes, three corrupted bytes in a valid compressed
        // image, or a valid compression of an image with four changed bytes, cut to a random
        // length from 0 to its full size.
        switch (iteration % 3) {
        case 0: { // random bytes as a compressed image
            compressed.resize(random() % 200);
            for (auto& b : compressed) {
                b = static_cast<std::uint8_t>(random());
            }
            break;
        }
        case 1: { // a damaged compressed image
            compressed = compressedBase;
            for (int flips = 0; flips < 3; ++flips) {
                compressed[random() % compressed.size()] ^= static_cast<std::uint8_t>(random());
            }
            break;
        }
        default: { // a damaged image, compressed intact
            std::vector<std::uint8_t> image = base;
            for (int flips = 0; flips < 4; ++flips) {
                image[random() % image.size()] = static_cast<std::uint8_t>(random());
            }
            image.resize(random() % (image.size() + 1));
            compressed = Compress(image);
            break;
        }
        }
        GetMessageCatalog().Load(compressed);
        for (std::uint16_t id : {0, 100, 101, 4781, 6314, 16898, 17027}) {
            // Even ids are formatted in English and odd ones in German. The results are thrown
            // away, because only a crash or an out-of-bounds read counts here.
            GetMessageCatalog().SetLanguage(id % 2 == 0 ? 'E' : 'D');
            (void)FormatCatalogText(id, {45, "x"});
        }
    }
}

// ---- Threads -----------------------------------------------------------------------------------

TEST_F(MessageCatalogTest, ConcurrentFirstUseLoadsOnce) {
    const std::vector<std::uint8_t> compressed = CompressedCatalog(SampleRecords());
    std::vector<std::thread> threads;
    std::vector<std::string> results(8);
    std::vector<MessageCatalog*> instances(8);
    for (int i = 0; i < 8; ++i) {
        // Even threads Load the sample catalog, and odd threads go straight to FormatCatalogText,
        // which loads the program's catalog if nothing is loaded yet. Id 16898 reads the same in
        // both catalogs, so every thread expects one text.
        threads.emplace_back([&, i] {
            instances[i] = &GetMessageCatalog();
            // Half of them load a catalog of their own, the others race into the program's.
            if (i % 2 == 0) {
                instances[i]->Load(compressed);
            }
            results[i] = FormatCatalogText(16898, {45, 12});
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (int i = 0; i < 8; ++i) {
        // All threads must have received the same catalog object.
        EXPECT_EQ(instances[i], &GetMessageCatalog());
        EXPECT_EQ(results[i], "Heruntergeladen: 45%, noch 12 MB verbleibend");
    }
}

// ---- The shipped catalog -----------------------------------------------------------------------

// Every text id the system cites; the program embeds the catalog as resource "CATALOG" 1.
constexpr std::uint16_t kSystemTextIds[] = {
    12,    1446,  1476,  2911,  4741,  4781,  6314,  8588,  8661,  8846,  9402,  9625,  9681,
    9858,  10060, 11070, 11112, 12198, 12486, 12524, 12677, 12729, 13072, 13190, 14009, 14893,
    15695, 16670, 16725, 16876, 16877, 16878, 16879, 16880, 16881, 16882, 16883, 16884, 16885,
    16889, 16890, 16891, 16892, 16893, 16894, 16895, 16896, 16897, 16898, 16899, 16900, 16901,
    16902, 16903, 16904, 16905, 16906, 16907, 16908, 16909, 16910, 16911, 16912, 16913, 16914,
    16915, 16916, 16917, 16918, 16919, 16920, 16921, 16922, 16923, 16924, 16925, 16926, 16927,
    16928, 16929, 16930, 17026, 17027, 17028, 17078, 17079, 17277, 17278, 17279, 17280, 17281,
};

TEST_F(MessageCatalogTest, ShippedCatalogHoldsEveryTextTheSystemUses) {
    // The count guards the list against ids being lost or added by accident. No Load is called, so
    // the first Lookup loads the embedded catalog.
    EXPECT_EQ(std::size(kSystemTextIds), 91u);
    for (std::uint16_t id : kSystemTextIds) {
        SCOPED_TRACE(id);
        const std::string german = Lookup(id, 'D');
        const std::string english = Lookup(id, 'E');
        EXPECT_FALSE(german.empty());
        EXPECT_FALSE(english.empty());
        for (const std::string* text : {&german, &english}) {
            EXPECT_EQ(text->find("${"), std::string::npos) << *text; // build constants filled
            EXPECT_EQ(text->find('\\'), std::string::npos) << *text; // escapes resolved
        }
    }
    EXPECT_TRUE(GetMessageCatalog().IsLoaded());
}

TEST_F(MessageCatalogTest, ShippedCatalogTexts) {
    struct Case {
        std::uint16_t id;
        std::vector<CatalogArg> args;
        const char* german;
        const char* english;
    };
    // 16882 contains a real newline, so the escape was resolved when the catalog was built.
    const Case cases[] = {
        {16898,
         {45, 12},
         "Heruntergeladen: 45%, noch 12 MB verbleibend",
         "Downloaded: 45%, 12 MB remaining"},
        {17027, {}, "Willkommen zum Quarn-Setup", "Welcome to the Quarn Setup"},
        {4781,
         {},
         "Die HTTP-Anfrage an den Server ist fehlgeschlagen (Fehler %ld).",
         "The HTTP request failed (error %ld)."},
        {6314,
         {"6.2", 3},
         "Für Quarn-Version 6.2 stehen im Augenblick 3 Patchlevel zur Verfügung.",
         "At the moment 3 patch levels are available for Quarn version 6.2."},
        {16882,
         {"Quarn 4.1"},
         "Setup fortsetzen\nInstalliert wird Quarn 4.1",
         "Continue Setup\nQuarn 4.1 will be installed"},
        {12486,
         {},
         "Stellen Sie bitte sicher, dass in der Systemsteuerung in den Internetoptionen auf dem "
         "Reiter \"Erweitert\" mindestens eine TLS-Version aktiv ist.",
         "Please ensure that at least one TLS version is activated in the internet options."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        GetMessageCatalog().SetLanguage('D');
        EXPECT_EQ(FormatCatalogText(c.id, c.args), c.german);
        GetMessageCatalog().SetLanguage('E');
        EXPECT_EQ(FormatCatalogText(c.id, c.args), c.english);
    }
    // The web-site texts name the configured address.
    EXPECT_THAT(Lookup(16922, 'D'), ::testing::HasSubstr("Sie können von http"));
    EXPECT_THAT(Lookup(16922, 'E'), ::testing::HasSubstr("from http"));
    // The loop left the language at 'E', so this checks the English text.
    EXPECT_THAT(FormatCatalogText(17078, {"Quarn 4.1"}),
                ::testing::StartsWith("Quarn 4.1 cannot be installed"));
}

} // namespace
