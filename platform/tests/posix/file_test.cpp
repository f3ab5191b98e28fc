/*
 * Tests the POSIX file layer: sharing modes between handles in one process and across processes,
 * open dispositions, reading, writing, seeking and sizing, write-through flags, case-blind path
 * lookup, file identity and directory listing. Cross-process cases spawn platform_file_child
 * through Child and talk to it over two pipes: the child prints one report line after its open and
 * holds the file until its standard input reaches end of file. Compatible states the expected
 * sharing rule, so every pairing of modes can be checked against it. Most tests start from
 * FileTest, whose SetUp writes the seven bytes "content" to path_ in a fresh temporary directory.
 */
#include "platform/file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../../posix/pathcase_internal.h"
#include "platform/error.h"
#include "scoped_mount.h"
#include "testsupport/testsupport.h"

// Passed to posix_spawn so the child runs with this process's environment.
extern char** environ;

namespace {

using platform::FileAccess;
using platform::FileDisposition;
using platform::FileShare;
using testsupport::ReadFileOrFail;
using testsupport::WriteFileOrFail;

// Short aliases that keep the case tables below on one line each.
constexpr FileAccess R = FileAccess::Read;
constexpr FileAccess W = FileAccess::Write;
constexpr FileAccess RW = FileAccess::ReadWrite;
constexpr FileShare kNone = FileShare::None;
constexpr FileShare kR = FileShare::Read;
constexpr FileShare kW = FileShare::Write;
constexpr FileShare kRW = FileShare::ReadWrite;

// Gives the same words that platform_file_child parses for access and sharing. Any value that is
// neither R nor W prints as "rw".
const char* AccessName(FileAccess access) {
    return access == R ? "r" : access == W ? "w" : "rw";
}

const char* ShareName(FileShare share) {
    return share == kNone ? "none" : share == kR ? "r" : share == kW ? "w" : "rw";
}

struct OpenMode {
    FileAccess access;
    FileShare share;
};

// Used only for SCOPED_TRACE text, for example "r/share rw".
std::string Describe(OpenMode mode) {
    return std::string(AccessName(mode.access)) + "/share " + ShareName(mode.share);
}

// The rule of the system: a second open succeeds when each open's access is among what the other
// shares.
bool Compatible(OpenMode a, OpenMode b) {
    // Treats access and share values as bit sets in which the same bit means the same operation.
    // Example: a = {R, kR} and b = {W, kRW}. R is inside rw, but W is not inside r, so the second
    // half is nonzero and the pair is refused.
    const auto bits = [](auto value) { return static_cast<unsigned>(value); };
    return (bits(a.access) & ~bits(b.share)) == 0 && (bits(b.access) & ~bits(a.share)) == 0;
}

// A second process that holds a file open (platform_file_child) until released.
class Child {
public:
    // Both pipes are created close-on-exec so that the child cannot inherit the parent's ends.
    // Otherwise the child would hold its own write end of stdin and never see end of file after
    // Release. When either pipe fails, the object stays unstarted with no descriptors.
    explicit Child(const std::vector<std::string>& arguments) {
        int toChild[2];
        int fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0) {
            return;
        }
        if (pipe2(fromChild, O_CLOEXEC) != 0) {
            close(toChild[0]);
            close(toChild[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // dup2 gives the child its stdin and stdout on descriptors without the close-on-exec flag,
        // so only these two copies survive the exec.
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        // The macro is used as the path posix_spawn runs, with no PATH search. The char pointers
        // in argv point into the strings of all, which lives until after the spawn.
        std::vector<std::string> all = {QUARN_FILE_CHILD_PROGRAM};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : all) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        // posix_spawn reports failure through its return value. pid_ is reset so that Started is
        // false; the pipe ends are still stored below so that the destructor closes them.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes its copies of the child's ends. Once the child exits, ReadLine then
        // gets end of file instead of blocking on the parent's own write end.
        close(toChild[0]);
        close(fromChild[1]);
        input_ = toChild[1];
        output_ = fromChild[0];
    }
    ~Child() {
        // Release must come before Wait: the child loops on stdin and ends only after end of file,
        // so waiting first would block forever.
        Release();
        Wait();
        if (output_ >= 0) {
            close(output_);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // False when pipe creation or the spawn failed.
    bool Started() const { return pid_ > 0; }

    // The child's report: "OK" or "ERR <code>"; empty when it ended without one.
    std::string ReadLine() {
        std::string line;
        char c;
        // Reads one byte at a time and stops at newline, end of stream or a read error. The
        // newline itself is not kept.
        while (output_ >= 0 && read(output_, &c, 1) == 1 && c != '\n') {
            line += c;
        }
        return line;
    }

    // Lets the child close the file and end.
    void Release() {
        // Closing the only write end of the child's stdin ends its getline loop. Repeated calls do
        // nothing.
        if (input_ >= 0) {
            close(input_);
            input_ = -1;
        }
    }

    // Waits again when interrupted by a signal. It returns the raw waitpid status, or 0 when there
    // is no child. pid_ is cleared so the destructor's second call does nothing.
    int Wait() {
        int status = 0;
        if (pid_ > 0) {
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
        return status;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
};

class FileTest : public ::testing::Test {
protected:
    // Runs before each test, so every test starts from a file holding exactly "content" (7 bytes).
    void SetUp() override { WriteFileOrFail(path_, "content"); }

    testsupport::TempDir dir_;
    // Initialised from dir_, which works only because dir_ is declared first and so constructed
    // first.
    const std::string path_ = dir_ / "shared.bin";
};

// ---- sharing

struct SharingCase {
    OpenMode first;
    OpenMode second;
    bool allowed;
};

// Each row opens first and then second on the same file. allowed is what the second open must
// return; every row agrees with Compatible.
const SharingCase kSharingCases[] = {
    {{R, kR}, {R, kR}, true},      // readers that deny writers
    {{R, kR}, {W, kRW}, false},    // a writer while a reader denies writing
    {{R, kRW}, {W, kRW}, true},    // a writer beside a tolerant reader
    {{R, kRW}, {R, kNone}, false}, // denying reading while somebody reads
    {{W, kR}, {R, kRW}, true},     // the log writer: writers denied, readers welcome
    {{W, kR}, {W, kR}, false},     // a second writer
    {{W, kR}, {R, kR}, false},     // a reader that denies writing while somebody writes
    {{RW, kNone}, {R, kRW}, false}, {{RW, kRW}, {RW, kRW}, true}, {{W, kW}, {W, kW}, true},
    {{W, kRW}, {R, kW}, true},      {{RW, kRW}, {R, kR}, false},  {{R, kNone}, {R, kRW}, false},
};

// first and second are scoped to one iteration, so their destructors release both opens before the
// next row runs.
TEST_F(FileTest, SharingWithinOneProcess) {
    for (const SharingCase& test : kSharingCases) {
        SCOPED_TRACE(Describe(test.first) + " then " + Describe(test.second));
        platform::File first;
        ASSERT_TRUE(
            first.Open(path_, test.first.access, test.first.share, FileDisposition::OpenExisting));
        platform::File second;
        // A refused open must return false, leave the handle closed and set the last error to
        // EBUSY.
        EXPECT_EQ(second.Open(path_, test.second.access, test.second.share,
                              FileDisposition::OpenExisting),
                  test.allowed);
        if (!test.allowed) {
            EXPECT_EQ(platform::GetLastError(), static_cast<platform::ErrorCode>(EBUSY));
            EXPECT_FALSE(second.IsOpen());
        }
    }
}

// Runs all 3 × 4 × 3 × 4 = 144 pairings and compares each with Compatible. New handles in every
// iteration mean no earlier open is still counted.
TEST_F(FileTest, SharingFollowsTheRuleForEveryPair) {
    const FileAccess accesses[] = {R, W, RW};
    const FileShare shares[] = {kNone, kR, kW, kRW};
    for (FileAccess a1 : accesses) {
        for (FileShare s1 : shares) {
            for (FileAccess a2 : accesses) {
                for (FileShare s2 : shares) {
                    const OpenMode first{a1, s1};
                    const OpenMode second{a2, s2};
                    SCOPED_TRACE(Describe(first) + " then " + Describe(second));
                    platform::File one;
                    platform::File two;
                    ASSERT_TRUE(one.Open(path_, a1, s1, FileDisposition::OpenExisting));
                    EXPECT_EQ(two.Open(path_, a2, s2, FileDisposition::OpenExisting),
                              Compatible(first, second));
                }
            }
        }
    }
}

// Trace: the reader shares only reading, so the writer (W) is refused.
TEST_F(FileTest, RefusedOpenLeavesNoTraceAndClosedOpenReleases) {
    platform::File reader;
    ASSERT_TRUE(reader.Open(path_, R, kR, FileDisposition::OpenExisting));
    platform::File writer;
    ASSERT_FALSE(writer.Open(path_, W, kRW, FileDisposition::OpenExisting));
    // The refused writer must not be counted: another reader that denies writing still opens.
    platform::File secondReader;
    // Succeeds only if the refused writer left no registration, since its W access would clash
    // with this reader's kR sharing.
    EXPECT_TRUE(secondReader.Open(path_, R, kR, FileDisposition::OpenExisting));
    secondReader.Close();
    reader.Close();
    // Sharing none, this open succeeds only if both closed readers were fully unregistered.
    EXPECT_TRUE(writer.Open(path_, W, kNone, FileDisposition::OpenExisting));
}

// holder shares nothing, so any open by another handle must fail while the moved object owns the
// file.
TEST_F(FileTest, MovedFileKeepsItsSharing) {
    platform::File holder;
    ASSERT_TRUE(holder.Open(path_, RW, kNone, FileDisposition::OpenExisting));
    platform::File moved(std::move(holder));
    EXPECT_FALSE(holder.IsOpen());
    platform::File other;
    EXPECT_FALSE(other.Open(path_, R, kRW, FileDisposition::OpenExisting));
    // Assigning an empty File ends the moved-to handle's open. Only after that can the other
    // handle get in.
    moved = platform::File();
    EXPECT_TRUE(other.Open(path_, R, kRW, FileDisposition::OpenExisting));
}

// The holder shares only reading, so each truncating RW open is refused. The content check shows
// the sharing check happens before any truncation.
TEST_F(FileTest, RefusedTruncatingOpenKeepsTheContent) {
    const FileDisposition truncating[] = {FileDisposition::CreateAlways,
                                          FileDisposition::TruncateExisting};
    platform::File holder;
    ASSERT_TRUE(holder.Open(path_, R, kR, FileDisposition::OpenExisting));
    for (FileDisposition disposition : truncating) {
        SCOPED_TRACE(static_cast<int>(disposition));
        platform::File writer;
        EXPECT_FALSE(writer.Open(path_, RW, kRW, disposition));
        EXPECT_EQ(ReadFileOrFail(path_), "content");
    }
}

struct ProcessCase {
    OpenMode child;
    OpenMode parent;
    bool allowed;
};

// Cross-process counterparts of rows in kSharingCases. allowed is the result whichever side opens
// second.
const ProcessCase kProcessCases[] = {
    {{R, kR}, {W, kRW}, false}, {{R, kRW}, {W, kRW}, true},     {{W, kR}, {R, kRW}, true},
    {{W, kR}, {R, kR}, false},  {{RW, kNone}, {R, kRW}, false}, {{W, kW}, {W, kW}, true},
};

TEST_F(FileTest, SharingBetweenProcesses) {
    for (const ProcessCase& test : kProcessCases) {
        SCOPED_TRACE("child " + Describe(test.child) + ", parent " + Describe(test.parent));
        {
            // The child holds the file, the parent asks.
            Child child(
                {"open", path_, AccessName(test.child.access), ShareName(test.child.share)});
            ASSERT_TRUE(child.Started());
            // Waiting for "OK" ensures the child actually holds the file before the parent tries
            // to open it.
            ASSERT_EQ(child.ReadLine(), "OK");
            platform::File file;
            EXPECT_EQ(file.Open(path_, test.parent.access, test.parent.share,
                                FileDisposition::OpenExisting),
                      test.allowed);
            if (!test.allowed) {
                EXPECT_EQ(platform::GetLastError(), static_cast<platform::ErrorCode>(EBUSY));
            }
            // Release then Wait so that the child has exited, and its open has ended, before the
            // reopen below.
            child.Release();
            child.Wait();
            // Gone with the process.
            file.Close();
            // Must succeed for every row, which shows that the child's hold on the file
            // disappeared with its process.
            EXPECT_TRUE(file.Open(path_, test.parent.access, test.parent.share,
                                  FileDisposition::OpenExisting));
        }
        {
            // The parent holds the file, the child asks.
            platform::File file;
            ASSERT_TRUE(file.Open(path_, test.parent.access, test.parent.share,
                                  FileDisposition::OpenExisting));
            // Declared after file, so it is destroyed first. Its destructor releases and reaps the
            // child while the parent still holds the file.
            Child child(
                {"open", path_, AccessName(test.child.access), ShareName(test.child.share)});
            ASSERT_TRUE(child.Started());
            // The child reports the errno value in decimal, so a refusal reads "ERR " followed by
            // EBUSY's number.
            EXPECT_EQ(child.ReadLine(), test.allowed ? "OK" : "ERR " + std::to_string(EBUSY));
        }
    }
}

TEST_F(FileTest, OpenFileCannotBeRemovedOrMovedByAnyone) {
    platform::File file;
    // Even with full sharing (kRW), an open file refuses removal and renaming with EBUSY, both
    // here and from the child process below.
    ASSERT_TRUE(file.Open(path_, R, kRW, FileDisposition::OpenExisting));
    EXPECT_FALSE(platform::RemoveFile(path_));
    EXPECT_EQ(platform::GetLastError(), static_cast<platform::ErrorCode>(EBUSY));
    EXPECT_FALSE(platform::MovePath(path_, dir_ / "moved.bin", platform::MoveMode::FailIfExists));
    EXPECT_EQ(platform::GetLastError(), static_cast<platform::ErrorCode>(EBUSY));
    {
        Child child({"remove", path_});
        ASSERT_TRUE(child.Started());
        EXPECT_EQ(child.ReadLine(), "ERR " + std::to_string(EBUSY));
    }
    // An open target is not replaced either.
    WriteFileOrFail(dir_ / "other.bin", "other");
    // Replacing the open file as a move target is refused as well. The content check shows path_
    // was left untouched.
    EXPECT_FALSE(
        platform::MovePath(dir_ / "other.bin", path_, platform::MoveMode::ReplaceExisting));
    EXPECT_EQ(ReadFileOrFail(path_), "content");

    file.Close();
    // After the close, removal works and the path no longer exists.
    EXPECT_TRUE(platform::RemoveFile(path_));
    EXPECT_EQ(platform::GetPathKind(path_), platform::PathKind::None);
}

// ---- dispositions, reading and writing

struct DispositionCase {
    const char* name;
    FileDisposition disposition;
    FileAccess access;
    bool exists;
    bool opens;
    // Compared with GetLastError only in rows where opens is false; 0 otherwise.
    int error;             // when it does not open
    // An empty string means the file must exist and be empty, for example after creating or
    // truncating.
    const char* afterward; // content afterwards; nullptr: no file
};

// Every row opens with full sharing, so the rows test only the disposition and access.
const DispositionCase kDispositionCases[] = {
    {"create new, missing", FileDisposition::CreateNew, RW, false, true, 0, ""},
    {"create new, present", FileDisposition::CreateNew, RW, true, false, EEXIST, "content"},
    {"create always, missing", FileDisposition::CreateAlways, W, false, true, 0, ""},
    {"create always, present", FileDisposition::CreateAlways, W, true, true, 0, ""},
    {"create always for reading", FileDisposition::CreateAlways, R, true, true, 0, ""},
    {"open existing, missing", FileDisposition::OpenExisting, R, false, false, ENOENT, nullptr},
    {"open existing, present", FileDisposition::OpenExisting, RW, true, true, 0, "content"},
    {"open always, missing", FileDisposition::OpenAlways, RW, false, true, 0, ""},
    {"open always, present", FileDisposition::OpenAlways, RW, true, true, 0, "content"},
    {"truncate existing, missing", FileDisposition::TruncateExisting, W, false, false, ENOENT,
     nullptr},
    {"truncate existing, present", FileDisposition::TruncateExisting, W, true, true, 0, ""},
    {"truncate without write access", FileDisposition::TruncateExisting, R, true, false, EINVAL,
     "content"},
};

TEST_F(FileTest, Dispositions) {
    for (const DispositionCase& test : kDispositionCases) {
        SCOPED_TRACE(test.name);
        // Starts each row from no file; the file is then written back only for rows that need it.
        std::filesystem::remove(path_);
        if (test.exists) {
            WriteFileOrFail(path_, "content");
        }
        platform::File file;
        EXPECT_EQ(file.Open(path_, test.access, kRW, test.disposition), test.opens);
        if (!test.opens) {
            EXPECT_EQ(platform::GetLastError(), static_cast<platform::ErrorCode>(test.error));
        }
        // Close also runs on a handle that never opened, which this test expects to be harmless.
        file.Close();
        if (test.afterward == nullptr) {
            EXPECT_FALSE(std::filesystem::exists(path_));
        } else {
            EXPECT_EQ(ReadFileOrFail(path_), test.afterward);
        }
    }
}

// 300000 bytes plus the 4-byte "tail" give a length of 300004.
TEST_F(FileTest, ReadWriteSeekAndLength) {
    platform::File file;
    ASSERT_TRUE(file.Open(dir_ / "data.bin", RW, kNone, FileDisposition::CreateNew));
    const std::string data(300000, 'x');
    ASSERT_TRUE(file.Write(data.data(), data.size()));
    ASSERT_TRUE(file.Write("tail", 4));
    std::uint64_t length = 0;
    ASSERT_TRUE(file.GetLength(&length));
    EXPECT_EQ(length, data.size() + 4);

    std::uint64_t position = 0;
    // Seeking to -4 from the end gives position 300000, where "tail" starts.
    ASSERT_TRUE(file.Seek(-4, platform::SeekOrigin::End, &position));
    EXPECT_EQ(position, data.size());
    char buffer[16] = {};
    std::size_t got = 0;
    ASSERT_TRUE(file.Read(buffer, sizeof(buffer), &got));
    EXPECT_EQ(std::string(buffer, got), "tail");
    // A read at end of file succeeds with 0 bytes instead of failing.
    ASSERT_TRUE(file.Read(buffer, sizeof(buffer), &got));
    EXPECT_EQ(got, 0u); // at the end

    ASSERT_TRUE(file.Seek(10, platform::SeekOrigin::Begin));
    // Position 10 + 5 = 15.
    ASSERT_TRUE(file.Seek(5, platform::SeekOrigin::Current, &position));
    EXPECT_EQ(position, 15u);
    // A position before the start fails with EINVAL.
    EXPECT_FALSE(file.Seek(-100, platform::SeekOrigin::Begin));
    EXPECT_EQ(platform::GetLastError(), static_cast<platform::ErrorCode>(EINVAL));
    EXPECT_TRUE(file.Flush());
    EXPECT_TRUE(file.Close());
    // Writing on a closed handle fails with EBADF.
    EXPECT_FALSE(file.Write("x", 1));
    EXPECT_EQ(platform::GetLastError(), static_cast<platform::ErrorCode>(EBADF));
}

TEST_F(FileTest, AccessIsEnforced) {
    platform::File reader;
    ASSERT_TRUE(reader.Open(path_, R, kRW, FileDisposition::OpenExisting));
    EXPECT_FALSE(reader.Write("x", 1));
    EXPECT_FALSE(reader.SetLength(100));
    platform::File writer;
    ASSERT_TRUE(writer.Open(path_, W, kRW, FileDisposition::OpenExisting));
    char c;
    // Starts at 1 so that the check below proves a failed Read sets the count to 0.
    std::size_t got = 1;
    EXPECT_FALSE(writer.Read(&c, 1, &got));
    EXPECT_EQ(got, 0u);
    // Neither refused write nor refused resize touched the file.
    EXPECT_EQ(ReadFileOrFail(path_), "content");
}

TEST_F(FileTest, DirectoryIsNoFile) {
    platform::File file;
    EXPECT_FALSE(file.Open(dir_.Path(), R, kRW, FileDisposition::OpenExisting));
    EXPECT_EQ(platform::GetLastError(), static_cast<platform::ErrorCode>(EISDIR));
}

// The descriptor flags of the open file of `path`, from /proc; -1 when not found.
long OpenFlagsOf(const std::string& path) {
    // Linux only: matches descriptors by their /proc symlink target and returns the first whose
    // target equals path exactly.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // The error_code overload keeps a descriptor that cannot be read from throwing. Such
        // entries yield an empty path and are skipped.
        if (std::filesystem::read_symlink(entry.path(), error).string() != path) {
            continue;
        }
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        std::string key;
        std::string value;
        while (info >> key >> value) {
            if (key == "flags:") {
                // The kernel prints the flags field in octal, hence base 8.
                return std::stol(value, nullptr, 8);
            }
        }
    }
    return -1;
}

TEST_F(FileTest, WriteThroughWritesDurably) {
    const struct {
        platform::FileFlags flags;
        bool synchronous;
    } cases[] = {{platform::FileFlags::WriteThrough, true},
                 {platform::FileFlags::None, false},
                 // Flushed once when closed, not at every write.
                 {platform::FileFlags::DurableWhenClosed, false}};
    for (const auto& test : cases) {
        SCOPED_TRACE(static_cast<unsigned>(test.flags));
        const std::string path = dir_ / "log.txt";
        std::filesystem::remove(path);
        platform::File file;
        ASSERT_TRUE(file.Open(path, W, kR, FileDisposition::OpenAlways, test.flags));
        const long flags = OpenFlagsOf(path);
        ASSERT_NE(flags, -1);
        // Tests whether all bits of O_DSYNC are set: only WriteThrough may open the file in
        // synchronous-data mode.
        EXPECT_EQ((flags & O_DSYNC) == O_DSYNC, test.synchronous);
        ASSERT_TRUE(file.Write("line 1\n", 7));
        // Another reader sees it at once, before the close.
        EXPECT_EQ(ReadFileOrFail(path), "line 1\n");
        ASSERT_TRUE(file.Write("line 2\n", 7));
        EXPECT_TRUE(file.Close());
        EXPECT_EQ(ReadFileOrFail(path), "line 1\nline 2\n");
    }
}

TEST_F(FileTest, SetLengthReservesGrowsAndShrinks) {
    platform::File file;
    ASSERT_TRUE(file.Open(path_, RW, kNone, FileDisposition::OpenExisting));
    // Sets a position of 3 so the check below can show that resizing keeps it.
    ASSERT_TRUE(file.Seek(3, platform::SeekOrigin::Begin));
    // 1 << 20 = 1048576 bytes.
    constexpr std::uint64_t kGrown = 1u << 20;
    ASSERT_TRUE(file.SetLength(kGrown));
    std::uint64_t length = 0;
    ASSERT_TRUE(file.GetLength(&length));
    EXPECT_EQ(length, kGrown);
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    // Reserved, not a sparse hole.
    EXPECT_GE(static_cast<std::uint64_t>(st.st_blocks) * 512u, kGrown);
    // The position stays.
    std::uint64_t position = 0;
    ASSERT_TRUE(file.Seek(0, platform::SeekOrigin::Current, &position));
    EXPECT_EQ(position, 3u);

    ASSERT_TRUE(file.SetLength(4));
    file.Close();
    // Shrinking to 4 bytes keeps "cont" of "content".
    EXPECT_EQ(ReadFileOrFail(path_), "cont");
}

TEST_F(FileTest, SetLengthOnAFullVolumeFailsThere) {
    // A 1 MiB tmpfs volume. When it cannot be mounted, the test is skipped with the reason from
    // ScopedMount.
    platformtest::ScopedMount volume(dir_ / "small", "tmpfs", "size=1m");
    if (!volume.Mounted()) {
        GTEST_SKIP() << volume.Why();
    }
    const std::string path = volume.Path() + "download.tmp";
    platform::File file;
    ASSERT_TRUE(file.Open(path, RW, kNone, FileDisposition::CreateNew));
    ASSERT_TRUE(file.Write("start", 5));
    // 4 MiB exceeds the 1 MiB volume, so the resize must fail with ENOSPC.
    EXPECT_FALSE(file.SetLength(4u << 20));
    EXPECT_EQ(platform::GetLastError(), static_cast<platform::ErrorCode>(ENOSPC));
    std::uint64_t length = 0;
    ASSERT_TRUE(file.GetLength(&length));
    // The failed resize must leave the length at the 5 written bytes.
    EXPECT_EQ(length, 5u); // nothing half-reserved is left
    std::uint64_t freeBytes = 0;
    ASSERT_TRUE(platform::GetFreeDiskSpace(volume.Path(), &freeBytes));
    // More than half of the volume is still free, so the failed attempt released any space it
    // took. The 256 KiB resize that follows fits in that space.
    EXPECT_GT(freeBytes, 512u * 1024u);
    EXPECT_TRUE(file.SetLength(256u * 1024u));
}

TEST_F(FileTest, SetLengthWithoutReservationSupportStillGrows) {
    // ramfs, per this test's name, cannot reserve space. Growing to 100000 bytes must still
    // succeed and report that length.
    platformtest::ScopedMount volume(dir_ / "ram", "ramfs", nullptr);
    if (!volume.Mounted()) {
        GTEST_SKIP() << volume.Why();
    }
    platform::File file;
    ASSERT_TRUE(file.Open(volume.Path() + "f", RW, kNone, FileDisposition::CreateNew));
    EXPECT_TRUE(file.SetLength(100000));
    std::uint64_t length = 0;
    ASSERT_TRUE(file.GetLength(&length));
    EXPECT_EQ(length, 100000u);
}

// ---- names without regard to case

TEST(PathCaseTest, ResolvesEachMissingComponent) {
    testsupport::TempDir dir;
    // Components exist on disk only in these exact cases; the given paths below use other cases.
    WriteFileOrFail(dir / "basis/qv32gl.ini", "[x]");
    WriteFileOrFail(dir / "basis/Sub Folder/Data.TXT", "d");
    WriteFileOrFail(dir / "twins/README", "1");
    WriteFileOrFail(dir / "twins/Readme", "2");
    const struct {
        const char* given;
        const char* resolved;
    } cases[] = {
        {"basis/qv32gl.ini", "basis/qv32gl.ini"},
        {"Basis/QV32GL.INI", "basis/qv32gl.ini"},
        {"BASIS/sub folder/data.txt", "basis/Sub Folder/Data.TXT"},
        {"Basis/New.Txt", "basis/New.Txt"}, // created in the existing folder
        {"Basis/Missing/Deeper.txt", "basis/Missing/Deeper.txt"},
        {"Nowhere/QV32GL.INI", "Nowhere/QV32GL.INI"},
        {"BASIS/", "basis/"},
        {"Basis//QV32GL.ini", "basis//qv32gl.ini"},
        {"Basis/./../BASIS/qv32GL.ini", "basis/./../basis/qv32gl.ini"},
        {"basis/qv32gl.ini/x", "basis/qv32gl.ini/x"}, // a file is no folder
        {"twins/readme", "twins/README"},             // several: the lowest in byte order
        {"twins/Readme", "twins/Readme"},             // the exact one when it exists
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.given);
        // Existing components take their on-disk case. From the first component that does not
        // exist, the rest stays as given. "." and ".." pass through, and the parts after them are
        // still matched. Doubled or trailing slashes stay. Of twins differing only in case, an
        // exact match wins; otherwise the lower in byte order wins, and "README" beats "Readme"
        // because 'E' sorts before 'e'.
        EXPECT_EQ(platform::ResolvePathCase(dir / test.given), dir / test.resolved);
    }
    // An empty path resolves to an empty path.
    EXPECT_EQ(platform::ResolvePathCase(""), "");
}

TEST(PathCaseTest, EveryOperationFindsNamesWithoutCase) {
    testsupport::TempDir dir;
    // "[Settings]" is 10 bytes, which is the size expected below.
    WriteFileOrFail(dir / "Basis/qv32gl.ini", "[Settings]");
    const std::string other = dir / "BASIS/QV32GL.INI";

    platform::File file;
    ASSERT_TRUE(file.Open(other, R, kRW, FileDisposition::OpenExisting));
    char buffer[32];
    std::size_t got = 0;
    ASSERT_TRUE(file.Read(buffer, sizeof(buffer), &got));
    EXPECT_EQ(std::string(buffer, got), "[Settings]");
    file.Close();

    EXPECT_EQ(platform::GetPathKind(other), platform::PathKind::File);
    EXPECT_EQ(platform::GetPathKind(dir / "bASIS"), platform::PathKind::Directory);
    platform::FileInfo info;
    ASSERT_TRUE(platform::GetFileInfo(other, &info));
    EXPECT_EQ(info.size, 10u);

    // A new file lands in the existing folder under the name as given.
    ASSERT_TRUE(file.Open(dir / "BASIS/History.INI", W, kNone, FileDisposition::CreateNew));
    file.Close();
    EXPECT_TRUE(std::filesystem::exists(dir / "Basis/History.INI"));
    // "basis" already exists as "Basis", so creating it fails with EEXIST instead of adding a
    // second folder.
    EXPECT_FALSE(platform::MakeDirectory(dir / "basis"));
    EXPECT_EQ(platform::GetLastError(), static_cast<platform::ErrorCode>(EEXIST));

    ASSERT_TRUE(
        platform::CopyFileTo(other, dir / "basis/copy.ini", platform::CopyMode::FailIfExists));
    EXPECT_EQ(ReadFileOrFail(dir / "Basis/copy.ini"), "[Settings]");
    // The copy made just above counts as an existing target under any case.
    EXPECT_FALSE(
        platform::CopyFileTo(other, dir / "BASIS/COPY.INI", platform::CopyMode::FailIfExists));
    EXPECT_EQ(platform::GetLastError(), static_cast<platform::ErrorCode>(EEXIST));
    ASSERT_TRUE(platform::RemoveFile(dir / "BASIS/COPY.ini"));
    EXPECT_FALSE(std::filesystem::exists(dir / "Basis/copy.ini"));

    std::vector<platform::DirectoryEntry> entries;
    ASSERT_TRUE(platform::ListDirectory(dir / "BASIS", "*.ini", &entries));
    // The pattern matches without case too: qv32gl.ini and History.INI. copy.ini was removed
    // above.
    EXPECT_EQ(entries.size(), 2u);
}

TEST(PathCaseTest, MoveToAnotherCaseRenames) {
    testsupport::TempDir dir;
    WriteFileOrFail(dir / "setup.exe", "x");
    // The target names the source itself in another case, so with FailIfExists this must rename it
    // in place instead of failing as an existing target.
    ASSERT_TRUE(
        platform::MovePath(dir / "setup.exe", dir / "Setup.EXE", platform::MoveMode::FailIfExists));
    std::vector<platform::DirectoryEntry> entries;
    ASSERT_TRUE(platform::ListDirectory(dir.Path(), "*", &entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "Setup.EXE");
}

TEST(PathCaseTest, SameFileKnowsNamesOfOtherCaseAndLinks) {
    testsupport::TempDir dir;
    ASSERT_TRUE(platform::MakeDirectory(dir / "Slot"));
    ASSERT_TRUE(platform::MakeDirectory(dir / "Other"));
    WriteFileOrFail(dir / "Slot/quarn.msi", "x");
    WriteFileOrFail(dir / "Other/quarn.msi", "x");
    // link points at Slot, so names through it denote the same folder.
    ASSERT_EQ(symlink((dir / "Slot").c_str(), (dir / "link").c_str()), 0);
    const struct {
        std::string a;
        std::string b;
        bool same;
    } cases[] = {
        {dir / "Slot/", dir / "Slot/", true},
        {dir / "Slot/", dir / "slot/", true},
        {dir / "Slot", dir / "SLOT/", true},
        {dir / "Slot/", dir / "Other/", false},
        {dir / "Slot/", dir / "link/", true},
        {dir / "Slot/", dir / "Slot/../Slot/", true},
        {dir / "Slot/quarn.msi", dir / "slot/QUARN.MSI", true},
        {dir / "Slot/quarn.msi", dir / "Other/quarn.msi", false},
        {dir / "Slot/", dir / "missing/", false},
        {dir / "missing/", dir / "missing/", false},
        {"", dir / "Slot/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        // Checked in both argument orders, so the result must be symmetric. Missing and empty
        // paths are never the same file, even as themselves.
        EXPECT_EQ(platform::IsSameFile(c.a, c.b), c.same);
        EXPECT_EQ(platform::IsSameFile(c.b, c.a), c.same);
    }
}

TEST(FileIdentityTest, TellsEveryChangeOfTheFileApart) {
    testsupport::TempDir dir;
    const std::string path = dir / "quarn.msi";
    // Each change starts from a fresh file "abcdef" and must give another identity.
    const struct {
        const char* name;
        std::function<void()> change;
    } changes[] = {
        {"one byte written in place",
         [&] {
             platform::File file;
             ASSERT_TRUE(file.Open(path, platform::FileAccess::Write, platform::FileShare::None,
                                   platform::FileDisposition::OpenExisting));
             ASSERT_TRUE(file.Seek(2, platform::SeekOrigin::Begin));
             ASSERT_TRUE(file.Write("X", 1));
         }},
        {"cut short",
         [&] {
             platform::File file;
             ASSERT_TRUE(file.Open(path, platform::FileAccess::ReadWrite, platform::FileShare::None,
                                   platform::FileDisposition::OpenExisting));
             ASSERT_TRUE(file.SetLength(3));
         }},
        {"replaced by another file of the same content",
         [&] {
             WriteFileOrFail(dir / "other", "abcdef");
             ASSERT_TRUE(
                 platform::MovePath(dir / "other", path, platform::MoveMode::ReplaceExisting));
         }},
        {"written, then its write time set back",
         [&] {
             const auto stamp = std::filesystem::last_write_time(path);
             WriteFileOrFail(path, "abcdeX");
             std::filesystem::last_write_time(path, stamp);
         }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        WriteFileOrFail(path, "abcdef");
        platform::FileIdentity before;
        ASSERT_TRUE(platform::GetFileIdentity(path, &before));
        // Time stamps have a coarse grain on some file systems.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        c.change();
        platform::FileIdentity after;
        ASSERT_TRUE(platform::GetFileIdentity(path, &after));
        // Every change in the table must yield a different identity.
        EXPECT_NE(before, after);
    }

    // Reading it, opening it and naming it in another case leave it as it was.
    platform::FileIdentity before;
    ASSERT_TRUE(platform::GetFileIdentity(path, &before));
    {
        platform::File file;
        ASSERT_TRUE(file.Open(path, platform::FileAccess::Read, platform::FileShare::Read,
                              platform::FileDisposition::OpenExisting));
        char buffer[16];
        std::size_t read = 0;
        ASSERT_TRUE(file.Read(buffer, sizeof buffer, &read));
    }
    platform::FileIdentity after;
    // Looked up under another case after an open and a read. The identity must equal the one taken
    // before these, and the size is still 6 bytes.
    ASSERT_TRUE(platform::GetFileIdentity(dir / "QUARN.MSI", &after));
    EXPECT_EQ(before, after);
    EXPECT_EQ(after.size, 6u);

    // A missing path fails with ENOENT, and a directory fails with EISDIR.
    EXPECT_FALSE(platform::GetFileIdentity(dir / "missing", &after));
    EXPECT_EQ(platform::GetLastError(), static_cast<platform::ErrorCode>(ENOENT));
    EXPECT_FALSE(platform::GetFileIdentity(dir.Path(), &after));
    EXPECT_EQ(platform::GetLastError(), static_cast<platform::ErrorCode>(EISDIR));
}

// ---- directories

TEST(DirectoryTest, ListingMatchesLikeTheSystemSearch) {
    testsupport::TempDir dir;
    for (const char* name :
         {"a.LOG", "b.log", "ab.log", "c.txt", "readme", "x.logx", "\xC3\xA4.log", "log"}) {
        // Each file holds its own name, so its size equals the length of its name, which the loop
        // below checks.
        WriteFileOrFail(dir / name, name);
    }
    std::filesystem::create_directory(dir / "Sub");
    const struct {
        const char* pattern;
        std::vector<std::string> names;
    } cases[] = {
        {"*.log", {"a.LOG", "ab.log", "b.log", "\xC3\xA4.log"}},
        {"?.log", {"a.LOG", "b.log", "\xC3\xA4.log"}},
        {"*.LOGX", {"x.logx"}},
        {"A*", {"a.LOG", "ab.log"}},
        {"*",
         {"a.LOG", "ab.log", "b.log", "c.txt", "log", "readme", "Sub", "x.logx", "\xC3\xA4.log"}},
        {"*.*",
         {"a.LOG", "ab.log", "b.log", "c.txt", "log", "readme", "Sub", "x.logx", "\xC3\xA4.log"}},
        {"readme.*", {"readme"}},
        {"*log", {"a.LOG", "ab.log", "b.log", "log", "\xC3\xA4.log"}},
        {"sub", {"Sub"}},
        {"*.lo?", {"a.LOG", "ab.log", "b.log", "\xC3\xA4.log"}},
        {"nothing*", {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.pattern);
        std::vector<platform::DirectoryEntry> entries;
        ASSERT_TRUE(platform::ListDirectory(dir.Path(), test.pattern, &entries));
        std::vector<std::string> names;
        for (const auto& entry : entries) {
            names.push_back(entry.name);
            EXPECT_TRUE(entry.infoKnown);
            EXPECT_EQ(entry.info.isDirectory, entry.name == "Sub");
            if (entry.name != "Sub") {
                EXPECT_EQ(entry.info.size, entry.name.size());
            }
        }
        // Names come back ordered without regard to case, so "Sub" sorts between "readme" and
        // "x.logx". "*.*" also matches names without a dot, "*.log" does not match "x.logx", and
        // "sub" finds "Sub".
        EXPECT_EQ(names, test.names);
    }
    std::vector<platform::DirectoryEntry> entries;
    EXPECT_FALSE(platform::ListDirectory(dir / "missing", "*", &entries));
    EXPECT_EQ(platform::GetLastError(), static_cast<platform::ErrorCode>(ENOENT));
}

TEST(DirectoryTest, MakeAndRemove) {
    testsupport::TempDir dir;
    EXPECT_TRUE(platform::MakeDirectory(dir / "one"));
    EXPECT_FALSE(platform::MakeDirectory(dir / "one"));
    EXPECT_EQ(platform::GetLastError(), static_cast<platform::ErrorCode>(EEXIST));
    // A missing parent is not created, and the call fails with ENOENT.
    EXPECT_FALSE(platform::MakeDirectory(dir / "missing/two"));
    EXPECT_EQ(platform::GetLastError(), static_cast<platform::ErrorCode>(ENOENT));
    WriteFileOrFail(dir / "one/file", "x");
    EXPECT_FALSE(platform::RemoveEmptyDirectory(dir / "one"));
    EXPECT_EQ(platform::GetLastError(), static_cast<platform::ErrorCode>(ENOTEMPTY));
    // RemoveFile does not remove a directory.
    EXPECT_FALSE(platform::RemoveFile(dir / "one"));
    ASSERT_TRUE(platform::RemoveFile(dir / "one/file"));
    // The folder is removed by a name in another case once it is empty.
    EXPECT_TRUE(platform::RemoveEmptyDirectory(dir / "One"));
    EXPECT_EQ(platform::GetPathKind(dir / "one"), platform::PathKind::None);
}

TEST(DirectoryTest, FileInfoAndFreeSpace) {
    testsupport::TempDir dir;
    WriteFileOrFail(dir / "f", "12345");
    // Dates the file 48 hours back so that the reported write time must come from the file and not
    // from the clock.
    const auto stamp = std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
    std::filesystem::last_write_time(dir / "f", stamp);
    platform::FileInfo info;
    ASSERT_TRUE(platform::GetFileInfo(dir / "f", &info));
    EXPECT_EQ(info.size, 5u);
    EXPECT_FALSE(info.isDirectory);
    // The file-clock stamp is converted to the system clock and cut to SystemTime's precision, the
    // same form as lastWriteTime.
    EXPECT_EQ(info.lastWriteTime, std::chrono::time_point_cast<platform::SystemTime::duration>(
                                      std::chrono::file_clock::to_sys(stamp)));
    ASSERT_TRUE(platform::GetFileInfo(dir.Path(), &info));
    EXPECT_TRUE(info.isDirectory);
    EXPECT_FALSE(platform::GetFileInfo(dir / "missing", &info));
    EXPECT_EQ(platform::GetLastError(), static_cast<platform::ErrorCode>(ENOENT));

    std::uint64_t freeBytes = 0;
    ASSERT_TRUE(platform::GetFreeDiskSpace(dir.Path(), &freeBytes));
    EXPECT_GT(freeBytes, 0u);
    // Free space of a path whose parent is missing fails.
    EXPECT_FALSE(platform::GetFreeDiskSpace(dir / "missing/", &freeBytes));
}

} // namespace
