// Where the controller finds the installation, its folders and the packages on the computer.
#include <array>
#include <cstring>

#include "platform/folders.h"
#include "qvaux/kolvlibutilitiesfiles.h"
#include "setupflowfixture.h"

namespace flowtest {
namespace {

using Location = PackageLocation;

class DiscoveryTest : public SetupFlowTest {};

// With an installation, discovery sets the program's path and its folder with a trailing "/", the
// data, setup copy, local and download folders, creates the download folder, and marks the local
// copy for deletion at the end, all without a message box.
TEST_F(DiscoveryTest, DirectoriesOfAnInstallation) {
    Install();
    testsupport::LogCapture log;
    Discovered();

    std::string folder;
    std::string name;
    CKOLVLib::Utilities::Files::SplitPath(platform::ModulePath(), folder, name);
    EXPECT_EQ(context_.exePath, platform::ModulePath());
    EXPECT_EQ(context_.exeDirectory, folder + "/");
    EXPECT_EQ(context_.dataDirectory, DataDirectory());
    EXPECT_EQ(context_.setupCopyDirectory, SetupCopyDirectory());
    EXPECT_EQ(context_.localDirectory, LocalDirectory());
    EXPECT_EQ(context_.downloadDirectory, DownloadDirectory());
    EXPECT_TRUE(platform::GetPathKind(DownloadDirectory()) == platform::PathKind::Directory);
    EXPECT_EQ(context_.dataDirOnFixedDrive, platform::IsOnFixedDrive(SetupCopyDirectory()));
    EXPECT_TRUE(context_.deleteLocalCopyAtEnd);
    EXPECT_TRUE(log.Contains("Quarn data directory found at: " + DataDirectory()));
    EXPECT_TRUE(log.Contains("Quarn setup copy=" + SetupCopyDirectory()));
    EXPECT_TRUE(ui_.boxes.empty());
}

// Without an installation, the data folders stay empty and deleteLocalCopyAtEnd stays false, so
// the local package is kept.
TEST_F(DiscoveryTest, WithoutInstallationTheLocalPackageIsKept) {
    testsupport::LogCapture log;
    Discovered();
    EXPECT_EQ(context_.dataDirectory, "");
    EXPECT_EQ(context_.setupCopyDirectory, "");
    EXPECT_FALSE(context_.dataDirOnFixedDrive);
    EXPECT_FALSE(context_.deleteLocalCopyAtEnd);
    EXPECT_EQ(context_.lastInstalledSetupVersion, "") << "read only with an installation";
    EXPECT_TRUE(log.Contains("No Quarn installation found."));
}

// Only updating the package needs an installation: DetermineDirectories fails with a single error
// box whose text joins texts 16927 and 16928 with a blank.
TEST_F(DiscoveryTest, JustUpdateMsiNeedsAnInstallation) {
    context_.justUpdateMsi = true;
    MainController& controller = Controller();
    ASSERT_TRUE(controller.AttachRuntime());
    EXPECT_FALSE(controller.DetermineDirectories());
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].text, Text(16927) + " " + Text(16928));
    EXPECT_EQ(ui_.boxes[0].flags, MessageBoxFlags::kIconError);
}

// A file takes the place of the folder above the local folder, so the local folder cannot be made;
// the run ends with text 14009 followed by the local folder in brackets.
TEST_F(DiscoveryTest, UnwritableLocalFolderEndsTheRun) {
    // A file where the local folder's parent should be.
    testsupport::MakeDirectories(sandbox_ / "root/ProgramData");
    testsupport::WriteFileOrFail(sandbox_ / "root/ProgramData/Velmora", "in the way");
    MainController& controller = Controller();
    ASSERT_TRUE(controller.AttachRuntime());
    EXPECT_FALSE(controller.DetermineDirectories());
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].text, Text(14009) + " (" + LocalDirectory() + ").");
}

