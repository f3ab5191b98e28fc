/*
 * Exercises MsiSignatureFile against packages built from a 20000-byte payload signed with the
 * development key. The signature block sits either after the payload in the package (internal) or
 * alone in a separate file (external). Each test writes the files and points a fresh
 * MsiSignatureFile at them through SetPath and, when wanted, SetExternalSignaturePath. It then
 * calls Verify and checks the Result, the location reported by GetLocation and the facts placed in
 * MsiSignatureInfo. Quick checks judge only the payload's end while full checks read all of it,
 * and SaveExternalSignature writes only a block that the last Verify loaded.
 */
#include "qvquarnsetup/msisignaturefile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "platform/file.h"
#include "signingfixtures.h"
#include "testsupport/files.h"
#include "testsupport/testsupport.h"

namespace {

using sigtest::Bytes;
using sigtest::Concat;
using sigtest::ReadBytes;
using sigtest::WriteBytes;
using Result = MsiSignatureFile::Result;
using Location = MsiSignatureFile::SignatureLocation;

constexpr std::size_t kPayloadSize = 20000;

class MsiSignatureFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test of this fixture stops here when the development key is absent, before any
        // file is written.
        SKIP_UNLESS_DEVELOPMENT_KEY();
        payload_ = sigtest::Payload(kPayloadSize);
        signed_ = quarnsign::SignPackage(sigtest::DevKey(), payload_, sigtest::StandardFacts());
        // SignPackage returns the payload followed by its block, so the bytes from offset 20000 on
        // are the block alone, which is exactly what an external signature file holds.
        block_ = Bytes(signed_.begin() + kPayloadSize, signed_.end());
    }
    std::string PackagePath() const { return dir_ / "quarn.msi"; }
    std::string SignaturePath() const { return dir_ / "quarn-msi.info"; }
    // A block for the payload whose metadata item `index` holds `value` instead.
    Bytes BlockWithItem(std::size_t index, std::string_view value) const {
        std::vector<Bytes> items = sigtest::StandardItems(payload_);
        // Index 0 carries the format version and index 1 the signature kind, as the cases swapping
        // in SVER:002 and NUS002 show.
        items[index] = sigtest::ToBytes(value);
        // PLL must stay 20000 to match the payload; the NEU address is what
        // VerifyHandsOutTheFactsAlsoOnFailure expects back as NewSetupUrl.
        return sigtest::BlockWithTag(quarnsign::SerializeItems(items),
                                     "PLL=20000 MDLN=%M SGNTR=%S NEU=http://newer.example/");
    }

    testsupport::TempDir dir_;
    Bytes payload_;
    Bytes signed_;
    Bytes block_;
};

