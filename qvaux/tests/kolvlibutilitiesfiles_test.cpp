/*
 * Tests the file helpers of CKOLVLib::Utilities::Files: writing and appending, reading with
 * offset, limit and a trailing zero, copying with error text, and telling files from folders. It
 * also covers adding separators, splitting paths and creating folder chains under both the native
 * and the Windows path rules. Path tests are tables whose rows each carry a PathStyle, so one loop
 * checks both styles. Folder creation under Windows rules runs against FakeFolders, whose exists
 * and create callbacks work on an in-memory set and record the order of creation. Tests that touch
 * real files work inside their own testsupport::TempDir.
 */
#include "qvaux/kolvlibutilitiesfiles.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fileversion.h"
#include "platform/folders.h"
#include "qvaux/strformat.h"
#include "testsupport/testsupport.h"

namespace {

namespace Files = CKOLVLib::Utilities::Files;
using Files::kNativePathStyle;
using Files::kWindowsPathStyle;
using Files::PathStyle;

const char* StyleName(PathStyle style) {
    // The styles are told apart only by windowsRoots, which is enough for the trace labels.
    return style.windowsRoots ? "windows" : "native";
}

TEST(WriteFile, ReplacesAndAppends) {
    testsupport::TempDir dir;
    const std::string path = dir / "out.bin";
    // Append on a missing file creates it.
    EXPECT_TRUE(Files::WriteTextFile(path, "abc", Files::WriteMode::Append)); // creates it
    EXPECT_TRUE(Files::WriteTextFile(path, "de", Files::WriteMode::Append));
    EXPECT_EQ(testsupport::ReadFileOrFail(path), "abcde");
    // WriteFile takes an explicit length, so the embedded zero byte is written. The expected
    // string is built with length 3 for the same reason.
    EXPECT_TRUE(Files::WriteFile(path, "x\0y", 3, Files::WriteMode::Replace));
    EXPECT_EQ(testsupport::ReadFileOrFail(path), std::string("x\0y", 3));
    // Replacing with empty text leaves a file of zero bytes.
    EXPECT_TRUE(Files::WriteTextFile(path, "", Files::WriteMode::Replace));
    EXPECT_EQ(testsupport::ReadFileOrFail(path), "");

    // A write does not create a missing parent folder, and the next line confirms that nothing was
    // made.
    EXPECT_FALSE(Files::WriteTextFile(dir / "missing/out.bin", "a", Files::WriteMode::Replace));
    EXPECT_EQ(Files::GetPathKind(dir / "missing"), Files::kPathMissing);
    // A folder path cannot be written, not even in append mode.
    EXPECT_FALSE(Files::WriteTextFile(dir.Path(), "a", Files::WriteMode::Append));
}

struct ReadCase {
    const char* name;
    Files::Terminator terminator;
    // A limit of 0 means no limit, as the "whole" and "offset" rows show.
    std::uint64_t most;
    std::uint64_t offset;
    std::string expected;
};

// The file holds the ten digits 0 to 9. The limit caps the bytes read after the offset, and
// AddZero appends one zero byte after the data. For example, limit 2 at offset 8 gives "89" plus
// the zero. An offset at or past the end, 10 or 11, still succeeds with an empty buffer, and then
// no zero is added.
const ReadCase kReadCases[] = {
    {"whole", Files::Terminator::None, 0, 0, "0123456789"},
    {"whole with terminator", Files::Terminator::AddZero, 0, 0, std::string("0123456789\0", 11)},
    {"limited", Files::Terminator::None, 4, 0, "0123"},
    {"limited with terminator", Files::Terminator::AddZero, 4, 0, std::string("0123\0", 5)},
    {"limit above the length", Files::Terminator::None, 50, 0, "0123456789"},
    {"offset", Files::Terminator::None, 0, 3, "3456789"},
    {"offset and limit", Files::Terminator::None, 2, 3, "34"},
    {"offset near the end", Files::Terminator::AddZero, 2, 8, std::string("89\0", 3)},
    {"offset at the end", Files::Terminator::AddZero, 0, 10, ""},
    {"offset beyond the end", Files::Terminator::None, 0, 11, ""},
};

TEST(ReadFile, HonoursOffsetLimitAndTerminator) {
    testsupport::TempDir dir;
    const std::string path = dir / "digits.txt";
    testsupport::WriteFileOrFail(path, "0123456789");
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(c.name);
        // The buffer is prefilled with three 0x55 bytes, so each row proves that ReadFile replaces
        // the contents rather than appending to them.
        std::vector<std::uint8_t> buffer(3, 0x55);
        EXPECT_EQ(Files::ReadFile(path, buffer, c.terminator, c.most, c.offset),
                  Files::ReadFileResult::Success);
        EXPECT_EQ(std::string(buffer.begin(), buffer.end()), c.expected);
        // ReadTextFile has no offset parameter, so it is compared only on rows that start at 0.
        if (c.offset == 0) {
            EXPECT_EQ(Files::ReadTextFile(path, c.most, c.terminator), c.expected);
        }
    }
}