// The installed version and local package come from the installer registration that matches the
// setup version.
TEST_F(DiscoveryTest, InstalledProductFromTheInstallerRegistration) {
    Install();
    SetInstalledSetupVersion("4.3.19");
    Register("4.3.19", "/cache/1a2b.msi");
    Discovered();
    EXPECT_EQ(context_.lastInstalledSetupVersion, "4.3.19");
    EXPECT_EQ(context_.installedDisplayVersion, "4.3.19");
    EXPECT_EQ(context_.installedLocalPackage, "/cache/1a2b.msi");
}

// An installation with no setup version reads as "unknown", and no display version or package is
// found for it.
TEST_F(DiscoveryTest, InstallationWithoutSetupVersionIsUnknown) {
    Install();
    Discovered();
    EXPECT_EQ(context_.lastInstalledSetupVersion, "unknown");
    EXPECT_EQ(context_.installedDisplayVersion, "");
    EXPECT_EQ(context_.installedLocalPackage, "");
}

// FindMostRecentCustomerMsi picks the newest package among the local, data and program folders. On
// a tie the earlier folder in that order wins. On a fixed drive the local folder is skipped.
// Beside the program, only a package with its separate info file counts. Every search resets
// validated to false.
TEST_F(DiscoveryTest, MostRecentPackageOnTheComputer) {
    const Package older = MakePackage("0004.0003.0019", "4.3.19", 1);
    const Package newer = MakePackage("0004.0003.0020", "4.3.20", 2);
    struct Case {
        const char* name;
        bool fixedDrive;
        const Package* local;
        const Package* dataDir;
        const Package* exeDir;
        bool exeInternal; // the package beside the program carries its block inside
        Location expected;
        const Package* chosen;
    };
    const Case cases[] = {
        {"nothing anywhere", false, nullptr, nullptr, nullptr, false, Location::eLocationNone,
         nullptr},
        {"equal packages: the local one first", false, &newer, &newer, nullptr, false,
         Location::eLocationLocal, &newer},
        {"a newer package in the data directory wins", false, &older, &newer, nullptr, false,
         Location::eLocationDataDir, &newer},
        {"fixed drive: the local slot is not looked at", true, &newer, &older, nullptr, false,
         Location::eLocationDataDir, &older},
        {"beside the program with its signature file", false, &older, nullptr, &newer, false,
         Location::eLocationExeDir, &newer},
        {"beside the program with an internal block: ignored", false, &older, nullptr, &newer, true,
         Location::eLocationLocal, &older},
        {"beside the program, equal: the data directory first", true, nullptr, &newer, &newer,
         false, Location::eLocationDataDir, &newer},
    };
    Install();
    MainController& controller = Discovered();
    // Moves the program folder into the sandbox so that the third slot can be filled and cleared
    // like the others.
    context_.exeDirectory = sandbox_ / "exe/";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears both files from all three folders so that no package from an earlier case takes
        // part.
        for (const std::string& dir :
             {LocalDirectory(), SetupCopyDirectory(), context_.exeDirectory}) {
            testsupport::RemoveTree(dir + "quarn.msi");
            testsupport::RemoveTree(dir + "quarn-msi.info");
        }
        if (c.local != nullptr) {
            PlaceInSlot(LocalDirectory(), *c.local);
        }
        if (c.dataDir != nullptr) {
            PlaceInSlot(SetupCopyDirectory(), *c.dataDir);
        }
        // Writes only the signed package, with no info file beside it, for the case where such a
        // package must be ignored.
        if (c.exeDir != nullptr && c.exeInternal) {
            testsupport::MakeDirectories(context_.exeDirectory);
            sigtest::WriteBytes(context_.exeDirectory + "quarn.msi", c.exeDir->Signed());
        } else if (c.exeDir != nullptr) {
            PlaceInSlot(context_.exeDirectory, *c.exeDir);
        }
        context_.dataDirOnFixedDrive = c.fixedDrive;
        // Set to true before each search, so the false checked afterwards shows the search reset
        // it.
        context_.presentPackage.validated = true;

        EXPECT_TRUE(controller.FindMostRecentCustomerMsi());
        EXPECT_EQ(context_.presentPackage.location, c.expected);
        EXPECT_EQ(context_.presentPackage.packageId, c.chosen ? c.chosen->packageId : "");
        EXPECT_EQ(context_.presentPackage.version, c.chosen ? c.chosen->version : "");
        EXPECT_FALSE(context_.presentPackage.validated);
    }
}