TEST_F(MsiSignatureFileTest, VerifyCases) {
    // Toggles the lowest bit of one byte of a copy, the smallest change a signature must notice.
    const auto flip = [](Bytes bytes, std::size_t index) {
        bytes[index] ^= 0x01;
        return bytes;
    };
    struct Case {
        const char* name;
        std::function<void()> setup;
        CheckMode mode;
        Result expected;
        Location location;
        // A case that sets this false leaves the external path unset, which Verify reports
        // differently from a set path to a missing file.
        bool withExternalPath = true;
    };
    // An internal block, once found, decides the result: a damaged external file beside a good
    // internal block is ignored, and a broken internal block fails with location eNoSignature even
    // when a good external file exists. A missing package is eReadSignatureFileNotFound, while an
    // empty file or a directory in its place is eReadSignatureFileIoError.
    const Case cases[] = {
        {"internal", [&] { WriteBytes(PackagePath(), signed_); }, CheckMode::eQuick,
         Result::eSuccess, Location::eInternalSignature},
        {"internal wins over a damaged external file",
         [&] {
             WriteBytes(PackagePath(), signed_);
             WriteBytes(SignaturePath(), sigtest::Payload(2000));
         },
         CheckMode::eQuick, Result::eSuccess, Location::eInternalSignature},
        {"external",
         [&] {
             WriteBytes(PackagePath(), payload_);
             WriteBytes(SignaturePath(), block_);
         },
         CheckMode::eQuick, Result::eSuccess, Location::eExternalSignature},
        {"no block and no external path", [&] { WriteBytes(PackagePath(), payload_); },
         CheckMode::eQuick, Result::eReadSignatureTagNotFound, Location::eNoSignature, false},
        {"no block and the external file is missing", [&] { WriteBytes(PackagePath(), payload_); },
         CheckMode::eQuick, Result::eReadSignatureFileNotFound, Location::eNoSignature},
        {"no block and a damaged external file",
         [&] {
             WriteBytes(PackagePath(), payload_);
             // Flipping byte 50 of the external block gives an invalid signature, reported with
             // the external location since that file was read.
             WriteBytes(SignaturePath(), flip(block_, 50));
         },
         CheckMode::eQuick, Result::eReadSignatureInvalidSignatureError,
         Location::eExternalSignature},
        {"external file of exactly 800 bytes",
         [&] {
             WriteBytes(PackagePath(), payload_);
             // Keeping only the block's last 800 bytes is reported as a missing tag, yet the
             // location already names the external file.
             WriteBytes(SignaturePath(), Bytes(block_.end() - 800, block_.end()));
         },
         CheckMode::eQuick, Result::eReadSignatureTagNotFound, Location::eExternalSignature},
        {"a broken internal block is final",
         [&] {
             // Offset 20050 lies inside the internal block, 50 bytes past the payload.
             WriteBytes(PackagePath(), flip(signed_, kPayloadSize + 50));
             WriteBytes(SignaturePath(), block_);
         },
         CheckMode::eQuick, Result::eReadSignatureInvalidSignatureError, Location::eNoSignature},
        {"internal block with too large MDLN",
         [&] {
             std::vector<Bytes> items = sigtest::StandardItems(payload_);
             // An MDLN of 2900 is reported as a tag error, not as a missing tag or a bad
             // signature.
             WriteBytes(PackagePath(),
                        Concat(payload_, sigtest::BlockWithTag(quarnsign::SerializeItems(items),
                                                               "PLL=20000 MDLN=2900 SGNTR=%S")));
         },
         CheckMode::eQuick, Result::eReadSignatureTagError, Location::eNoSignature},
        {"another signature kind",
         [&] { WriteBytes(PackagePath(), Concat(payload_, BlockWithItem(1, "NUS002"))); },
         CheckMode::eQuick, Result::eReadSignatureUnsupportedVersionError, Location::eNoSignature},
        {"another format version",
         [&] { WriteBytes(PackagePath(), Concat(payload_, BlockWithItem(0, "SVER:002"))); },
         CheckMode::eQuick, Result::eReadSignatureUnsupportedVersionError, Location::eNoSignature},
        {"external, package one byte too long",
         [&] {
             // The package length must equal PLL exactly: 20001 bytes here and 19999 in the next
             // case are both mismatches.
             WriteBytes(PackagePath(), Concat(payload_, Bytes{0}));
             WriteBytes(SignaturePath(), block_);
         },
         CheckMode::eQuick, Result::ePayloadSignatureMismatchError, Location::eExternalSignature},
        {"external, package one byte short",
         [&] {
             WriteBytes(PackagePath(), Bytes(payload_.begin(), payload_.end() - 1));
             WriteBytes(SignaturePath(), block_);
         },
         CheckMode::eQuick, Result::ePayloadSignatureMismatchError, Location::eExternalSignature},
        {"external, altered last bytes fail the quick check",
         [&] {
             // The quick check covers only the payload's last 8192 bytes, from offset 11808 on.
             // Offset 19990 lies inside them and fails, while offset 10 in the next case lies
             // before them and passes until a full check reads it.
             WriteBytes(PackagePath(), flip(payload_, kPayloadSize - 10));
             WriteBytes(SignaturePath(), block_);
         },
         CheckMode::eQuick, Result::ePayloadSignatureMismatchError, Location::eExternalSignature},
        {"external, altered first bytes pass the quick check",
         [&] {
             WriteBytes(PackagePath(), flip(payload_, 10));
             WriteBytes(SignaturePath(), block_);
         },
         CheckMode::eQuick, Result::eSuccess, Location::eExternalSignature},
        {"external, altered first bytes fail the full check",
         [&] {
             WriteBytes(PackagePath(), flip(payload_, 10));
             WriteBytes(SignaturePath(), block_);
         },
         CheckMode::eFull, Result::ePayloadSignatureMismatchError, Location::eExternalSignature},
        {"internal, altered payload passes the quick check",
         [&] { WriteBytes(PackagePath(), flip(signed_, 10)); }, CheckMode::eQuick, Result::eSuccess,
         Location::eInternalSignature},
        {"internal, altered payload fails the full check",
         [&] { WriteBytes(PackagePath(), flip(signed_, 10)); }, CheckMode::eFull,
         Result::ePayloadSignatureMismatchError, Location::eInternalSignature},
        {"internal, bytes between payload and block",
         [&] {
             // Two stray bytes between payload and block give a mismatch, so the internal block
             // must follow the signed payload directly.
             WriteBytes(PackagePath(), Concat(Concat(payload_, Bytes{1, 2}), block_));
         },
         CheckMode::eQuick, Result::ePayloadSignatureMismatchError, Location::eInternalSignature},
        {"full check internal", [&] { WriteBytes(PackagePath(), signed_); }, CheckMode::eFull,
         Result::eSuccess, Location::eInternalSignature},
        {"full check external",
         [&] {
             WriteBytes(PackagePath(), payload_);
             WriteBytes(SignaturePath(), block_);
         },
         CheckMode::eFull, Result::eSuccess, Location::eExternalSignature},
        {"full check: bytes beyond the signed payload are refused",
         [&] {
             WriteBytes(PackagePath(), Concat(payload_, Bytes{0}));
             // The full check refuses the extra byte just as the quick check does.
             WriteBytes(SignaturePath(), block_);
         },
         CheckMode::eFull, Result::ePayloadSignatureMismatchError, Location::eExternalSignature},
        {"no package", [] {}, CheckMode::eQuick, Result::eReadSignatureFileNotFound,
         Location::eNoSignature},
        {"empty package", [&] { WriteBytes(PackagePath(), {}); }, CheckMode::eQuick,
         Result::eReadSignatureFileIoError, Location::eNoSignature},
        {"package path is a directory", [&] { testsupport::MakeDirectories(PackagePath()); },
         CheckMode::eQuick, Result::eReadSignatureFileIoError, Location::eNoSignature},
    };
    // Both paths are cleared before each case so no file from an earlier case is found, and each
    // case uses a new MsiSignatureFile so no loaded block carries over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::RemoveTree(PackagePath());
        testsupport::RemoveTree(SignaturePath());
        c.setup();
        MsiSignatureFile file;
        file.SetPath(PackagePath());
        if (c.withExternalPath) {
            file.SetExternalSignaturePath(SignaturePath());
        }
        MsiSignatureInfo info;
        EXPECT_EQ(file.Verify(info, c.mode), c.expected);
        EXPECT_EQ(file.GetLocation(), c.location);
        // PayloadLength must equal the 20000 signed bytes; the other facts are those signed into
        // the fixture's block.
        if (c.expected == Result::eSuccess) {
            EXPECT_EQ(info.PayloadLength, kPayloadSize);
            EXPECT_EQ(info.Version, "4.3.20");
            EXPECT_EQ(info.PackageId, "0004.0003.0020");
            EXPECT_EQ(info.WindowsBlacklist, ";XP;VISTA;");
            EXPECT_EQ(info.MinUninstallVersion, "4.3.15");
        }
    }
}

