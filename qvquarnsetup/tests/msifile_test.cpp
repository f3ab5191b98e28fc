/*
 * Tests MsiFile, which names a package file and its signature file inside one directory, checks
 * them, moves an embedded signature block into its own file and copies both files to another
 * directory. Each test writes packages signed with the development key into a temporary source or
 * target directory, points an MsiFile at it through SetPath and compares GetState,
 * GetSignatureLocation and GetInfo with what the case expects. A good package already reads
 * eGoodFileSize right after SetPath, so SetPath itself runs a quick check. The copy tests record
 * progress calls, share a cancel flag with the copy, and compare failure messages with catalog
 * texts. A derived fixture mounts a 1 MB tmpfs volume so that a copy runs out of space.
 */
#include "qvquarnsetup/msifile.h"

#include <vector>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/testing/volume.h"
#include "runtime/messagecatalog.h"
#include "signingfixtures.h"
#include "testsupport/files.h"
#include "testsupport/testsupport.h"

namespace {

using sigtest::Bytes;
using sigtest::ReadBytes;
using sigtest::WriteBytes;
using Location = MsiSignatureFile::SignatureLocation;

// Payload length of the test packages, which is also the PayloadLength the tests expect whenever a
// signature loads.
constexpr std::size_t kPayloadSize = 20000;

// Checks the size first so that the subtraction below cannot wrap around; for example "a\nb" ends
// with "\nb", and any text ends with "".
bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Keeps every (copied, total) pair in call order. Once the number of calls reaches cancelAfter, it
// writes 1 to the shared flag, so the copy can stop after that chunk. With a null flag or
// cancelAfter 0 it never cancels, because calls holds at least one entry by the time it is
// compared.
class RecordingConsumer final : public IMsiFileProgressConsumer {
public:
    void OnProgress(std::uint32_t copied, std::uint32_t total) override {
        calls.emplace_back(copied, total);
        if (cancel != nullptr && calls.size() == cancelAfter) {
            *cancel = 1;
        }
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;
    std::atomic<std::uint8_t>* cancel = nullptr;
    std::size_t cancelAfter = 0;
};

class MsiFileTest : public ::testing::Test {
protected:
    // Without the development key the test is skipped. Both directories are created beforehand
    // because a copy into a folder that does not exist fails, as the "target folder missing" case
    // shows.
    void SetUp() override {
        SKIP_UNLESS_DEVELOPMENT_KEY();
        testsupport::MakeDirectories(Source());
        testsupport::MakeDirectories(Target());
    }
    // Both paths end in a separator, so callers can append a file name directly, as in Source() +
    // "quarn.msi".
    std::string Source() const { return dir_ / "source/"; }
    std::string Target() const { return dir_ / "target/"; }
    // A package with an external signature in `directory`.
    Bytes PlaceExternal(const std::string& directory, std::size_t size, std::uint32_t seed = 1) {
        const Bytes payload = sigtest::Payload(size, seed);
        const Bytes signedPackage =
            quarnsign::SignPackage(sigtest::DevKey(), payload, sigtest::StandardFacts());
        // The signed package is the payload followed by the signature block. quarn.msi therefore
        // gets only the payload, and the bytes from offset `size` on become the separate signature
        // file.
        WriteBytes(directory + "quarn.msi", payload);
        WriteBytes(directory + "quarn-msi.info",
                   Bytes(signedPackage.begin() + size, signedPackage.end()));
        return payload;
    }