TEST(ReadFile, ReportsFailuresWithAnEmptyBuffer) {
    testsupport::TempDir dir;
    std::vector<std::uint8_t> buffer(3, 0x55);
    EXPECT_EQ(Files::ReadFile(dir / "missing", buffer, Files::Terminator::AddZero),
              Files::ReadFileResult::CannotOpen);
    // On failure the buffer is emptied rather than left holding the old bytes.
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(Files::ReadTextFile(dir / "missing", 0, Files::Terminator::None), "");

    buffer.assign(3, 0x55);
    // Reading a folder fails. Only "not Success" is checked, not which failure code comes back.
    EXPECT_NE(Files::ReadFile(dir.Path(), buffer, Files::Terminator::None),
              Files::ReadFileResult::Success);
    EXPECT_TRUE(buffer.empty());

    // An empty file has nothing to terminate.
    testsupport::WriteFileOrFail(dir / "empty", "");
    buffer.assign(3, 0x55);
    EXPECT_EQ(Files::ReadFile(dir / "empty", buffer, Files::Terminator::AddZero),
              Files::ReadFileResult::Success);
    EXPECT_TRUE(buffer.empty());
}

TEST(CopyFile, GivesTheErrorText) {
    testsupport::TempDir dir;
    testsupport::WriteFileOrFail(dir / "a", "first");
    testsupport::WriteFileOrFail(dir / "b", "second");
    std::string error = "unchanged";
    // A successful copy leaves the error text untouched.
    EXPECT_TRUE(Files::CopyFile(dir / "a", dir / "c", platform::CopyMode::FailIfExists, &error));
    EXPECT_EQ(error, "unchanged");
    EXPECT_EQ(testsupport::ReadFileOrFail(dir / "c"), "first");

    EXPECT_FALSE(Files::CopyFile(dir / "a", dir / "b", platform::CopyMode::FailIfExists, &error));
    // The error text is the errno value followed by its system message in parentheses. The
    // existing target keeps its contents.
    EXPECT_EQ(error, "17 (File exists)");
    EXPECT_EQ(testsupport::ReadFileOrFail(dir / "b"), "second");
    // ReplaceExisting overwrites the target.
    EXPECT_TRUE(Files::CopyFile(dir / "a", dir / "b", platform::CopyMode::ReplaceExisting));
    EXPECT_EQ(testsupport::ReadFileOrFail(dir / "b"), "first");

    EXPECT_FALSE(
        Files::CopyFile(dir / "none", dir / "d", platform::CopyMode::FailIfExists, &error));
    EXPECT_EQ(error, "2 (No such file or directory)");
    // The error pointer is optional.
    EXPECT_FALSE(Files::CopyFile(dir / "none", dir / "d", platform::CopyMode::FailIfExists));
}

