/*
 * Tests MsiSignatureData::ParseAndVerify, which looks for a signature tag at the very end of a
 * byte range, reads PLL, MDLN, SGNTR and NEU from it, verifies the signature over the serialized
 * metadata items and writes the facts into the MsiSignatureInfo given to its constructor. Blocks
 * are built by BlockWithTag from the fixture's eight standard items and a tag text using %M and
 * %S, or literal values in the cases that break them. On any failure the signed facts and the
 * accessors must come back empty, while NEU may survive. Further tests cover the 800-byte minimum,
 * optional items keeping earlier values, a failure after a success, and Name.
 */
#include "qvquarnsetup/msisignaturedata.h"

#include <gtest/gtest.h>

#include <functional>

#include "signingfixtures.h"

namespace {

using sigtest::BlockWithTag;
using sigtest::Bytes;
using sigtest::Concat;
using sigtest::ToBytes;
using Result = MsiSignatureData::Result;

// Matches PLL=20000 in the standard tags.
constexpr std::uint32_t kPayloadSize = 20000;

class MsiSignatureDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_UNLESS_DEVELOPMENT_KEY();
        payload_ = sigtest::Payload(kPayloadSize);
        items_ = sigtest::StandardItems(payload_);
        metadata_ = quarnsign::SerializeItems(items_);
    }
    // Keeps the first `count` standard items and optionally replaces one of them. The default
    // index 99 lies past any count, so nothing is replaced; MetadataWith(8, 0, "SVER:002") changes
    // only item 0.
    Bytes MetadataWith(std::size_t count, std::size_t index = 99, std::string_view value = {}) {
        std::vector<Bytes> items(items_.begin(),
                                 items_.begin() + static_cast<std::ptrdiff_t>(count));
        if (index < items.size()) {
            items[index] = ToBytes(value);
        }
        return quarnsign::SerializeItems(items);
    }
    // A valid tag with NEU appended, so the cases can check that NEU is read.
    Bytes StandardBlock(const std::string& neu = "http://new.example/setup") {
        return BlockWithTag(metadata_, "PLL=20000 MDLN=%M SGNTR=%S NEU=" + neu);
    }

    Bytes payload_;
    std::vector<Bytes> items_;
    Bytes metadata_;
};

