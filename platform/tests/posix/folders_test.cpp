/*
 * Tests folder lookups inside a testsupport::Sandbox, whose root/ directory every expected path
 * starts from. GetSpecialFolder must map each id in kFolders to its path with a trailing slash,
 * create it on request with 0700 for per-user folders and 0755 for shared ones, less the umask,
 * and refuse a private folder that others can write. TempFolder, ModulePath and IsOnFixedDrive are
 * checked the same way. The internal helpers for file system types and removable block devices are
 * checked against plain values and a small fake /sys tree.
 */
#include "platform/folders.h"

#include <cstdint>
#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../../posix/folders_internal.h"
#include "platform/error.h"
#include "platform/sysinfo.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;

mode_t CurrentUmask() {
    // The mask can only be read by setting it, so 0 is set briefly and the old mask is put back.
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Permission bits of a path; -1 when it does not exist.
int ModeOf(const std::string& path) {
    struct stat info {};
    // stat follows symbolic links, so a link is judged by its target.
    if (stat(path.c_str(), &info) != 0) {
        return -1;
    }
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type.
    return static_cast<int>(info.st_mode & 07777);
}

std::string RootOf(const testsupport::Sandbox& sandbox) {
    // Ends in a slash, so relative folder names can be appended directly.
    return sandbox / "root/";
}

struct FolderCase {
    const char* name;
    int csidl;
    std::string relative; // below the root; "~" stands for Users/<account>
    bool isPrivate;
};

// "~/Desktop/" becomes "Users/<account>/Desktop/"; substr(1) keeps the slash after the tilde.
std::string Expand(const std::string& relative) {
    if (relative.starts_with("~")) {
        return "Users/" + platform::AccountName() + relative.substr(1);
    }
    return relative;
}

// isPrivate selects the expected mode: 0700 when true, 0755 when false.
const FolderCase kFolders[] = {
    {"Desktop", platform::kCsidlDesktop, "~/Desktop/", true},
    {"Documents", platform::kCsidlPersonal, "~/Documents/", true},
    {"AppData", platform::kCsidlAppData, "~/AppData/Roaming/", true},
    {"LocalAppData", platform::kCsidlLocalAppData, "~/AppData/Local/", true},
    {"CommonAppData", platform::kCsidlCommonAppData, "ProgramData/", false},
    {"Windows", platform::kCsidlWindows, "Windows/", false},
    {"System", platform::kCsidlSystem, "Windows/System32/", false},
    {"ProgramFiles", platform::kCsidlProgramFiles, "Program Files/", false},
    {"CommonDocuments", platform::kCsidlCommonDocuments, "Users/Public/Documents/", false},
};

TEST(SpecialFolder, CreatesEachFolderBelowTheRootWithItsMode) {
    ASSERT_FALSE(platform::AccountName().empty());
    const mode_t mask = CurrentUmask();
    for (const FolderCase& c : kFolders) {
        SCOPED_TRACE(c.name);
        // A fresh sandbox per case, so no folder left by an earlier case is found.
        testsupport::Sandbox sandbox;
        fs::remove_all(RootOf(sandbox)); // the root itself is created on demand too
        std::string folder;
        ASSERT_TRUE(
            platform::GetSpecialFolder(c.csidl, platform::CreateFolder::IfMissing, &folder));
        const std::string expected = RootOf(sandbox) + Expand(c.relative);
        EXPECT_EQ(folder, expected);
        ASSERT_TRUE(fs::is_directory(folder));
        // With umask 022 this gives 0700 or 0755 unchanged; with umask 077 both become 0700.
        const int wanted = static_cast<int>((c.isPrivate ? 0700 : 0755) & ~mask);
        EXPECT_EQ(ModeOf(folder), wanted);
        if (c.isPrivate) {
            // The profile folder itself keeps other users out of everything below it.
            EXPECT_EQ(ModeOf(RootOf(sandbox) + Expand("~")), static_cast<int>(0700 & ~mask));
        }
        // A second call finds the existing folder.
        std::string again;
        EXPECT_TRUE(platform::GetSpecialFolder(c.csidl, platform::CreateFolder::IfMissing, &again));
        EXPECT_EQ(again, folder);
    }
}

// With CreateFolder::Never the path is still returned, but nothing is made on disk.
TEST(SpecialFolder, WithoutCreateNamesTheFolderAndLeavesTheDiskAlone) {
    for (const FolderCase& c : kFolders) {
        SCOPED_TRACE(c.name);
        testsupport::Sandbox sandbox;
        std::string folder;
        ASSERT_TRUE(platform::GetSpecialFolder(c.csidl, platform::CreateFolder::Never, &folder));
        EXPECT_EQ(folder, RootOf(sandbox) + Expand(c.relative));
        EXPECT_FALSE(fs::exists(folder));
    }
}

// kCsidlFlagCreate in the id makes the call create the folder even though CreateFolder::Never is
// passed.
TEST(SpecialFolder, CreateFlagInTheIdCreates) {
    testsupport::Sandbox sandbox;
    std::string folder;
    ASSERT_TRUE(
        platform::GetSpecialFolder(platform::kCsidlCommonAppData | platform::kCsidlFlagCreate,
                                   platform::CreateFolder::Never, &folder));
    EXPECT_EQ(folder, RootOf(sandbox) + "ProgramData/");
    EXPECT_TRUE(fs::is_directory(folder));
}

TEST(SpecialFolder, UnknownIdFails) {
    testsupport::Sandbox sandbox;
    // None of these ids is in kFolders; the output must be cleared even though it held "stale".
    for (const int id : {0x0001, 0x0002, 0x0027, 0x00FF, -1}) {
        SCOPED_TRACE(id);
        std::string folder = "stale";
        EXPECT_FALSE(platform::GetSpecialFolder(id, platform::CreateFolder::IfMissing, &folder));
        EXPECT_TRUE(folder.empty());
    }
}

TEST(SpecialFolder, FileInTheWayFails) {
    testsupport::Sandbox sandbox;
    // A plain file named Windows blocks the creation of Windows/System32, so the call fails,
    // clears the output and sets a last error.
    testsupport::WriteFileOrFail(RootOf(sandbox) + "Windows", "not a folder");
    std::string folder;
    EXPECT_FALSE(platform::GetSpecialFolder(platform::kCsidlSystem,
                                            platform::CreateFolder::IfMissing, &folder));
    EXPECT_TRUE(folder.empty());
    EXPECT_NE(platform::GetLastError(), 0u);
}

TEST(TempFolder, IsAPrivateFolderBelowTheRoot) {
    testsupport::Sandbox sandbox;
    const std::string temp = platform::TempFolder();
    EXPECT_EQ(temp, RootOf(sandbox) + "Temp/");
    EXPECT_TRUE(fs::is_directory(temp));
    // Temp is created on first use and, like a per-user folder, gets 0700 less the umask.
    EXPECT_EQ(ModeOf(temp), static_cast<int>(0700 & ~CurrentUmask()));
}

TEST(SpecialFolder, RefusesAPrivateFolderOthersCanWrite) {
    testsupport::Sandbox sandbox;
    std::string folder;
    ASSERT_TRUE(platform::GetSpecialFolder(platform::kCsidlAppData, platform::CreateFolder::Never,
                                           &folder));
    fs::create_directories(folder);
    // A per-user folder open to everyone must be refused when asked for with create.
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    EXPECT_FALSE(platform::GetSpecialFolder(platform::kCsidlAppData,
                                            platform::CreateFolder::IfMissing, &folder));
    // Without create the name is all the caller asked for.
    EXPECT_TRUE(platform::GetSpecialFolder(platform::kCsidlAppData, platform::CreateFolder::Never,
                                           &folder));
    // A shared folder may be open to others.
    ASSERT_TRUE(platform::GetSpecialFolder(platform::kCsidlCommonAppData,
                                           platform::CreateFolder::Never, &folder));
    fs::create_directories(folder);
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    EXPECT_TRUE(platform::GetSpecialFolder(platform::kCsidlCommonAppData,
                                           platform::CreateFolder::IfMissing, &folder));
}

TEST(TempFolder, EmptyWhenItCannotBeCreated) {
    testsupport::Sandbox sandbox;
    testsupport::WriteFileOrFail(RootOf(sandbox) + "Temp", "not a folder");
    EXPECT_EQ(platform::TempFolder(), "");
}

TEST(TempFolder, EmptyWhenOthersCanWriteIt) {
    testsupport::Sandbox sandbox;
    fs::create_directories(RootOf(sandbox) + "Temp");
    // Group write alone is enough for TempFolder to give up.
    ASSERT_EQ(chmod((RootOf(sandbox) + "Temp").c_str(), 0770), 0);
    EXPECT_EQ(platform::TempFolder(), "");
}

TEST(ModulePath, NamesThisProgramsFile) {
    const std::string path = platform::ModulePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    struct stat mine {};
    struct stat named {};
    // Compares inode and device rather than text, so any spelling that names the same file passes.
    ASSERT_EQ(stat("/proc/self/exe", &mine), 0);
    ASSERT_EQ(stat(path.c_str(), &named), 0);
    EXPECT_EQ(mine.st_ino, named.st_ino);
    EXPECT_EQ(mine.st_dev, named.st_dev);
}

TEST(FixedDrive, JudgesPathsOnThisMachine) {
    testsupport::TempDir dir;
    struct Case {
        std::string path;
        bool fixed;
    };
    // Empty and relative paths are never fixed; a missing absolute path takes the answer of its
    // nearest existing folder, even after .. climbs out of dir.
    const Case cases[] = {
        {"", false},
        {"relative/file.msi", false},
        {"./file.msi", false},
        {"/", true},
        {dir.Path(), true},
        {dir / "missing/deeper/file.msi", true}, // judged by the nearest existing folder
        {dir / "missing/../../x", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(platform::IsOnFixedDrive(c.path), c.fixed);
    }
}

TEST(FixedDrive, NetworkAndUserSpaceFileSystemsAreNotFixed) {
    struct Case {
        const char* name;
        std::int64_t type;
        bool network;
    };
    // Types are given as 64-bit values; the sign-extended cifs case checks that a magic that went
    // through a signed 32-bit field still matches.
    const Case cases[] = {
        {"nfs", 0x6969, true},
        {"smb", 0x517B, true},
        {"cifs", 0xFF534D42, true},
        {"cifs sign-extended", static_cast<std::int64_t>(0xFFFFFFFFFF534D42ull), true},
        {"smb2", 0xFE534D42, true},
        {"fuse", 0x65735546, true},
        {"autofs", 0x0187, true},
        {"ext4", 0xEF53, false},
        {"xfs", 0x58465342, false},
        {"btrfs", 0x9123683E, false},
        {"tmpfs", 0x01021994, false},
        {"overlayfs", 0x794C7630, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::internal::IsNetworkFileSystemType(c.type), c.network);
    }
}

TEST(FixedDrive, RemovableFlagOfTheDeviceItsDiskOrTheDevicesBelowIt) {
    // A small copy of /sys: sdb is a removable stick, sda a fixed disk, dm-0 is mapped onto a
    // partition of the stick and dm-1 onto one of the disk.
    testsupport::TempDir sys;
    // Every path is made below the fake sys folder, never in the real /sys.
    auto folder = [&](const std::string& relative) { fs::create_directories(sys / relative); };
    auto link = [&](const std::string& target, const std::string& at) {
        fs::create_directory_symlink(target, sys / at);
    };
    folder("devices/usb/block/sdb/sdb1");
    testsupport::WriteFileOrFail(sys / "devices/usb/block/sdb/removable", "1\n");
    folder("devices/pci/block/sda/sda1");
    testsupport::WriteFileOrFail(sys / "devices/pci/block/sda/removable", "0\n");
    folder("devices/virtual/block/dm-0/slaves");
    testsupport::WriteFileOrFail(sys / "devices/virtual/block/dm-0/removable", "0\n");
    // The link sits in dm-0/slaves; four steps up reach devices/, then it goes down to the stick's
    // partition.
    link("../../../../usb/block/sdb/sdb1", "devices/virtual/block/dm-0/slaves/sdb1");
    folder("devices/virtual/block/dm-1/slaves");
    testsupport::WriteFileOrFail(sys / "devices/virtual/block/dm-1/removable", "0\n");
    link("../../../../pci/block/sda/sda1", "devices/virtual/block/dm-1/slaves/sda1");
    folder("dev/block");
    // Named major:minor, one link for each disk and partition.
    link("../../devices/usb/block/sdb", "dev/block/8:16");
    link("../../devices/usb/block/sdb/sdb1", "dev/block/8:17");
    link("../../devices/pci/block/sda", "dev/block/8:0");
    link("../../devices/pci/block/sda/sda1", "dev/block/8:1");
    link("../../devices/virtual/block/dm-0", "dev/block/253:0");
    link("../../devices/virtual/block/dm-1", "dev/block/253:1");

    struct Case {
        unsigned major;
        unsigned minor;
        bool removable;
    };
    // 8:17 is removable through its parent disk sdb; 253:0 is removable through its slave sdb1,
    // though its own flag is 0.
    const Case cases[] = {
        {8, 16, true},  {8, 17, true},   {8, 0, false},  {8, 1, false},
        {253, 0, true}, {253, 1, false}, {0, 45, false}, // no entry: an anonymous device
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + ":" + std::to_string(c.minor));
        EXPECT_EQ(platform::internal::IsRemovableBlockDevice(c.major, c.minor, sys.Path()),
                  c.removable);
    }
}

} // namespace
