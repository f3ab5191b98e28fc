/*
 * Exercises named streams attached to a file: writing, reading, replacing and removing them, the
 * errno value each failure leaves in GetLastError, and how moves, copies and deletes carry or drop
 * them. Every test starts from the fixture's file, which holds "package" and one stream kResume
 * set to kRecord. Tests that need a second volume, a volume without streams or a full volume use
 * the scoped_mount.h helpers and skip when those cannot be set up.
 */
#include "platform/streams.h"

#include <cerrno>
#include <filesystem>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/file.h"
#include "scoped_mount.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::ReadFileOrFail;
using testsupport::WriteFileOrFail;

constexpr const char* kResume = "qvhresume";
constexpr const char* kRecord = "<ValidCount>1048576</ValidCount>";

// Casts an errno number straight to ErrorCode, so each check asserts that GetLastError reports the
// raw errno value.
platform::ErrorCode Code(int error) {
    return static_cast<platform::ErrorCode>(error);
}

std::string StreamOf(const std::string& path, const std::string& stream) {
    std::string content;
    if (!platform::ReadFileStream(path, stream, &content)) {
        return "<none>";
    }
    return content;
}

class StreamsTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFileOrFail(path_, "package");
        // A fatal failure here stops the test before its body runs if the starting stream cannot
        // be written.
        ASSERT_TRUE(platform::WriteFileStream(path_, kResume, kRecord));
    }

    testsupport::TempDir dir_;
    // Declared after dir_, so the folder already exists when this path is built from it.
    const std::string path_ = dir_ / "quarn-msi.tmp";
};

TEST_F(StreamsTest, WriteReadReplaceRemove) {
    EXPECT_EQ(StreamOf(path_, kResume), kRecord);
    EXPECT_EQ(StreamOf(dir_ / "QUARN-MSI.TMP", kResume), kRecord); // names without case
    ASSERT_TRUE(platform::WriteFileStream(path_, kResume, "<ValidCount>7</ValidCount>"));
    EXPECT_EQ(StreamOf(path_, kResume), "<ValidCount>7</ValidCount>");
    ASSERT_TRUE(platform::WriteFileStream(path_, "empty", ""));
    EXPECT_EQ(StreamOf(path_, "empty"), "");
    // Built with an explicit length of 4 because the embedded NUL would end a plain literal; the
    // NUL and the 0xff byte check that values pass through unchanged.
    const std::string binary("a\0b\xff", 4);
    ASSERT_TRUE(platform::WriteFileStream(path_, "binary", binary));
    EXPECT_EQ(StreamOf(path_, "binary"), binary);
    // The file's own content is untouched.
    EXPECT_EQ(ReadFileOrFail(path_), "package");

    ASSERT_TRUE(platform::RemoveFileStream(path_, kResume));
    std::string content;
    EXPECT_FALSE(platform::ReadFileStream(path_, kResume, &content));
    EXPECT_EQ(platform::GetLastError(), Code(ENOENT));
    // Removing an already removed stream fails with ENOENT rather than succeeding silently.
    EXPECT_FALSE(platform::RemoveFileStream(path_, kResume));
    EXPECT_EQ(platform::GetLastError(), Code(ENOENT));
}

TEST_F(StreamsTest, Failures) {
    const struct {
        const char* name;
        std::string path;
        std::string stream;
        int error;
    } cases[] = {
        {"missing file", dir_ / "missing", kResume, ENOENT},
        {"missing stream", path_, "other", ENOENT},
        {"empty name", path_, "", EINVAL},
        {"name with a colon", path_, "a:b", EINVAL},
        {"name with a slash", path_, "a/b", EINVAL},
        {"overlong name", path_, std::string(300, 'n'), EINVAL},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        std::string content;
        EXPECT_FALSE(platform::ReadFileStream(test.path, test.stream, &content));
        EXPECT_EQ(platform::GetLastError(), Code(test.error));
        // Writes are only tried where writing must fail too: for "missing stream" on the existing
        // file, a write would simply create the stream.
        if (test.error == EINVAL || test.path != path_) {
            EXPECT_FALSE(platform::WriteFileStream(test.path, test.stream, "x"));
            EXPECT_EQ(platform::GetLastError(), Code(test.error));
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "missing")); // writing does not create the file
}