TEST_F(MsiSignatureFileTest, EmptyPathIsAParameterError) {
    // With no SetPath call the path is empty, which Verify reports as eParameterError.
    MsiSignatureFile file;
    MsiSignatureInfo info;
    EXPECT_EQ(file.Verify(info, CheckMode::eFull), Result::eParameterError);
}

TEST_F(MsiSignatureFileTest, VerifyHandsOutTheFactsAlsoOnFailure) {
    // The block declares format version SVER:002, so Verify rejects it while still reading its
    // facts.
    WriteBytes(PackagePath(), Concat(payload_, BlockWithItem(0, "SVER:002")));
    MsiSignatureFile file;
    file.SetPath(PackagePath());
    MsiSignatureInfo info;
    // The stale value shows that Verify clears info first: PackageId comes back empty and
    // PayloadLength 0, while NewSetupUrl is filled from the rejected block.
    info.PackageId = "stale";
    ASSERT_EQ(file.Verify(info, CheckMode::eQuick), Result::eReadSignatureUnsupportedVersionError);
    EXPECT_EQ(info.NewSetupUrl, "http://newer.example/");
    EXPECT_EQ(info.PackageId, "");
    EXPECT_EQ(info.PayloadLength, 0u);
}

TEST_F(MsiSignatureFileTest, FullCheckStopsWhenCancelled) {
    // A payload of 2 × 5,000,000 + 1000 = 10,001,000 bytes for the full check to read.
    const Bytes payload = sigtest::Payload(2 * 5'000'000 + 1000, 7);
    WriteBytes(PackagePath(),
               quarnsign::SignPackage(sigtest::DevKey(), payload, sigtest::StandardFacts()));
    MsiSignatureFile file;
    file.SetPath(PackagePath());
    MsiSignatureInfo info;
    // A nonzero flag, already set before Verify starts, makes the full check return
    // eCancelledByUser.
    std::atomic<std::uint8_t> cancel{1};
    EXPECT_EQ(file.Verify(info, CheckMode::eFull, &cancel), Result::eCancelledByUser);
    // A quick check does not read the payload and is not cancelled.
    EXPECT_EQ(file.Verify(info, CheckMode::eQuick, &cancel), Result::eSuccess);
    // Clearing the flag lets the same file pass the full check, so the earlier failure came from
    // the flag and not from the package.
    cancel = 0;
    EXPECT_EQ(file.Verify(info, CheckMode::eFull, &cancel), Result::eSuccess);
}

