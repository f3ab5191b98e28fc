// File versions on Windows come from the version resource the build gives every program.
#include "platform/fileversion.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include <windows.h>

#include "../../win32/text_internal.h"
#include "configuredversion.h"
#include "testsupport/testsupport.h"

namespace {

// The length that GetModuleFileNameW reports sets the string's size, so no unused buffer
// characters follow the path.
std::wstring OwnPath() {
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, length);
}

// A failed conversion is recorded as a test failure, but the result is still returned.
std::string Narrow(const std::wstring& wide) {
    std::string narrow;
    EXPECT_TRUE(platform::win32::WideToNarrow(wide, &narrow));
    return narrow;
}

// ASSERT_TRUE returns from this helper only, so the calling test goes on to its next check.
void ExpectConfiguredVersion(const std::string& path) {
    platform::FileVersion version;
    ASSERT_TRUE(platform::GetFileVersion(path, &version)) << path;
    const platform::FileVersion expected = ConfiguredVersion();
    EXPECT_EQ(version.major, expected.major);
    EXPECT_EQ(version.minor, expected.minor);
    EXPECT_EQ(version.build, expected.build);
    EXPECT_EQ(version.revision, expected.revision);
}

// Both this test program and the separate probe program must carry ConfiguredVersion.
TEST(FileVersionWin, ProgramsOfTheBuildCarryItsVersion) {
    ExpectConfiguredVersion(Narrow(OwnPath()));
    ExpectConfiguredVersion(QUARN_VERSION_PROBE_PROGRAM);
}

TEST(FileVersionWin, APathWithAnUmlautFindsItsFile) {
    // The narrow path below holds the byte FC, which is ü only in code page 1252. On any other
    // code page it would name a different folder.
    if (::GetACP() != 1252) {
        GTEST_SKIP() << "The path is written in Windows-1252; this system's ANSI code page is "
                     << ::GetACP();
    }
    testsupport::TempDir dir;
    std::wstring folder;
    // The folder is created through the wide API, so its name on disk holds the ü itself.
    ASSERT_TRUE(platform::win32::NarrowToWide(dir / "Pr\xFC"
                                                    "fung",
                                              &folder));
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    // The final TRUE makes the copy fail if setup.exe already exists.
    ASSERT_TRUE(::CopyFileW(OwnPath().c_str(), (folder + L"\\setup.exe").c_str(), TRUE));
    ExpectConfiguredVersion(dir / "Pr\xFC"
                                  "fung\\setup.exe");
    // The same letters in UTF-8 name no file.
    platform::FileVersion version;
    // The bytes C3 BC are read as two code-page characters, so the path names a folder that does
    // not exist.
    EXPECT_FALSE(platform::GetFileVersion(dir / "Pr\xC3\xBC"
                                                "fung\\setup.exe",
                                          &version));
}

TEST(FileVersionWin, FilesWithoutAVersionResource) {
    testsupport::TempDir dir;
    std::ofstream(std::filesystem::path(dir / "plain.txt")) << "no program";
    const struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"missing", dir / "missing.exe"},
        {"not a program", dir / "plain.txt"},
        {"empty path", ""},
    };
    // A missing file, a file that is not a program and an empty path must all fail.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::FileVersion version;
        EXPECT_FALSE(platform::GetFileVersion(c.path, &version));
    }
}

} // namespace