TEST_F(StreamsTest, FileSystemWithoutStreams) {
    // /proc holds no extended attributes.
    std::string content;
    // Reading a stream under /proc fails with ENOTSUP, not ENOENT, which tells an unsupported file
    // system apart from an absent stream.
    EXPECT_FALSE(platform::ReadFileStream("/proc/self/status", kResume, &content));
    EXPECT_EQ(platform::GetLastError(), Code(ENOTSUP));

    platformtest::ScopedMount volume(dir_ / "ram", "ramfs", nullptr);
    if (!volume.Mounted()) {
        GTEST_SKIP() << volume.Why();
    }
    const std::string path = volume.Path() + "download.tmp";
    WriteFileOrFail(path, "data");
    // On ramfs, both writing and reading a stream report ENOTSUP.
    EXPECT_FALSE(platform::WriteFileStream(path, kResume, kRecord));
    EXPECT_EQ(platform::GetLastError(), Code(ENOTSUP));
    EXPECT_FALSE(platform::ReadFileStream(path, kResume, &content));
    EXPECT_EQ(platform::GetLastError(), Code(ENOTSUP));

    // A copy there keeps the content and drops the streams, as on a volume without them.
    ASSERT_TRUE(
        platform::CopyFileTo(path_, volume.Path() + "copy", platform::CopyMode::FailIfExists));
    EXPECT_EQ(ReadFileOrFail(volume.Path() + "copy"), "package");
}

TEST_F(StreamsTest, RenameCarriesStreams) {
    const std::string target = dir_ / "quarn.msi";
    // A move within one folder keeps the stream on the new name and leaves nothing at the old
    // path.
    ASSERT_TRUE(platform::MovePath(path_, target, platform::MoveMode::FailIfExists));
    EXPECT_EQ(StreamOf(target, kResume), kRecord);
    EXPECT_EQ(platform::GetPathKind(path_), platform::PathKind::None);
}

TEST_F(StreamsTest, DeleteRemovesStreams) {
    ASSERT_TRUE(platform::RemoveFile(path_));
    WriteFileOrFail(path_, "new");
    // A new file at the old path starts without streams, so streams do not outlive the file they
    // belong to.
    EXPECT_EQ(StreamOf(path_, kResume), "<none>");
}

TEST_F(StreamsTest, MoveModes) {
    const std::string target = dir_ / "quarn.msi";
    WriteFileOrFail(target, "old package");
    ASSERT_TRUE(platform::WriteFileStream(target, "old", "1"));

    // FailIfExists refuses with EEXIST and leaves both files as they were.
    EXPECT_FALSE(platform::MovePath(path_, target, platform::MoveMode::FailIfExists));
    EXPECT_EQ(platform::GetLastError(), Code(EEXIST));
    EXPECT_EQ(ReadFileOrFail(target), "old package");
    EXPECT_EQ(ReadFileOrFail(path_), "package");

    // ReplaceExisting replaces the target whole: its content and stream come from the source, and
    // its own "old" stream is gone.
    ASSERT_TRUE(platform::MovePath(path_, target, platform::MoveMode::ReplaceExisting));
    EXPECT_EQ(ReadFileOrFail(target), "package");
    EXPECT_EQ(StreamOf(target, kResume), kRecord);
    EXPECT_EQ(StreamOf(target, "old"), "<none>");
    // The source is gone after the move, so repeating it fails with ENOENT.
    EXPECT_FALSE(platform::MovePath(path_, target, platform::MoveMode::ReplaceExisting));
    EXPECT_EQ(platform::GetLastError(), Code(ENOENT));
}

TEST_F(StreamsTest, MoveAcrossFileSystemsCopiesAndDeletes) {
    platformtest::OtherVolumeFolder other(dir_.Path());
    if (other.Path().empty()) {
        GTEST_SKIP() << "no second file system to move to (needs root for a tmpfs, or /dev/shm)";
    }
    // A distinctive mode, checked after the move, shows that permissions travel with the file.
    ASSERT_EQ(chmod(path_.c_str(), 0750), 0);
    platform::FileInfo before;
    ASSERT_TRUE(platform::GetFileInfo(path_, &before));

    const std::string target = other.Path() + "quarn.msi";
    // Across file systems the move copies and then deletes: the source disappears, while content,
    // stream, last write time and mode all arrive at the target.
    ASSERT_TRUE(platform::MovePath(path_, target, platform::MoveMode::FailIfExists));
    EXPECT_EQ(platform::GetPathKind(path_), platform::PathKind::None);
    EXPECT_EQ(ReadFileOrFail(target), "package");
    EXPECT_EQ(StreamOf(target, kResume), kRecord);
    platform::FileInfo after;
    ASSERT_TRUE(platform::GetFileInfo(target, &after));
    EXPECT_EQ(after.lastWriteTime, before.lastWriteTime);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);

    // Back again, onto a file that exists.
    WriteFileOrFail(path_, "in the way");
    // On the way back, FailIfExists leaves both the blocking file and the source intact;
    // ReplaceExisting then overwrites the blocking file and removes the source.
    EXPECT_FALSE(platform::MovePath(target, path_, platform::MoveMode::FailIfExists));
    EXPECT_EQ(platform::GetLastError(), Code(EEXIST));
    EXPECT_EQ(ReadFileOrFail(target), "package");
    ASSERT_TRUE(platform::MovePath(target, path_, platform::MoveMode::ReplaceExisting));
    EXPECT_EQ(ReadFileOrFail(path_), "package");
    EXPECT_EQ(StreamOf(path_, kResume), kRecord);
    EXPECT_EQ(platform::GetPathKind(target), platform::PathKind::None);

    // Directories do not move between volumes.
    std::filesystem::create_directory(dir_ / "folder");
    // A folder cannot be copied across, so the move fails with EXDEV.
    EXPECT_FALSE(platform::MovePath(dir_ / "folder", other.Path() + "folder",
                                    platform::MoveMode::FailIfExists));
    EXPECT_EQ(platform::GetLastError(), Code(EXDEV));
}

