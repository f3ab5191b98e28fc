#include "quarnsign/pendingfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using platform::NewFileReaders;

fs::perms Permissions(const std::string& path) {
    return fs::status(path).permissions() & fs::perms::all;
}

TEST(PendingFile, CommitRenamesAndADroppedFileLeavesNothing) {
    testsupport::TempDir dir;
    const std::string target = dir / "out.bin";
    {
        quarnsign::PendingFile file(target);
        std::string error;
        ASSERT_TRUE(file.Open(NewFileReaders::Everyone, error)) << error;
        EXPECT_TRUE(fs::exists(file.TempPath()));
        EXPECT_TRUE(file.Write("abc", 3));
    }
    EXPECT_TRUE(fs::is_empty(dir.Path())) << "dropped uncommitted: no target, no temporary file";

    quarnsign::PendingFile file(target);
    std::string error;
    ASSERT_TRUE(file.Open(NewFileReaders::Everyone, error)) << error;
    ASSERT_TRUE(file.Write("abc", 3));
    ASSERT_TRUE(file.Commit(error)) << error;
    EXPECT_EQ(testsupport::ReadFileOrFail(target), "abc");
    EXPECT_FALSE(fs::exists(file.TempPath()));
}

TEST(PendingFile, ASecretIsOwnerOnlyFromItsCreation) {
    testsupport::TempDir dir;
    quarnsign::PendingFile file(dir / "key.pem");
    std::string error;
    ASSERT_TRUE(file.Open(NewFileReaders::OwnerOnly, error)) << error;
    // Nothing has been written yet: the file was created this way.
    EXPECT_EQ(Permissions(file.TempPath()), fs::perms::owner_read | fs::perms::owner_write);

    const std::string shared = dir / "public.der";
    ASSERT_TRUE(quarnsign::WriteWholeFile(shared, "p", 1, NewFileReaders::Everyone, error));
    const std::string secret = dir / "private.der";
    ASSERT_TRUE(quarnsign::WriteWholeFile(secret, "s", 1, NewFileReaders::OwnerOnly, error));
    EXPECT_EQ(Permissions(secret), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(testsupport::ReadFileOrFail(secret), "s");
}

TEST(PendingFile, AMissingFolderFailsWithItsReason) {
    testsupport::TempDir dir;
    quarnsign::PendingFile file(dir / "missing/out.bin");
    std::string error;
    EXPECT_FALSE(file.Open(NewFileReaders::OwnerOnly, error));
    EXPECT_NE(error.find("cannot create " + file.TempPath()), std::string::npos) << error;
}

} // namespace