TEST_F(MsiSignatureDataTest, ParseAndVerifyCases) {
    struct Case {
        const char* name;
        std::function<Bytes()> data;
        Result expected;
        std::string newSetupUrl = "";
        std::uint32_t payloadLength = kPayloadSize; // checked on success
    };
    // The standard tag without NEU.
    const std::string tag = "PLL=20000 MDLN=%M SGNTR=%S";
    // The tag must be the last bytes: even a trailing blank gives eTagNotFound. The last tag wins,
    // and NEU is read even when the rest of the tag is broken. In "XPLL=7 PLL=20000" the key is
    // found inside XPLL first, so PLL is 7. Hex decoding stops at the first pair that is not hex,
    // so "ABZZ" yields the single byte AB and a mismatch.
    const Case cases[] = {
        {"valid block", [&] { return StandardBlock(); }, Result::eSuccess,
         "http://new.example/setup"},
        {"valid block at the end of a package", [&] { return Concat(payload_, StandardBlock()); },
         Result::eSuccess, "http://new.example/setup"},
        {"without NEU", [&] { return BlockWithTag(metadata_, tag); }, Result::eSuccess},
        {"trailing line break", [&] { return Concat(StandardBlock(), ToBytes("\n")); },
         Result::eTagNotFound},
        {"trailing blank", [&] { return Concat(StandardBlock(), ToBytes(" ")); },
         Result::eTagNotFound},
        {"two tags: the last one counts",
         [&] { return Concat(StandardBlock("first"), StandardBlock("second")); }, Result::eSuccess,
         "second"},
        {"two tags: a broken last one counts",
         [&] { return Concat(StandardBlock("first"), ToBytes("<QVHSGN PLL=1 NEU=last />")); },
         Result::eTagError, "last"},
        {"empty SGNTR, NEU kept",
         [&] { return BlockWithTag(metadata_, "PLL=20000 MDLN=%M SGNTR= NEU=kept"); },
         Result::eTagError, "kept"},
        {"no PLL", [&] { return BlockWithTag(metadata_, "MDLN=%M SGNTR=%S"); }, Result::eTagError},
        {"PLL 0", [&] { return BlockWithTag(metadata_, "PLL=0 MDLN=%M SGNTR=%S"); },
         Result::eTagError},
        {"PLL not a number", [&] { return BlockWithTag(metadata_, "PLL=x5 MDLN=%M SGNTR=%S"); },
         Result::eTagError},
        {"no MDLN", [&] { return BlockWithTag(metadata_, "PLL=20000 SGNTR=%S"); },
         Result::eTagError},
        {"another < in the tag",
         [&] { return BlockWithTag(metadata_, "PLL=20000 MDLN=%M SGNTR=%S NEU=<b>"); },
         Result::eTagError},
        {"lower-case keys",
         [&] { return BlockWithTag(metadata_, "pll=20000 Mdln=%M sgntr=%S neu=http://x/"); },
         Result::eSuccess, "http://x/"},
        {"key found inside a longer word",
         [&] { return BlockWithTag(metadata_, "XPLL=7 PLL=20000 MDLN=%M SGNTR=%S"); },
         Result::eSuccess, "", 7},
        {"quoted values",
         [&] {
             // Quotes around a value are removed, and a doubled quote inside one becomes a single
             // quote.
             return BlockWithTag(metadata_, "PLL=\"20000\" MDLN=%M SGNTR=\"%S\" "
                                            "NEU=\"http://a.example/b c \"\"q\"\" d\"");
         },
         Result::eSuccess, "http://a.example/b c \"q\" d"},
        {"digits after the limit stop the number",
         [&] { return BlockWithTag(metadata_, "PLL=20000x MDLN=%M SGNTR=%S"); }, Result::eSuccess},
        {"odd number of hex digits: the last is ignored",
         [&] { return BlockWithTag(metadata_, "PLL=20000 MDLN=%M SGNTR=%S7"); }, Result::eSuccess},
        {"non-hex pair after the first pair decodes to one byte",
         [&] { return BlockWithTag(metadata_, "PLL=20000 MDLN=%M SGNTR=ABZZ%S"); },
         Result::eSignatureMismatchError},
        {"MDLN larger than the data",
         [&] { return BlockWithTag(metadata_, "PLL=20000 MDLN=5000 SGNTR=%S NEU=kept"); },
         Result::eRawDataTooSmall, "kept"},
        {"MDLN one byte short",
         [&] {
             // MDLN one less than the metadata length, so the signature is checked over one byte
             // too few.
             return BlockWithTag(
                 metadata_, "PLL=20000 MDLN=" + std::to_string(metadata_.size() - 1) + " SGNTR=%S");
         },
         Result::eSignatureMismatchError},
        {"altered metadata",
         [&] {
             Bytes block = StandardBlock();
             // Changes one letter's case inside the block (byte 100 XOR 0x20), so the metadata no
             // longer matches its signature.
             block[100] ^= 0x20;
             return block;
         },
         Result::eSignatureMismatchError, "http://new.example/setup"},
        {"no tag start", [&] { return Concat(payload_, ToBytes(" />")); }, Result::eTagNotFound},
        {"tag start without its blank",
         [&] { return Concat(metadata_, ToBytes("<QVHSGNPLL=20000 MDLN=1 SGNTR=00 />")); },
         Result::eTagNotFound},
        {"another format version, NEU kept",
         [&] { return BlockWithTag(MetadataWith(8, 0, "SVER:002"), tag + " NEU=http://n/"); },
         Result::eUnsupportedVersionError, "http://n/"},
        {"format version in lower case",
         [&] { return BlockWithTag(MetadataWith(8, 0, "sver:001"), tag); },
         Result::eUnsupportedVersionError},
        {"another signature kind is not checked here",
         [&] { return BlockWithTag(MetadataWith(8, 1, "NUS002"), tag); }, Result::eSuccess},
        {"items 0 to 5 only", [&] { return BlockWithTag(MetadataWith(6), tag); }, Result::eSuccess},
        {"items 0 to 4 only", [&] { return BlockWithTag(MetadataWith(5), tag); },
         Result::eInternalError},
        {"item 0 only", [&] { return BlockWithTag(MetadataWith(1), tag); }, Result::eInternalError},
        {"bad item length after a valid signature",
         [&] {
             // Bytes appended after the signed items form an item whose length field claims more
             // than the single byte that follows.
             return BlockWithTag(Concat(metadata_, Bytes{0xFF, 0, 0, 0, 'x'}), tag);
         },
         Result::eInternalError},
        {"metadata of four bytes",
         [&] {
             // Metadata of four zero bytes, placed after a payload.
             return Concat(payload_, BlockWithTag(Bytes{0, 0, 0, 0}, tag));
         },
         Result::eInternalError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes data = c.data();
        MsiSignatureInfo info;
        MsiSignatureData signature(info);
        // Each case gets a fresh info and parser, so no facts carry over between cases.
        EXPECT_EQ(signature.ParseAndVerify(data.data(), data.size()), c.expected);
        // Checked in both branches because NEU can be kept when parsing fails.
        EXPECT_EQ(info.NewSetupUrl, c.newSetupUrl);
        if (c.expected == Result::eSuccess) {
            EXPECT_EQ(info.PayloadLength, c.payloadLength);
            EXPECT_FALSE(info.PackageId.empty());
            const Bytes& raw = signature.GetRawBlock();
            ASSERT_LE(raw.size(), data.size());
            // The raw block is exactly the tail of the data, so a payload in front of it is not
            // part of the block.
            EXPECT_TRUE(std::equal(raw.begin(), raw.end(), data.end() - raw.size()))
                << "the raw block is the end of the data";
        } else {
            EXPECT_EQ(info.PayloadLength, 0u);
            EXPECT_EQ(info.Version, "");
            EXPECT_EQ(info.PackageId, "");
            EXPECT_TRUE(signature.GetSignatureKind().empty());
            EXPECT_TRUE(signature.GetPayloadSignature().empty());
            EXPECT_TRUE(signature.GetTailSignature().empty());
            EXPECT_TRUE(signature.GetRawBlock().empty());
        }
    }
}

TEST_F(MsiSignatureDataTest, DataBelow800BytesIsNeverExamined) {
    // A tag whose PLL is given but MDLN is not: examined, it is a tag error.
    const std::string tag = "<QVHSGN PLL=5 NEU=seen />";
    for (const std::size_t size : {799u, 800u}) {
        SCOPED_TRACE(size);
        // Pads with 'a' so that the data is exactly `size` bytes and ends with the tag.
        Bytes data(size - tag.size(), 'a');
        data.insert(data.end(), tag.begin(), tag.end());
        MsiSignatureInfo info;
        MsiSignatureData signature(info);
        if (size == 799) {
            // Below 800 bytes nothing is examined, so not even NEU is read.
            EXPECT_EQ(signature.ParseAndVerify(data.data(), data.size()), Result::eRawDataTooSmall);
            EXPECT_EQ(info.NewSetupUrl, "");
        } else {
            EXPECT_EQ(signature.ParseAndVerify(data.data(), data.size()), Result::eTagError);
            EXPECT_EQ(info.NewSetupUrl, "seen");
        }
    }
    MsiSignatureInfo info;
    MsiSignatureData signature(info);
    // A null pointer gives eRawDataTooSmall even with a size above 800.
    EXPECT_EQ(signature.ParseAndVerify(nullptr, 3072), Result::eRawDataTooSmall);
}

TEST_F(MsiSignatureDataTest, SuccessSetsEveryFact) {
    const Bytes block = StandardBlock();
    MsiSignatureInfo info;
    MsiSignatureData signature(info);
    ASSERT_EQ(signature.ParseAndVerify(block.data(), block.size()), Result::eSuccess);
    EXPECT_EQ(info.Version, "4.3.20");
    EXPECT_EQ(info.PackageId, "0004.0003.0020");
    EXPECT_EQ(info.PayloadLength, kPayloadSize);
    EXPECT_EQ(info.NewSetupUrl, "http://new.example/setup");
    EXPECT_EQ(info.WindowsBlacklist, ";XP;VISTA;");
    EXPECT_EQ(info.MinUninstallVersion, "4.3.15");
    // The signature kind is item 1, the payload signature item 3 and the tail signature item 5, as
    // shown by items_[3] and items_[5] here and by the NUS002 case above.
    EXPECT_EQ(signature.GetSignatureKind(), "NUS001");
    EXPECT_EQ(signature.GetPayloadSignature(), items_[3]);
    EXPECT_EQ(signature.GetTailSignature(), items_[5]);
    EXPECT_EQ(signature.GetRawBlock(), block);
}

// The blacklist comes back wrapped in semicolons. When items 6 and 7 are missing, the blacklist
// given beforehand is kept and wrapped ("" becomes ";;", "XP" becomes ";XP;"); an empty item 6
// gives ";;". MinUninstallVersion changes only when item 7 is present.
TEST_F(MsiSignatureDataTest, AbsentOptionalItemsKeepEarlierValues) {
    struct Case {
        const char* name;
        std::size_t items;
        std::string blacklistBefore, blacklistAfter, minUninstallAfter;
    };
    const Case cases[] = {
        {"items 0 to 5, empty blacklist before", 6, "", ";;", "1.0.0"},
        {"items 0 to 5, blacklist before is wrapped again", 6, "XP", ";XP;", "1.0.0"},
        {"item 6 empty", 7, "XP", ";;", "1.0.0"},
        {"all items", 8, "", ";XP;VISTA;", "4.3.15"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> items(items_.begin(),
                                 items_.begin() + static_cast<std::ptrdiff_t>(c.items));
        if (c.items == 7) {
            // With seven items, item 6 is present but empty.
            items[6].clear();
        }
        const Bytes block =
            BlockWithTag(quarnsign::SerializeItems(items), "PLL=20000 MDLN=%M SGNTR=%S");
        MsiSignatureInfo info;
        info.WindowsBlacklist = c.blacklistBefore;
        info.MinUninstallVersion = "1.0.0";
        MsiSignatureData signature(info);
        ASSERT_EQ(signature.ParseAndVerify(block.data(), block.size()), Result::eSuccess);
        EXPECT_EQ(info.WindowsBlacklist, c.blacklistAfter);
        EXPECT_EQ(info.MinUninstallVersion, c.minUninstallAfter);
    }
}

// A failure after a success clears Version, PackageId, PayloadLength and the raw data. NEU is
// taken from the new tag, and the blacklist and minimum uninstall version from the earlier success
// stay.
TEST_F(MsiSignatureDataTest, FailureAfterSuccessResetsAllButTheUnsignedAndOptionalFacts) {
    const Bytes good = StandardBlock();
    const Bytes foreign = BlockWithTag(MetadataWith(8, 0, "SVER:002"),
                                       "PLL=20000 MDLN=%M SGNTR=%S NEU=http://newer/");
    MsiSignatureInfo info;
    MsiSignatureData signature(info);
    ASSERT_EQ(signature.ParseAndVerify(good.data(), good.size()), Result::eSuccess);
    EXPECT_EQ(signature.ParseAndVerify(foreign.data(), foreign.size()),
              Result::eUnsupportedVersionError);
    EXPECT_EQ(info.NewSetupUrl, "http://newer/");
    EXPECT_EQ(info.Version, "");
    EXPECT_EQ(info.PackageId, "");
    EXPECT_EQ(info.PayloadLength, 0u);
    EXPECT_EQ(info.WindowsBlacklist, ";XP;VISTA;");
    EXPECT_EQ(info.MinUninstallVersion, "4.3.15");
    EXPECT_TRUE(signature.GetRawBlock().empty());
    EXPECT_TRUE(signature.GetPayloadSignature().empty());
}

// Name returns each enumerator's own spelling and an empty string for a value outside the
// enumeration, such as 42.
TEST(MsiSignatureDataNameTest, NamesAreTheLogTexts) {
    EXPECT_EQ(MsiSignatureData::Name(Result::eSuccess), "eSuccess");
    EXPECT_EQ(MsiSignatureData::Name(Result::eUnsupportedVersionError), "eUnsupportedVersionError");
    EXPECT_EQ(MsiSignatureData::Name(static_cast<Result>(42)), "");
}

} // namespace