TEST_F(StreamsTest, CopyCarriesContentStreamsAndReplacesTheTargetsStreams) {
    const std::string target = dir_ / "setup.exe";
    ASSERT_EQ(chmod(path_.c_str(), 0755), 0);
    ASSERT_TRUE(platform::CopyFileTo(path_, target, platform::CopyMode::FailIfExists));
    EXPECT_EQ(ReadFileOrFail(target), "package");
    EXPECT_EQ(StreamOf(target, kResume), kRecord);
    EXPECT_EQ(StreamOf(path_, kResume), kRecord); // the source keeps its own
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u); // a copied program stays executable

    // Gives the target a stream of its own and new content, so the next steps can show what a
    // refused copy and a replacing copy leave behind.
    ASSERT_TRUE(platform::WriteFileStream(target, "stale", "x"));
    WriteFileOrFail(target, "changed");
    // FailIfExists refuses with EEXIST and keeps the target's changed content.
    EXPECT_FALSE(platform::CopyFileTo(path_, target, platform::CopyMode::FailIfExists));
    EXPECT_EQ(platform::GetLastError(), Code(EEXIST));
    EXPECT_EQ(ReadFileOrFail(target), "changed");

    ASSERT_TRUE(platform::WriteFileStream(path_, kResume, "<ValidCount>2</ValidCount>"));
    // ReplaceExisting brings the source's updated stream and drops the target's "stale" one rather
    // than merging them.
    ASSERT_TRUE(platform::CopyFileTo(path_, target, platform::CopyMode::ReplaceExisting));
    EXPECT_EQ(ReadFileOrFail(target), "package");
    EXPECT_EQ(StreamOf(target, kResume), "<ValidCount>2</ValidCount>");
    EXPECT_EQ(StreamOf(target, "stale"), "<none>");
}

TEST_F(StreamsTest, CopyFailuresLeaveNoTarget) {
    // Onto itself: refused by the sharing rules, and the file survives.
    EXPECT_FALSE(platform::CopyFileTo(path_, path_, platform::CopyMode::ReplaceExisting));
    EXPECT_EQ(ReadFileOrFail(path_), "package");
    EXPECT_EQ(StreamOf(path_, kResume), kRecord);

    // A source that is being written by someone who denies others nothing but writing.
    platform::File writer;
    ASSERT_TRUE(writer.Open(path_, platform::FileAccess::Write, platform::FileShare::ReadWrite,
                            platform::FileDisposition::OpenExisting));
    // Copying fails with EBUSY while the writer has the source open, and no partial copy is left.
    EXPECT_FALSE(platform::CopyFileTo(path_, dir_ / "copy", platform::CopyMode::FailIfExists));
    EXPECT_EQ(platform::GetLastError(), Code(EBUSY));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "copy"));
    writer.Close();

    // A missing source fails with ENOENT, and no target is created.
    EXPECT_FALSE(
        platform::CopyFileTo(dir_ / "missing", dir_ / "copy", platform::CopyMode::FailIfExists));
    EXPECT_EQ(platform::GetLastError(), Code(ENOENT));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "copy"));
}

TEST_F(StreamsTest, CopyToAFullVolumeLeavesNoTarget) {
    platformtest::ScopedMount volume(dir_ / "small", "tmpfs", "size=64k");
    if (!volume.Mounted()) {
        GTEST_SKIP() << volume.Why();
    }
    // 256 * 1024 = 262144 bytes is four times the volume's 64k, so the copy must run out of space.
    WriteFileOrFail(path_, std::string(256 * 1024, 'p'));
    const std::string target = volume.Path() + "copy";
    EXPECT_FALSE(platform::CopyFileTo(path_, target, platform::CopyMode::FailIfExists));
    // The copy reports ENOSPC and leaves no partial target behind.
    EXPECT_EQ(platform::GetLastError(), Code(ENOSPC));
    EXPECT_EQ(platform::GetPathKind(target), platform::PathKind::None);
}

} // namespace
