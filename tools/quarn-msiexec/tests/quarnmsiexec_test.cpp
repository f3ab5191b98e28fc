// The installer stand-in's rules: its command line, package tables and product codes.
#include <gtest/gtest.h>

#include "platform/commandline.h"
#include "quarnmsiexec/commandline.h"
#include "quarnmsiexec/msipackage.h"

namespace quarnmsiexec {
namespace {

struct CommandLineCase {
    const char* label;
    const char* commandLine;
    // When ok is false, mode, package and property go unused; the test only checks that an error
    // text was set.
    bool ok;
    InstallMode mode;
    const char* package;
    const char* property; // NAME=value expected among the properties
};

// The first three rows are the lines the setup builds for install, minor upgrade and removal, and
// the expected mode follows from the properties: IS_MINOR_UPGRADE=1 gives MinorUpgrade,
// QVHUNINSTALL=1 gives Remove, and neither gives Install. The later rows expect the following: /I
// matches case-insensitively, /qn is accepted, and property names are upper-cased (datadir becomes
// DATADIR). They expect failure for a missing or repeated package, an unknown switch, a bare word,
// or a name that starts with a digit.
const CommandLineCase kCommandLines[] = {
    {"install", R"(/i "/r/quarn.msi" TAVINEINFO="" QUARNSETUPEXEPATH="/p/QuarnSetup")", true,
     InstallMode::Install, "/r/quarn.msi", "QUARNSETUPEXEPATH=/p/QuarnSetup"},
    {"upgrade",
     R"(/i "/r/quarn.msi" REINSTALL=ALL REINSTALLMODE=vomus IS_MINOR_UPGRADE=1 TAVINEINFO="B" QUARNSETUPEXEPATH="/p/Q")",
     true, InstallMode::MinorUpgrade, "/r/quarn.msi", "IS_MINOR_UPGRADE=1"},
    {"removal", R"(/i "/c/1a2b.msi" QVHUNINSTALL=1 QUARNSETUPEXEPATH="/p/Q")", true,
     InstallMode::Remove, "/c/1a2b.msi", "QVHUNINSTALL=1"},
    {"user's property with blanks", R"(/I "/a b/q.msi" /qn DATADIR="/x y/z")", true,
     InstallMode::Install, "/a b/q.msi", "DATADIR=/x y/z"},
    {"lower-case property", R"(/i p.msi datadir=/d)", true, InstallMode::Install, "p.msi",
     "DATADIR=/d"},
    {"no package", R"(QVHUNINSTALL=1)", false, InstallMode::Install, "", ""},
    {"/i without path", R"(/i)", false, InstallMode::Install, "", ""},
    {"two packages", R"(/i a.msi /i b.msi)", false, InstallMode::Install, "", ""},
    {"unknown switch", R"(/x a.msi)", false, InstallMode::Install, "", ""},
    {"not a property", R"(/i a.msi stray)", false, InstallMode::Install, "", ""},
    {"bad property name", R"(/i a.msi 1X=2)", false, InstallMode::Install, "", ""},
};

TEST(QuarnMsiexecCommandLine, TheSetupsLines) {
    for (const CommandLineCase& c : kCommandLines) {
        SCOPED_TRACE(c.label);
        InstallRequest request;
        std::string error;
        // The raw line goes through the platform splitter first, so quotes such as those around
        // "/a b/q.msi" are gone before ParseCommandLine sees the words.
        const bool ok =
            ParseCommandLine(platform::SplitCommandLine(c.commandLine), &request, &error);
        // ASSERT ends this row at once when success differs, and it prints the error text. A
        // refused line must still leave a non-empty error text.
        ASSERT_EQ(ok, c.ok) << error;
        if (!ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(request.Mode(), c.mode);
        EXPECT_EQ(request.packagePath, c.package);
        // The expected property is split at its first '=': "QUARNSETUPEXEPATH=/p/QuarnSetup" looks
        // up QUARNSETUPEXEPATH and expects "/p/QuarnSetup", and any later '=' stays in the value.
        const std::string property = c.property;
        const std::size_t equals = property.find('=');
        EXPECT_EQ(request.Property(property.substr(0, equals)), property.substr(equals + 1));
    }
}

TEST(QuarnMsiexecPackage, PackedProductCodes) {
    const struct {
        const char* code;
        const char* packed;
    } cases[] = {
        {"{837075BE-29D5-49EB-A316-DCBB81EC96C3}", "EB5707385D92BE943A61CDBB18CE693C"},
        {"{837075be-29d5-49eb-a316-dcbb81ec96c3}", "EB5707385D92BE943A61CDBB18CE693C"},
        {"{00112233-4455-6677-8899-AABBCCDDEEFF}", "33221100554477668899AABBCCDDEEFF"},
        {"837075BE-29D5-49EB-A316-DCBB81EC96C3", ""},
        {"{837075BE-29D5-49EB-A316-DCBB81EC96CZ}", ""},
        {"{837075BE29D5-49EB-A316-DCBB81EC96C3-}", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(PackedProductCode(c.code), c.packed);
    }
}

// The exported text starts with three header lines: column names, column types, and a line
// beginning with the table name. The eight data rows follow, tab-separated. INSTALLDIR climbs
// through VelmoraFolder and ProgramFiles64Folder to TARGETDIR, whose parent is empty. LoopA and
// LoopB name each other, and the DefaultDir of Up is '..'. EXPECT is used here because gtest's
// ASSERT cannot stand in a function that returns a value.
MsiTable DirectoryTable() {
    MsiTable table;
    EXPECT_TRUE(ParseExportedTable("Directory\tDirectory_Parent\tDefaultDir\n"
                                   "s72\tS72\tl255\n"
                                   "Directory\tDirectory\n"
                                   "INSTALLDIR\tVelmoraFolder\tQUARN~1|Quarn\n"
                                   "VelmoraFolder\tProgramFiles64Folder\tVelmora\n"
                                   "ProgramFiles64Folder\tTARGETDIR\t.\n"
                                   "TARGETDIR\t\tSourceDir\n"
                                   "Sub\tINSTALLDIR\tProgramm:Source\n"
                                   "LoopA\tLoopB\tA\n"
                                   "LoopB\tLoopA\tB\n"
                                   "Up\tINSTALLDIR\t..\n",
                                   &table));
    return table;
}

TEST(QuarnMsiexecPackage, DirectoriesResolveAsTheyAreUnpacked) {
    const MsiTable table = DirectoryTable();
    ASSERT_EQ(table.rows.size(), 8u);
    // The expected paths come from the long names. In "QUARN~1|Quarn" the part after '|' counts,
    // '.' adds nothing, and TARGETDIR contributes an empty path, so INSTALLDIR gives
    // "Velmora/Quarn/". Sub's "Programm:Source" keeps the part before ':'. A missing id, a cycle
    // and a '..' name fail.
    const struct {
        const char* id;
        bool ok;
        const char* relative;
    } cases[] = {
        {"INSTALLDIR", true, "Velmora/Quarn/"},
        {"Sub", true, "Velmora/Quarn/Programm/"},
        {"TARGETDIR", true, ""},
        {"Missing", false, ""},
        {"LoopA", false, ""},
        {"Up", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // The output starts as "x", so the checks also prove that ResolveDirectory overwrites it,
        // with "" on failure too.
        std::string relative = "x";
        EXPECT_EQ(ResolveDirectory(table, c.id, &relative), c.ok);
        EXPECT_EQ(relative, c.relative);
    }
}

TEST(QuarnMsiexecPackage, FilesUnpackOnlyInsideTheirFolders) {
    // Each row puts one folder name below INSTALLDIR and one file name into that folder. Names
    // that would lead outside must be refused: by '..', a leading '/', a backslash, a drive prefix
    // such as "C:", or an empty name. This holds also when the bad part is hidden after '|' or
    // ':'. A folder named '.' stays inside its parent.
    const struct {
        const char* label;
        const char* folderName; // DefaultDir of a folder below INSTALLDIR
        const char* fileName;   // FileName of a file in it
        bool inside;
    } cases[] = {
        {"plain names", "Programm", "qvautomat.ini", true},
        {"short and long names", "PROGRA~1|Programm:Source", "QVAUTO~1.INI|qvautomat.ini", true},
        {"the parent folder itself", ".", "a.txt", true},
        {"file two folders up", "Programm", "../../escape.txt", false},
        {"file as an absolute path", "Programm", "/escape.txt", false},
        {"file with backslashes", "Programm", "..\\escape.txt", false},
        {"long name of a file", "Programm", "ESCAPE.TXT|../escape.txt", false},
        {"file named ..", "Programm", "..", false},
        {"file on a drive", "Programm", "C:escape.txt", false},
        {"empty file name", "Programm", "", false},
        {"folder one up", "..", "a.txt", false},
        {"folder as an absolute path", "/escape", "a.txt", false},
        {"source name of a folder", "Programm:../..", "a.txt", false},
        {"long name of a folder", "PROGRA~1|a/b", "a.txt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        MsiTable directories;
        // The tables are rebuilt for every row from the fixed text plus that row's names, so rows
        // cannot affect each other.
        ASSERT_TRUE(ParseExportedTable(std::string("Directory\tDirectory_Parent\tDefaultDir\n"
                                                   "s72\tS72\tl255\n"
                                                   "Directory\tDirectory\n"
                                                   "TARGETDIR\t\tSourceDir\n"
                                                   "INSTALLDIR\tTARGETDIR\tQuarn\n"
                                                   "Sub\tINSTALLDIR\t") +
                                           c.folderName + "\n",
                                       &directories));
        MsiTable files;
        // F1 has a harmless name, so a refusal can only come from the name of F2 or of its folder
        // Sub.
        ASSERT_TRUE(ParseExportedTable(std::string("File\tComponent_\tFileName\tFileSize\n"
                                                   "s72\ts72\tl255\ti4\n"
                                                   "File\tFile\n"
                                                   "F1\tC1\tliesmich.txt\t1\n"
                                                   "F2\tC2\t") +
                                           c.fileName + "\t1\n",
                                       &files));
        std::string offending;
        EXPECT_EQ(UnpacksInsideItsFolders(directories, files, &offending), c.inside);
        if (!c.inside) {
            // The reported offender is a whole DefaultDir or FileName string as written, such as
            // "ESCAPE.TXT|../escape.txt", not only the part that was refused.
            EXPECT_TRUE(offending == c.folderName || offending == c.fileName) << offending;
        }
    }
}

TEST(QuarnMsiexecPackage, ExportedTableNeedsItsHeader) {
    MsiTable table;
    // Empty text and a line of column names alone are refused. With CRLF line ends the three
    // header lines are accepted, and only the row after them counts, so the table holds one row
    // whose second column is the version.
    EXPECT_FALSE(ParseExportedTable("", &table));
    EXPECT_FALSE(ParseExportedTable("Property\tValue\n", &table));
    ASSERT_TRUE(ParseExportedTable("Property\tValue\r\ns72\tl0\r\nProperty\tProperty\r\n"
                                   "ProductVersion\t4.0.55.1\r\n",
                                   &table));
    ASSERT_EQ(table.rows.size(), 1u);
    EXPECT_EQ(table.rows[0][1], "4.0.55.1");
}

} // namespace
} // namespace quarnmsiexec