TEST(GetPathKind, TellsFilesFromDirectories) {
    testsupport::TempDir dir;
    testsupport::WriteFileOrFail(dir / "file", "x");
    struct Case {
        std::string path;
        int kind;
    };
    // An empty path, and a path below a regular file, both count as missing. Path() ends with a
    // separator (the native creation table calls Path() plus "/" doubled), so the last row checks
    // the folder without it.
    const Case cases[] = {
        {"", Files::kPathMissing},
        {dir / "missing", Files::kPathMissing},
        {dir / "file", Files::kPathIsFile},
        {dir / "file/below", Files::kPathMissing},
        {dir.Path(), Files::kPathIsDirectory},
        {dir.Path().substr(0, dir.Path().size() - 1), Files::kPathIsDirectory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Files::GetPathKind(c.path), c.kind);
    }
}

struct AppendCase {
    PathStyle style;
    const char* path;
    const char* expected;
};

// WithBackslash returns a changed copy and AppendBackslash changes the string in place. Both add
// the style's separator only when the path does not already end in it, and both leave an empty
// path empty. A bare drive "C:" gets a separator too. A separator of the other style does not
// count, so natively "a\\" becomes "a\\/".
const AppendCase kAppendCases[] = {
    {kWindowsPathStyle, "", ""},
    {kWindowsPathStyle, "C:", "C:\\"},
    {kWindowsPathStyle, "C:\\Data", "C:\\Data\\"},
    {kWindowsPathStyle, "C:\\Data\\", "C:\\Data\\"},
    {kWindowsPathStyle, "/a", "/a\\"},
    {kNativePathStyle, "", ""},
    {kNativePathStyle, "/", "/"},
    {kNativePathStyle, "/data", "/data/"},
    {kNativePathStyle, "/data/", "/data/"},
    {kNativePathStyle, "a\\", "a\\/"},
};

TEST(AppendBackslash, AddsOneSeparator) {
    for (const AppendCase& c : kAppendCases) {
        SCOPED_TRACE(std::string(StyleName(c.style)) + " " + c.path);
        std::string path = c.path;
        EXPECT_EQ(Files::WithBackslash(path, c.style), c.expected);
        Files::AppendBackslash(path, c.style);
        EXPECT_EQ(path, c.expected);
    }
    std::string native = "x";
    Files::AppendBackslash(native);
    // The one-argument form uses the native style.
    EXPECT_EQ(native, std::string("x") + platform::kPathSeparator);
}

struct SplitCase {
    PathStyle style;
    const char* path;
    const char* folder;
    const char* name;
};

// The split happens at the last separator of the style. A root keeps its separator, as with "C:\\"
// or "/", while a file just below a drive root gets the folder "C:". A server without a share
// gives the folder "\\" and the server as name. A lone "\\" and a bare "C:" give no folder.
// Natively a backslash is an ordinary character, so "C:\\" is all name.
const SplitCase kSplitCases[] = {
    {kWindowsPathStyle, "C:\\", "C:\\", ""},
    {kWindowsPathStyle, "C:\\setup.exe", "C:", "setup.exe"},
    {kWindowsPathStyle, "C:\\Data\\quarn.msi", "C:\\Data", "quarn.msi"},
    {kWindowsPathStyle, "C:\\Data\\", "C:\\Data", ""},
    {kWindowsPathStyle, "\\\\server\\share\\f", "\\\\server\\share", "f"},
    {kWindowsPathStyle, "\\\\server", "\\", "server"},
    {kWindowsPathStyle, "quarn.msi", "", "quarn.msi"},
    {kWindowsPathStyle, "1:\\", "1:", ""},
    {kWindowsPathStyle, "", "", ""},
    {kWindowsPathStyle, "\\", "", ""},
    {kWindowsPathStyle, "C:", "", "C:"},
    {kNativePathStyle, "/", "/", ""},
    {kNativePathStyle, "/setup", "/", "setup"},
    {kNativePathStyle, "/data/quarn.msi", "/data", "quarn.msi"},
    {kNativePathStyle, "/data/", "/data", ""},
    {kNativePathStyle, "quarn.msi", "", "quarn.msi"},
    {kNativePathStyle, "C:\\", "", "C:\\"},
    {kNativePathStyle, "a/", "a", ""},
};