    // Temporary root for the test, holding source/, target/ and whatever else each test adds under
    // it.
    testsupport::TempDir dir_;
};

// A suffix changes only the package name ("tmp" gives quarn-msi.tmp), while the signature file
// stays quarn-msi.info. A directory given without a trailing separator gets one.
TEST_F(MsiFileTest, SetPathNamesTheFilesAndChecks) {
    struct Case {
        const char* name;
        std::string directory;
        std::string suffix;
        std::string package, signature;
    };
    const std::string dir = Source();
    // The same directory with its trailing separator removed.
    const std::string bare = dir.substr(0, dir.size() - 1);
    const Case cases[] = {
        {"default name", dir, "", dir + "quarn.msi", dir + "quarn-msi.info"},
        {"suffix", dir, "tmp", dir + "quarn-msi.tmp", dir + "quarn-msi.info"},
        {"directory without separator", bare, "", dir + "quarn.msi", dir + "quarn-msi.info"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MsiFile file;
        file.SetPath(c.directory, c.suffix);
        EXPECT_EQ(file.GetDirectory(), dir);
        EXPECT_EQ(file.GetPackagePath(), c.package);
        EXPECT_EQ(file.GetSignaturePath(), c.signature);
        // None of the files were written, so each case ends in eNoFile rather than eInvalidPath.
        EXPECT_EQ(file.GetState(), MsiFileState::eNoFile);
    }

    MsiFile file;
    file.SetPath(dir, {});
    // An empty directory after a valid one clears all three paths and gives eInvalidPath. A full
    // check afterwards leaves that state as it is.
    file.SetPath("", {});
    EXPECT_EQ(file.GetPackagePath(), "");
    EXPECT_EQ(file.GetSignaturePath(), "");
    EXPECT_EQ(file.GetDirectory(), "");
    EXPECT_EQ(file.GetState(), MsiFileState::eInvalidPath);
    file.CheckFile(CheckMode::eFull);
    EXPECT_EQ(file.GetState(), MsiFileState::eInvalidPath) << "a slot without directory";
}

TEST_F(MsiFileTest, CheckFileMapsTheSignatureResult) {
    const Bytes payload = sigtest::Payload(kPayloadSize);
    const Bytes signedPackage =
        quarnsign::SignPackage(sigtest::DevKey(), payload, sigtest::StandardFacts());
    // The signature block is the tail of the signed package after the 20000 payload bytes; the
    // external cases write it as quarn-msi.info.
    const Bytes block(signedPackage.begin() + kPayloadSize, signedPackage.end());
    const std::string package = Source() + "quarn.msi";
    const std::string signature = Source() + "quarn-msi.info";
    struct Case {
        const char* name;
        Bytes packageContent;   // empty: no package file
        Bytes signatureContent; // empty: no signature file
        CheckMode mode;
        bool cancel;
        MsiFileState state;
        Location location;
        bool factsLoaded;
    };
    // A quick check stops at eGoodFileSize and a full check reaches eGoodSignature. A payload one
    // byte longer than PLL loads the facts but is eBadSignature. 900 bytes that are not a block
    // load nothing. A cancelled full check keeps the facts but reports eNoSignature.
    const Case cases[] = {
        {"internal, quick", signedPackage, Bytes{}, CheckMode::eQuick, false,
         MsiFileState::eGoodFileSize, Location::eInternalSignature, true},
        {"internal, full", signedPackage, Bytes{}, CheckMode::eFull, false,
         MsiFileState::eGoodSignature, Location::eInternalSignature, true},
        {"external, quick", payload, block, CheckMode::eQuick, false, MsiFileState::eGoodFileSize,
         Location::eExternalSignature, true},
        {"no package", Bytes{}, block, CheckMode::eQuick, false, MsiFileState::eNoFile,
         Location::eNoSignature, false},
        {"no block and no signature file", payload, Bytes{}, CheckMode::eQuick, false,
         MsiFileState::eNoFile, Location::eNoSignature, false},
        {"external, wrong length", sigtest::Concat(payload, Bytes{1}), block, CheckMode::eQuick,
         false, MsiFileState::eBadSignature, Location::eNoSignature, true},
        {"signature file unreadable as a block", payload, sigtest::Payload(900), CheckMode::eQuick,
         false, MsiFileState::eBadSignature, Location::eNoSignature, false},
        {"full check cancelled", signedPackage, Bytes{}, CheckMode::eFull, true,
         MsiFileState::eCancelledByUser, Location::eNoSignature, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are removed first, so only the contents a case gives exist while that case
        // runs.
        testsupport::RemoveTree(package);
        testsupport::RemoveTree(signature);
        if (!c.packageContent.empty()) {
            WriteBytes(package, c.packageContent);
        }
        if (!c.signatureContent.empty()) {
            WriteBytes(signature, c.signatureContent);
        }
        MsiFile file;
        file.SetPath(Source(), {});
        // The flag is already 1 before the call in the cancelled case, and 0 in all the others.
        std::atomic<std::uint8_t> cancel{static_cast<std::uint8_t>(c.cancel ? 1 : 0)};
        file.CheckFile(c.mode, &cancel);
        EXPECT_EQ(file.GetState(), c.state);
        EXPECT_EQ(file.GetSignatureLocation(), c.location);
        MsiSignatureInfo info;
        file.GetInfo(info);
        // The facts of a signature that loaded stay, whatever the payload check found.
        EXPECT_EQ(info.PayloadLength, c.factsLoaded ? kPayloadSize : 0u);
        EXPECT_EQ(info.PackageId, c.factsLoaded ? "0004.0003.0020" : "");
    }
}

TEST_F(MsiFileTest, SeparateSignatureLeavesTheBarePackageAndItsSignatureFile) {
    const Bytes payload = sigtest::Payload(kPayloadSize);
    const Bytes signedPackage =
        quarnsign::SignPackage(sigtest::DevKey(), payload, sigtest::StandardFacts());
    WriteBytes(Source() + "quarn.msi", signedPackage);
    MsiFile file;
    file.SetPath(Source(), {});
    // SetPath has already found the block inside quarn.msi.
    ASSERT_EQ(file.GetSignatureLocation(), Location::eInternalSignature);

    // Splitting leaves quarn.msi holding only the payload and puts the block bytes after it into
    // quarn-msi.info.
    ASSERT_TRUE(file.SeparateSignature());
    EXPECT_EQ(ReadBytes(Source() + "quarn.msi"), payload);
    EXPECT_EQ(ReadBytes(Source() + "quarn-msi.info"),
              Bytes(signedPackage.begin() + kPayloadSize, signedPackage.end()));
    EXPECT_EQ(file.GetState(), MsiFileState::eGoodFileSize) << "the state is not changed";

    // Only a new check sees that the signature now sits in its own file.
    file.CheckFile(CheckMode::eQuick);
    EXPECT_EQ(file.GetState(), MsiFileState::eGoodFileSize);
    EXPECT_EQ(file.GetSignatureLocation(), Location::eExternalSignature);
    file.CheckFile(CheckMode::eFull);
    EXPECT_EQ(file.GetState(), MsiFileState::eGoodSignature);

    // Separate already: true, nothing changes.
    EXPECT_TRUE(file.SeparateSignature());
    EXPECT_EQ(ReadBytes(Source() + "quarn.msi"), payload);

    // Nothing to separate.
    WriteBytes(Target() + "quarn.msi", payload);
    // The trailing underscore keeps the name clear of the keyword unsigned.
    MsiFile unsigned_;
    unsigned_.SetPath(Target(), {});
    // A package without a block has nothing to split. The call returns false and writes no
    // signature file.
    EXPECT_FALSE(unsigned_.SeparateSignature());
    EXPECT_FALSE(testsupport::PathExists(Target() + "quarn-msi.info"));
}

TEST_F(MsiFileTest, CopyFileCopiesPackageAndSignatureWithProgress) {
    // Two full buffers plus 12345 bytes give three chunks, so progress is reported at one buffer,
    // two buffers and finally at the whole size.
    const std::size_t size = 2 * MsiFile::kCopyBufferSize + 12345;
    const Bytes payload = PlaceExternal(Source(), size);
    // Stale files in the target are replaced.
    WriteBytes(Target() + "quarn.msi", sigtest::Payload(5 * MsiFile::kCopyBufferSize, 9));
    WriteBytes(Target() + "quarn-msi.info", Bytes{1, 2, 3});

    MsiFile source;
    source.SetPath(Source(), {});
    ASSERT_EQ(source.GetState(), MsiFileState::eGoodFileSize);
    RecordingConsumer progress;
    std::string message = "untouched", second = "untouched";
    std::atomic<std::uint8_t> cancel{0};
    ASSERT_TRUE(source.CopyFile(Target(), &progress, message, second, &cancel));
    // A successful copy does not touch either message string.
    EXPECT_EQ(message, "untouched");
    EXPECT_EQ(ReadBytes(Target() + "quarn.msi"), payload);
    EXPECT_EQ(ReadBytes(Target() + "quarn-msi.info"), ReadBytes(Source() + "quarn-msi.info"));

    using Call = std::pair<std::uint32_t, std::uint32_t>;
    const std::vector<Call> expected = {
        {MsiFile::kCopyBufferSize, size}, {2 * MsiFile::kCopyBufferSize, size}, {size, size}};
    EXPECT_EQ(progress.calls, expected);

    // A fresh MsiFile on the target passes both the quick and the full check, so both copied files
    // are complete.
    MsiFile target;
    target.SetPath(Target(), {});
    EXPECT_EQ(target.GetState(), MsiFileState::eGoodFileSize);
    target.CheckFile(CheckMode::eFull);
    EXPECT_EQ(target.GetState(), MsiFileState::eGoodSignature);
}

TEST_F(MsiFileTest, CopyFileCancelledAfterTheFirstChunk) {
    // Three full buffers; the consumer raises the flag after its first call.
    const std::size_t size = 3 * MsiFile::kCopyBufferSize;
    const Bytes payload = PlaceExternal(Source(), size);
    MsiFile source;
    source.SetPath(Source(), {});
    std::atomic<std::uint8_t> cancel{0};
    RecordingConsumer progress;
    progress.cancel = &cancel;
    progress.cancelAfter = 1;
    std::string message, second;
    // A cancelled copy returns false but leaves both messages empty.
    EXPECT_FALSE(source.CopyFile(Target(), &progress, message, second, &cancel));
    EXPECT_EQ(message, "");
    EXPECT_EQ(second, "");
    EXPECT_EQ(progress.calls.size(), 1u);
    const Bytes copied = ReadBytes(Target() + "quarn.msi");
    // The target file already has the full length because it was sized before any data was
    // written. Only its first chunk matches the payload.
    ASSERT_EQ(copied.size(), size) << "pre-sized to the payload length";
    EXPECT_TRUE(
        std::equal(payload.begin(), payload.begin() + MsiFile::kCopyBufferSize, copied.begin()));
    EXPECT_NE(copied, payload) << "the target stays incomplete";
    // After a cancel no signature file is written, so the target does not pass as a good package.
    EXPECT_FALSE(testsupport::PathExists(Target() + "quarn-msi.info"));
    MsiFile target;
    target.SetPath(Target(), {});
    EXPECT_NE(target.GetState(), MsiFileState::eGoodFileSize);
}

TEST_F(MsiFileTest, CopyFileFailuresGiveMessages) {
    // Catalog text 11070 is expected in the cases that fail on a file path, and 16914 in the
    // empty-target and copy-onto-source cases.
    const std::string pathText = FormatCatalogText(11070);
    // An empty catalog text would make find() return 0 and let every mustContain check pass
    // without testing anything.
    ASSERT_FALSE(FormatCatalogText(16914).empty()) << "the catalog is embedded";

    struct Case {
        const char* name;
        std::function<void()> setup;
        std::string targetDirectory;
        std::string mustContain;
        std::string path; // the path named last in the message
    };
    // Each "copy onto itself" case reaches the source folder under a different spelling: as it is,
    // in capitals, and through target/.. with a capital S.
    const Case cases[] = {
        {"empty target directory", [] {}, "", FormatCatalogText(16914), ""},
        {"copy onto itself", [&] { PlaceExternal(Source(), 10000); }, Source(),
         FormatCatalogText(16914), Source()},
        // The platform finds names without regard to case: this is the source folder too.
        {"copy onto itself spelled in capitals", [&] { PlaceExternal(Source(), 10000); },
         dir_ / "SOURCE/", FormatCatalogText(16914), dir_ / "SOURCE/"},
        {"copy onto itself through another path", [&] { PlaceExternal(Source(), 10000); },
         dir_ / "target/../Source", FormatCatalogText(16914), dir_ / "target/../Source"},
        {"no source package", [] {}, Target(), pathText, Source() + "quarn.msi"},
        {"target folder missing", [&] { PlaceExternal(Source(), 10000); }, dir_ / "missing/",
         pathText, dir_ / "missing/quarn.msi"},
        {"source without signature file",
         [&] {
             PlaceExternal(Source(), 10000);
             testsupport::RemoveTree(Source() + "quarn-msi.info");
         },
         Target(), pathText, Target() + "quarn.msi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The source folder is recreated empty, so each setup starts from nothing.
        testsupport::RemoveTree(Source());
        testsupport::MakeDirectories(Source());
        c.setup();
        // Recorded before the copy, so the check further down only runs when a complete source
        // package existed.
        const bool placed = testsupport::PathExists(Source() + "quarn-msi.info");
        MsiFile source;
        source.SetPath(Source(), {});
        std::string message, second;
        // Progress consumer and cancel flag may both be null.
        EXPECT_FALSE(source.CopyFile(c.targetDirectory, nullptr, message, second, nullptr));
        EXPECT_NE(message.find(c.mustContain), std::string::npos) << message;
        // The message ends with a line break and the path it names. In the empty-target case that
        // path is "", so the message ends in "\n".
        EXPECT_TRUE(EndsWith(message, "\n" + c.path)) << message;
        // In these failures both messages match; the full-volume test below shows a case where
        // they differ.
        EXPECT_EQ(second, message);
        // A refused copy leaves the source slot whole.
        if (c.mustContain == FormatCatalogText(16914) && placed) {
            EXPECT_TRUE(testsupport::PathExists(Source() + "quarn.msi"));
            EXPECT_TRUE(testsupport::PathExists(Source() + "quarn-msi.info"));
            source.CheckFile(CheckMode::eFull);
            EXPECT_EQ(source.GetState(), MsiFileState::eGoodSignature);
        }
    }
}

// A volume too small for the package: the pre-sizing fails before any data is written, and the
// first message tells how much space is needed.
class MsiFileFullVolumeTest : public MsiFileTest {
protected:
    // The base SetUp can skip, and GTEST_SKIP only leaves that function, so this one checks
    // IsSkipped before mounting. Without a 1 MB tmpfs of its own, the test skips.
    void SetUp() override {
        MsiFileTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        volume_ = dir_ / "volume";
        std::string why;
        if (!platform::testing::MountTestVolume(volume_, "tmpfs", "size=1m", &why)) {
            GTEST_SKIP() << "no small volume of our own here: " << why;
        }
        mounted_ = true;
    }
    // Unmounts only what SetUp mounted.
    void TearDown() override {
        if (mounted_) {
            platform::testing::UnmountTestVolume(volume_);
        }
    }

    // A sparse package of `size` bytes (zeros) with an external signature whose tail signature
    // holds; the payload signature is not needed by the quick check of a copy.
    void PlaceSparse(std::size_t size) {
        const std::string package = Source() + "quarn.msi";
        // The old file is removed and an empty one written, then grown by ResizeFile, so even 1.5
        // GB of zeros needs no written data.
        testsupport::RemoveTree(package);
        WriteBytes(package, {});
        testsupport::ResizeFile(package, size);
        const Bytes zeros(8192, 0);
        // PLL is the size cast to 32 bits, so each size in the table must fit in 32 bits;
        // 1'500'000'000 does.
        const Bytes block = quarnsign::BuildRawBlock(
            sigtest::DevKey(), static_cast<std::uint32_t>(size), Bytes(384, 0),
            quarnsign::Sign(sigtest::DevKey(), zeros), sigtest::StandardFacts());
        WriteBytes(Source() + "quarn-msi.info", block);
    }

    std::string volume_;
    bool mounted_ = false;
};

TEST_F(MsiFileFullVolumeTest, CopyFileToAFullVolumeNamesTheSpaceNeeded) {
    struct Case {
        std::size_t size;
        const char* space;
    };
    // The expected space lies strictly above the size: the next 100 MB below 1 GB, then the next
    // 0.1 GB. For example, 250,000,000 gives 300 MB, 900,000,000 exactly gives 1.0 GB, 899,999,999
    // gives 900 MB and 1,500,000,000 gives 1.6 GB.
    const Case cases[] = {
        {1'500'000'000, "1.6 GB"}, {250'000'000, "300 MB"}, {99'999'999, "100 MB"},
        {999'999'999, "1.0 GB"},   {900'000'000, "1.0 GB"}, {899'999'999, "900 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        PlaceSparse(c.size);
        MsiFile source;
        source.SetPath(Source(), {});
        ASSERT_EQ(source.GetState(), MsiFileState::eGoodFileSize);
        std::string message, second;
        EXPECT_FALSE(source.CopyFile(volume_, nullptr, message, second, nullptr));
        // The hint is the catalog text 16915 filled with the expected space, checked to really
        // contain it.
        const std::string hint = FormatCatalogText(16915, {std::string(c.space)});
        EXPECT_NE(hint.find(c.space), std::string::npos) << hint;
        EXPECT_TRUE(EndsWith(message, "\n\n" + hint)) << message;
        // volume_ has no trailing separator, so the path in the second message adds "/" before
        // quarn.msi.
        EXPECT_TRUE(EndsWith(second, "\n" + volume_ + "/quarn.msi")) << second;
        // The first message is the second one followed by a blank line and the space hint.
        EXPECT_EQ(message, second + "\n\n" + hint);
    }
}

} // namespace