// A cancel already recorded in the context makes the search report false.
TEST_F(DiscoveryTest, FindingThePackageReportsACancel) {
    MainController& controller = Discovered();
    context_.userAction = UserAction::eCancel;
    EXPECT_FALSE(controller.FindMostRecentCustomerMsi());
}

// Each component of MinUninstallVersion must be reached by the same component of the installed
// version, so "4.5.12" fails against "4.3.15" because 12 < 15. Components the installed version
// lacks fail against a nonzero requirement, and an empty installed version or local package is
// never usable. Only a usable package switches uninstallMode to eUninstallWithInstalledPackage.
TEST_F(DiscoveryTest, InstalledPackageUsableForRemoval) {
    struct Case {
        const char* installed;
        const char* localPackage;
        const char* required;
        bool usable;
    };
    const Case cases[] = {
        {"4.5.12", "/cache/p.msi", "4.3.15", false}, // every component counts: 12 < 15
        {"4.5.12", "/cache/p.msi", "4.5", true},     // only the required components
        {"4.5.12", "/cache/p.msi", "4.5.12.1", false},
        {"4.5.12", "/cache/p.msi", "", true},
        {"4.5.12", "/cache/p.msi", "4.5.12", true},
        {"4..5", "/cache/p.msi", "4.5", true},      // empty components are dropped
        {"4.x.12", "/cache/p.msi", "4.0.12", true}, // no digits count as 0
        {"", "/cache/p.msi", "", false},
        {"4.5.12", "", "", false},
    };
    MainController& controller = Discovered();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.installed) + " against " + c.required);
        context_.installedDisplayVersion = c.installed;
        context_.installedLocalPackage = c.localPackage;
        context_.onlineInfo.MinUninstallVersion = c.required;
        context_.uninstallMode = UninstallMode::eUninstallRequested;
        EXPECT_EQ(controller.IsCurrentUninstallMsiUsable(), c.usable);
        EXPECT_EQ(context_.uninstallMode, c.usable ? UninstallMode::eUninstallWithInstalledPackage
                                                   : UninstallMode::eUninstallRequested);
    }
}

// Uses EXPECT rather than ASSERT, so a file that is absent records a failure naming the path and
// the function still returns.
std::uint64_t FileSize(const std::string& path) {
    platform::FileInfo info;
    EXPECT_TRUE(platform::GetFileInfo(path, &info)) << path;
    return info.size;
}

platform::SystemTime LastWriteTime(const std::string& path) {
    platform::FileInfo info;
    EXPECT_TRUE(platform::GetFileInfo(path, &info)) << path;
    return info.lastWriteTime;
}

// A copy of this program whose version note says `parts`.
void WriteProgramWithVersion(const std::string& path, const std::uint32_t (&parts)[4]) {
    // The copy starts from this test program's own bytes, so only the version note differs.
    std::string program = testsupport::ReadFileOrFail(platform::ModulePath());
    const std::string header("\x06\0\0\0\x10\0\0\0\x01\0\0\0Quarn\0\0\0", 20);
    const std::size_t at = program.find(header);
    ASSERT_NE(at, std::string::npos);
    // sizeof on a reference to an array gives the whole array, 16 bytes, so all four numbers are
    // written right after the marker; ASSERT_NE above ends only this helper when the marker is not
    // found.
    std::memcpy(program.data() + at + header.size(), parts, sizeof(parts));
    testsupport::WriteFileOrFail(path, program);
}