TEST(SplitPath, SplitsAtTheLastSeparator) {
    for (const SplitCase& c : kSplitCases) {
        SCOPED_TRACE(std::string(StyleName(c.style)) + " " + c.path);
        // Both outputs start as "old", so every row proves they are overwritten, even with empty
        // strings.
        std::string folder = "old";
        std::string name = "old";
        Files::SplitPath(c.path, folder, name, c.style);
        EXPECT_EQ(folder, c.folder);
        EXPECT_EQ(name, c.name);
    }
}

// A file system of folder names for the Windows rules.
struct FakeFolders {
    // These folder names already exist, and the exists callback answers from this set.
    std::set<std::string> existing;
    std::set<std::string> refused; // creating these fails
    // The names actually created, in the order of the successful create calls.
    std::vector<std::string> created;

    Files::DirectoryOperations Operations() {
        return {[this](const std::string& p) { return existing.count(p) > 0; },
                [this](const std::string& p) {
                    // Creating a folder that already exists also fails. A row whose code recreated
                    // an existing folder would therefore fail visibly.
                    if (refused.count(p) > 0 || existing.count(p) > 0) {
                        return false;
                    }
                    existing.insert(p);
                    created.push_back(p);
                    return true;
                }};
    }
};

struct WindowsDirectoryCase {
    const char* name;
    const char* path;
    bool result;
    std::vector<std::string> created;
};

// Paths shorter than three characters are refused, and trailing backslashes are ignored. Missing
// levels are created one by one from the first missing level down. A missing drive root or share
// is not created, so the call fails with nothing made. A refused level also stops the chain before
// anything is made. A doubled backslash inside the path is kept in the created name. A relative
// path starts creating at its first component.
const WindowsDirectoryCase kWindowsDirectoryCases[] = {
    {"empty", "", false, {}},
    {"one character", "C", false, {}},
    {"two characters", "C:", false, {}},
    {"existing with trailing backslashes", "C:\\Data\\\\", true, {}},
    {"drive root", "C:\\", true, {}},
    {"three levels",
     "C:\\Data\\a\\b\\c",
     true,
     {"C:\\Data\\a", "C:\\Data\\a\\b", "C:\\Data\\a\\b\\c"}},
    {"below the root", "C:\\New\\x\\", true, {"C:\\New", "C:\\New\\x"}},
    {"missing drive", "D:\\Data\\x", false, {}},
    {"refused folder", "C:\\Data\\Locked\\x", false, {}},
    {"doubled separator", "C:\\Data\\\\x", true, {"C:\\Data\\\\x"}},
    {"share", "\\\\server\\share\\x\\y", true, {"\\\\server\\share\\x", "\\\\server\\share\\x\\y"}},
    {"missing share", "\\\\server\\none\\x", false, {}},
    {"server without share", "\\\\server", false, {}},
    {"relative", "Data\\x\\y", true, {"Data", "Data\\x", "Data\\x\\y"}},
};

TEST(CreateDirectoryPath, WindowsRules) {
    for (const WindowsDirectoryCase& c : kWindowsDirectoryCases) {
        SCOPED_TRACE(c.name);
        FakeFolders folders;
        // Both forms of the drive root exist, so the rows do not depend on which form is looked
        // up.
        folders.existing = {"C:\\", "C:", "C:\\Data", "\\\\server\\share"};
        folders.refused = {"C:\\Data\\Locked", "\\\\server\\none"};
        EXPECT_EQ(Files::CreateDirectoryPath(c.path, kWindowsPathStyle, folders.Operations()),
                  c.result);
        EXPECT_EQ(folders.created, c.created);
    }
}

