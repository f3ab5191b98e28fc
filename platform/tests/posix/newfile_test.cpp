/*
 * Checks that CreateNewFile makes an empty file whose mode is fixed by the chosen readers at
 * creation. It also checks that the call refuses a name already taken by a file or a link, or a
 * name under a missing folder, sets an error code, and leaves what was there untouched.
 */
#include "platform/newfile.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/error.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;

// Sets the process's umask for a scope.
class ScopedUmask {
public:
    // umask installs the new mask and returns the old one, which the destructor puts back; copying
    // is deleted so the old mask is restored only once.
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t previous_;
};

mode_t Mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    // lstat reports a link itself rather than its target; 07777 keeps the permission, setuid,
    // setgid and sticky bits and drops the file type.
    return st.st_mode & 07777;
}

TEST(NewFile, HasItsPermissionsFromTheStart) {
    testsupport::TempDir dir;
    // With a zero umask the requested modes, 0600 and 0666, show up unchanged.
    const ScopedUmask open(0);
    ASSERT_TRUE(platform::CreateNewFile(dir / "secret", platform::NewFileReaders::OwnerOnly));
    EXPECT_EQ(Mode(dir / "secret"), 0600u);
    ASSERT_TRUE(platform::CreateNewFile(dir / "shared", platform::NewFileReaders::Everyone));
    EXPECT_EQ(Mode(dir / "shared"), 0666u);
    EXPECT_EQ(fs::file_size(dir / "secret"), 0u);
}

TEST(NewFile, NeverOpensWhatIsPlantedUnderTheName) {
    testsupport::TempDir dir;
    testsupport::WriteFileOrFail(dir / "planted", "mine");
    ::chmod((dir / "planted").c_str(), 0644);
    fs::create_symlink(dir / "elsewhere", dir / "link");
    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {{"existing file", dir / "planted"},
                          {"dangling symbolic link", dir / "link"},
                          {"missing folder", dir / "missing/file"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(platform::CreateNewFile(c.path, platform::NewFileReaders::OwnerOnly));
        EXPECT_NE(platform::GetLastError(), 0u);
    }
    EXPECT_EQ(testsupport::ReadFileOrFail(dir / "planted"), "mine");
    EXPECT_EQ(Mode(dir / "planted"), 0644u);
    // The dangling link's target must not have been created through it.
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

} // namespace