TEST_F(MsiSignatureFileTest, PackageOf4GiBOrMoreNeverMatchesThePayloadLength) {
    // Cut to 32 bits, this file's length would equal the payload length, and its last bytes are
    // the payload's last bytes.
    const std::uint64_t length = (std::uint64_t{1} << 32) + kPayloadSize;
    // The length is 4,294,987,296 (2^32 + 20000). The file is resized to 4,294,979,104 bytes and
    // the payload's last 8192 bytes are appended, so the quick check's tail signature would pass
    // if lengths were compared in 32 bits.
    const Bytes tail(payload_.end() - 8192, payload_.end());
    {
        WriteBytes(PackagePath(), {});
        testsupport::ResizeFile(PackagePath(), length - tail.size());
        std::ofstream out(PackagePath(), std::ios::binary | std::ios::app);
        out.write(reinterpret_cast<const char*>(tail.data()),
                  static_cast<std::streamsize>(tail.size()));
    }
    platform::FileInfo written;
    // The size is checked first so a file system that cannot hold the file fails here, not as a
    // misleading Verify result.
    ASSERT_TRUE(platform::GetFileInfo(PackagePath(), &written));
    ASSERT_EQ(written.size, length);
    WriteBytes(SignaturePath(), block_);
    MsiSignatureFile file;
    file.SetPath(PackagePath());
    file.SetExternalSignaturePath(SignaturePath());
    MsiSignatureInfo info;
    EXPECT_EQ(file.Verify(info, CheckMode::eQuick), Result::ePayloadSignatureMismatchError);
    // Both modes must reject the file on its length alone.
    EXPECT_EQ(file.Verify(info, CheckMode::eFull), Result::ePayloadSignatureMismatchError);
}

TEST_F(MsiSignatureFileTest, SaveExternalSignatureWritesTheRawBlock) {
    WriteBytes(PackagePath(), signed_);
    MsiSignatureFile file;
    file.SetPath(PackagePath());
    file.SetExternalSignaturePath(SignaturePath());
    // Before any Verify no block is loaded, so nothing is saved and no file is created.
    EXPECT_FALSE(file.SaveExternalSignature()) << "nothing loaded yet";
    EXPECT_FALSE(testsupport::PathExists(SignaturePath()));

    MsiSignatureInfo info;
    ASSERT_EQ(file.Verify(info, CheckMode::eQuick), Result::eSuccess);
    ASSERT_TRUE(file.SaveExternalSignature());
    // The saved file holds exactly the block bytes that followed the payload in the package.
    EXPECT_EQ(ReadBytes(SignaturePath()), block_);

    // A failed load leaves no block to save.
    WriteBytes(PackagePath(), payload_);
    testsupport::RemoveTree(SignaturePath());
    // With the saved file removed and no internal block, this Verify fails, and the block loaded
    // by the earlier successful Verify must not survive it.
    EXPECT_EQ(file.Verify(info, CheckMode::eQuick), Result::eReadSignatureFileNotFound);
    EXPECT_FALSE(file.SaveExternalSignature());
    EXPECT_FALSE(testsupport::PathExists(SignaturePath()));
}

TEST_F(MsiSignatureFileTest, SaveExternalSignatureFailsWhenTheFileCannotBeWritten) {
    WriteBytes(PackagePath(), signed_);
    MsiSignatureFile file;
    file.SetPath(PackagePath());
    // This folder is never created and the save does not create it, so the write fails.
    file.SetExternalSignaturePath(dir_ / "missing-folder/quarn-msi.info");
    MsiSignatureInfo info;
    ASSERT_EQ(file.Verify(info, CheckMode::eQuick), Result::eSuccess);
    EXPECT_FALSE(file.SaveExternalSignature());
}

TEST(MsiSignatureFileNameTest, NamesAreTheLogTexts) {
    EXPECT_EQ(MsiSignatureFile::Name(Result::eReadSignatureFileNotFound),
              "eReadSignatureFileNotFound");
    EXPECT_EQ(MsiSignatureFile::Name(Result::eCancelledByUser), "eCancelledByUser");
    // A value cast from 13 gets an empty name rather than any enumerator's text.
    EXPECT_EQ(MsiSignatureFile::Name(static_cast<Result>(13)), "");
    EXPECT_EQ(MsiSignatureFile::Name(Location::eExternalSignature), "eExternalSignature");
}

} // namespace