TEST(CreateDirectoryPath, NativeFolders) {
    testsupport::TempDir dir;
    testsupport::WriteFileOrFail(dir / "file", "x");
    struct Case {
        const char* name;
        std::string path;
        bool result;
        std::string expectDirectory;
    };
    // The native rules also refuse paths shorter than three characters, even "/". "///" succeeds
    // as the root. Doubled and trailing separators do not get in the way. A path that runs through
    // a regular file, or names one, fails.
    const Case cases[] = {
        {"empty", "", false, ""},
        {"one character", "/", false, ""},
        {"two characters", "/a", false, ""},
        {"only separators", "///", true, "/"},
        {"existing", dir.Path(), true, dir.Path()},
        {"existing with doubled separator", dir.Path() + "/", true, dir.Path()},
        {"three levels", dir / "a/b/c", true, dir / "a/b/c"},
        {"trailing separator", dir / "d/e/", true, dir / "d/e"},
        {"doubled separator inside", dir / "f//g", true, dir / "f/g"},
        {"below a file", dir / "file/x", false, ""},
        {"the file itself", dir / "file", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The one-argument form works on the real file system with the native style.
        EXPECT_EQ(Files::CreateDirectoryPath(c.path), c.result);
        // Failing rows have no folder to check.
        if (!c.expectDirectory.empty()) {
            EXPECT_EQ(Files::GetPathKind(c.expectDirectory), Files::kPathIsDirectory);
        }
    }
}

TEST(GetFileVersionText, FillsCheckedFormats) {
    testsupport::TempDir dir;
    // The module's own path serves as a file that carries version information. If it carries none,
    // the assertion stops the test here.
    const std::string program = platform::ModulePath();
    platform::FileVersion version;
    ASSERT_TRUE(platform::GetFileVersion(program, &version));
    const unsigned major = version.major;
    const unsigned minor = version.minor;
    const unsigned build = version.build;
    const unsigned revision = version.revision;

    struct Case {
        const char* format;
        bool result;
        std::string expected;
    };
    // An accepted format holds exactly four integer conversions, with only literal text and %%
    // besides. The flags -, +, 0, widths and precisions up to 99, and the length modifiers l, ll
    // and h are accepted. A string conversion, a star width, %n, a lone trailing %, the # flag,
    // width 100, the L modifier and an empty format are all refused. Accepted formats are filled
    // with the four version fields in order.
    const Case cases[] = {
        {"%ld.%ld.%ld.%ld", true, StrFormat("%u.%u.%u.%u", major, minor, build, revision)},
        {"%05d.%05d.%05d.%05d", true,
         StrFormat("%05u.%05u.%05u.%05u", major, minor, build, revision)},
        {"v%u-%x-%llu-%hd 100%%", true,
         StrFormat("v%u-%x-%u-%u 100%%", major, minor, build, revision)},
        // The widest conversions allowed come back whole, not cut to a buffer.
        {"%099d.%-99lu|%.99x.%+99lld", true,
         StrFormat("%099u.%-99u|%.99x.%+99d", major, minor, build, static_cast<int>(revision))},
        {"%d.%d.%d", false, ""},
        {"%d.%d.%d.%d.%d", false, ""},
        {"%s.%d.%d.%d", false, ""},
        {"%*d.%d.%d.%d", false, ""},
        {"%n%d%d%d%d", false, ""},
        {"%d.%d.%d.%d%", false, ""},
        {"%#d.%d.%d.%d", false, ""},
        {"%100d.%d.%d.%d", false, ""},
        {"%Ld.%d.%d.%d", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        std::string text = "old";
        EXPECT_EQ(Files::GetFileVersionText(program, text, c.format), c.result);
        // A refused format leaves the output as it was; it is not cleared.
        EXPECT_EQ(text, c.result ? c.expected : "old");
    }

    testsupport::WriteFileOrFail(dir / "plain.txt", "no program");
    std::string text = "old";
    // A file without version data and a missing file both fail and leave the text alone.
    EXPECT_FALSE(Files::GetFileVersionText(dir / "plain.txt", text, "%ld.%ld.%ld.%ld"));
    EXPECT_FALSE(Files::GetFileVersionText(dir / "missing", text, "%ld.%ld.%ld.%ld"));
    EXPECT_EQ(text, "old");
}

} // namespace