// UpdateExeInDataDir copies this program to setup.exe in the setup copy folder when no copy exists
// there or the copy is older; a newer copy, here 65535.0.0.0, is kept byte for byte.
TEST_F(DiscoveryTest, PersistentCopyIsReplacedOnlyByANewerProgram) {
    Install();
    MainController& controller = Discovered();
    std::string own;
    ASSERT_TRUE(
        CKOLVLib::Utilities::Files::GetFileVersionText(context_.exePath, own, "%d.%d.%d.%d"));
    const std::string target = SetupCopyDirectory() + "setup.exe";
    struct Case {
        const char* name;
        std::optional<std::array<std::uint32_t, 4>> targetVersion; // nullopt: no file
        bool replaced;
    };
    const Case cases[] = {
        {"missing", std::nullopt, true},
        {"older", std::array<std::uint32_t, 4>{0, 0, 0, 1}, true},
        {"newer", std::array<std::uint32_t, 4>{65535, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::RemoveTree(target);
        if (c.targetVersion) {
            const std::uint32_t parts[4] = {(*c.targetVersion)[0], (*c.targetVersion)[1],
                                            (*c.targetVersion)[2], (*c.targetVersion)[3]};
            WriteProgramWithVersion(target, parts);
        }
        // Size and content are taken before the call to show that a kept copy is not rewritten.
        const auto before = testsupport::PathExists(target) ? FileSize(target) : 0;
        const std::string beforeContent =
            testsupport::PathExists(target) ? testsupport::ReadFileOrFail(target) : "";
        controller.UpdateExeInDataDir();
        std::string version;
        ASSERT_TRUE(CKOLVLib::Utilities::Files::GetFileVersionText(target, version, "%d.%d.%d.%d"));
        // After the call the copy has this program's version exactly when it was replaced.
        EXPECT_EQ(version == own, c.replaced);
        if (!c.replaced) {
            EXPECT_EQ(FileSize(target), before);
            EXPECT_EQ(testsupport::ReadFileOrFail(target), beforeContent);
        }
    }

    // The same version stays untouched; so does a program that runs from its persistent copy.
    const auto written = LastWriteTime(target);
    // A copy with the same version is not written again, so its last write time stays.
    controller.UpdateExeInDataDir();
    EXPECT_EQ(LastWriteTime(target), written);
    testsupport::RemoveTree(target);
    // When the program already runs from the setup copy folder, nothing is copied even though
    // setup.exe is absent there.
    context_.exeDirectory = SetupCopyDirectory();
    controller.UpdateExeInDataDir();
    EXPECT_FALSE(testsupport::PathExists(target));
}

// Removing the setup copy folder makes the copy fail; that only logs a warning and shows no
// message box.
TEST_F(DiscoveryTest, PersistentCopyThatCannotBeWrittenIsOnlyLogged) {
    Install();
    MainController& controller = Discovered();
    testsupport::RemoveTree(SetupCopyDirectory());
    testsupport::LogCapture log;
    controller.UpdateExeInDataDir();
    EXPECT_TRUE(log.Contains("[WARNING]"));
    EXPECT_TRUE(log.Contains("Could not update persistent QuarnSetup.exe. "));
    EXPECT_TRUE(ui_.boxes.empty());
}

// Each location maps to its folder in the context, while none and an out-of-range value such as 9
// give an empty string.
TEST_F(DiscoveryTest, LocationDirectories) {
    MainController& controller = Discovered();
    EXPECT_EQ(controller.GetLocationDirectory(Location::eLocationNone), "");
    EXPECT_EQ(controller.GetLocationDirectory(Location::eLocationLocal), context_.localDirectory);
    EXPECT_EQ(controller.GetLocationDirectory(Location::eLocationDownload),
              context_.downloadDirectory);
    EXPECT_EQ(controller.GetLocationDirectory(Location::eLocationDataDir),
              context_.setupCopyDirectory);
    EXPECT_EQ(controller.GetLocationDirectory(Location::eLocationExeDir), context_.exeDirectory);
    EXPECT_EQ(controller.GetLocationDirectory(static_cast<Location>(9)), "");
}

} // namespace
} // namespace flowtest
