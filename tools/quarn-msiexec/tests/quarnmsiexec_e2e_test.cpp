// The installer stand-in run as the setup program runs it (the "msiexec.exe" of the process start),
// on the real demo packages, in a sandbox root.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "quarnmsiexec/installer.h"
#include "qvaux/kolvlibutilitiesfiles.h"
#include "runtime/quarnruntime.h"
#include "standinfixture.h"
#include "testsupport/files.h"
#include "testsupport/testsupport.h"

namespace quarnmsiexec {
namespace {

using namespace quarnmsiexec::testing;
namespace Files = CKOLVLib::Utilities::Files;

// Each test runs the installer through the fixture's Run and then checks what it left under the
// sandbox root.
class QuarnMsiexecE2E : public StandInTest {
protected:
    // The platform reads the installer's exit code back whole.
    static int Code(int windowsCode) { return windowsCode; }
    // Reads the cached package path at call time, so it needs a registered installation; after a
    // removal that value is empty.
    static std::string RemovalLine() { return StandInTest::RemovalLine(Value("LocalPackage")); }
};

TEST_F(QuarnMsiexecE2E, InstallRecordsWhatTheSetupReads) {
    // The data directory name contains a space, so it is quoted; the recorded Daten setting gains
    // a trailing slash.
    ASSERT_EQ(Run(InstallLine(kOld) + " DATADIR=\"" + (sandbox_ / "root/Meine Daten") + "\""),
              Code(kExitSuccess));

    EXPECT_EQ(testsupport::ReadFileOrFail(ProgramFile("version.txt")), std::string(kOld) + "\n");
    EXPECT_EQ(Files::GetPathKind(ProgramFile("Programm/qvautomat.ini")), Files::kPathIsFile);
    EXPECT_EQ(Value("DisplayVersion"), kOld);
    const std::string cached = Value("LocalPackage");
    // rfind at position 0 checks only that the cached package lies under the sandbox's
    // Windows/Installer folder.
    EXPECT_EQ(cached.rfind(sandbox_ / "root/Windows/Installer/", 0), 0u) << cached;
    // The cached copy must equal the demo package byte for byte.
    EXPECT_EQ(testsupport::ReadFileOrFail(cached), testsupport::ReadFileOrFail(DemoPackage(kOld)));
    EXPECT_EQ(Setting("Pfad"), sandbox_ / "root/Program Files/Velmora/Quarn/");
    EXPECT_EQ(Setting("Daten"), sandbox_ / "root/Meine Daten/");
    EXPECT_EQ(Setting("SetupVersionString"), kOld);
    const std::string basis = sandbox_ / "root/Meine Daten/Basis/";
    EXPECT_NE(testsupport::ReadFileOrFail(basis + "qv32gl.ini").find("ReleaseID=55"),
              std::string::npos);
    EXPECT_NE(testsupport::ReadFileOrFail(basis + "history.ini").find("SETUP55="),
              std::string::npos);
    EXPECT_EQ(Files::GetPathKind(basis + "versionsupdate/setup55"), Files::kPathIsDirectory);
    // The install log is written under the sandbox's Temp folder and names the finished version.
    EXPECT_NE(testsupport::ReadFileOrFail(sandbox_ / "root/Temp/quarn-msiexec.log")
                  .find("Finished: install of 4.0.55.1"),
              std::string::npos);

    // An upgrade that names no data directory keeps the one the product has.
    ASSERT_EQ(Run(UpgradeLine(kNew)), Code(kExitSuccess));
    EXPECT_EQ(Setting("Daten"), sandbox_ / "root/Meine Daten/");
    EXPECT_EQ(Setting("SetupVersionString"), kNew);
}

// The product runtime - what the setup asks whether the product is installed - finds the
// installation, and no longer finds it after the removal.
TEST_F(QuarnMsiexecE2E, TheProductRuntimeFindsTheInstallation) {
    // The same key is passed to the runtime and expected back as its installation source.
    constexpr std::uint32_t kCurrentKey = 8;
    ASSERT_EQ(Run(InstallLine(kOld)), Code(kExitSuccess));
    {
        // This runtime is scoped so it is gone before the removal runs. A fresh one afterwards
        // still initializes but finds no basis directory.
        QuarnRuntime runtime(kCurrentKey);
        ASSERT_TRUE(runtime.Initialize());
        EXPECT_EQ(runtime.GetInstallationSource(), kCurrentKey);
        EXPECT_EQ(runtime.GetReleaseNumber(), 55);
        std::string basis;
        ASSERT_TRUE(runtime.TryGetBasisDirectory(basis));
        EXPECT_EQ(basis, Setting("Daten") + "Basis/");
    }
    ASSERT_EQ(Run(RemovalLine()), Code(kExitSuccess));
    QuarnRuntime runtime(kCurrentKey);
    ASSERT_TRUE(runtime.Initialize());
    std::string basis;
    EXPECT_FALSE(runtime.TryGetBasisDirectory(basis));
}

TEST_F(QuarnMsiexecE2E, OneInstallationAtATime) {
    ASSERT_EQ(Run(InstallLine(kOld)), Code(kExitSuccess));
    const State before = Snapshot(sandbox_.Root() + "root/");
    platform::File lock;
    // Holding the lock file open with no sharing makes the next run see another installation at
    // work. OpenExisting relies on the lock file the first install left behind.
    ASSERT_TRUE(lock.Open(sandbox_ / "root/Windows/Installer/quarn-msiexec.lock",
                          platform::FileAccess::ReadWrite, platform::FileShare::None,
                          platform::FileDisposition::OpenExisting));
    // The refused run must change nothing, and once the lock is closed the same upgrade succeeds.
    EXPECT_EQ(Run(UpgradeLine(kNew)), Code(kExitAlreadyRunning));
    EXPECT_EQ(Snapshot(sandbox_.Root() + "root/"), before);
    lock.Close();
    EXPECT_EQ(Run(UpgradeLine(kNew)), Code(kExitSuccess));
}

TEST_F(QuarnMsiexecE2E, MinorUpgradeReplacesFilesAndCachedPackage) {
    ASSERT_EQ(Run(InstallLine(kOld)), Code(kExitSuccess));
    const std::string oldCached = Value("LocalPackage");

    // Without the upgrade properties another version is refused and nothing changes.
    const State before = Snapshot(sandbox_.Root() + "root/");
    // A plain install line for another version is refused as fatal and leaves the root unchanged.
    EXPECT_EQ(Run(InstallLine(kNew)), Code(kExitFatal));
    EXPECT_EQ(Snapshot(sandbox_.Root() + "root/"), before);

    ASSERT_EQ(Run(UpgradeLine(kNew)), Code(kExitSuccess));
    EXPECT_EQ(testsupport::ReadFileOrFail(ProgramFile("version.txt")), std::string(kNew) + "\n");
    EXPECT_EQ(Value("DisplayVersion"), kNew);
    EXPECT_EQ(Setting("SetupVersionString"), kNew);
    // The upgrade caches the new package under another name and removes the old cached one.
    EXPECT_NE(Value("LocalPackage"), oldCached);
    EXPECT_EQ(Files::GetPathKind(oldCached), Files::kPathMissing);
    // Nothing of the switch is left behind.
    std::vector<platform::DirectoryEntry> entries;
    // Only the product's own folder remains in Program Files, so no temporary folder of the switch
    // is left there.
    ASSERT_TRUE(platform::ListDirectory(sandbox_ / "root/Program Files", "*", &entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "Velmora");
    ASSERT_TRUE(platform::ListDirectory(sandbox_ / "root/Windows/Installer", "*", &entries));
    EXPECT_EQ(entries.size(), 2u); // the package and the lock
}

TEST_F(QuarnMsiexecE2E, RemovalWithTheCachedPackageKeepsTheData) {
    ASSERT_EQ(Run(InstallLine(kOld)), Code(kExitSuccess));
    const std::string daten = Setting("Daten");
    ASSERT_EQ(Run(RemovalLine()), Code(kExitSuccess));

    // The removal clears the product files, the registration values and the settings, while the
    // data folder's files stay.
    EXPECT_EQ(Files::GetPathKind(ProgramFile("version.txt")), Files::kPathMissing);
    for (const char* name : {"DisplayVersion", "LocalPackage"}) {
        EXPECT_EQ(Value(name), "") << name;
    }
    for (const char* name : {"Pfad", "Daten", "SetupVersionString"}) {
        EXPECT_EQ(Setting(name), "") << name;
    }
    // The demo package is passed directly because the registration naming the cached one is gone;
    // the second removal fails as fatal.
    EXPECT_EQ(Files::GetPathKind(daten + "Basis/qv32gl.ini"), Files::kPathIsFile);
    // A second removal has nothing to remove.
    EXPECT_EQ(Run("/i \"" + DemoPackage(kOld) + "\" QVHUNINSTALL=1"), Code(kExitFatal));
}

TEST_F(QuarnMsiexecE2E, RefusesWhatIsNotAPackage) {
    ASSERT_EQ(Run(InstallLine(kOld)), Code(kExitSuccess));
    const State before = Snapshot(sandbox_.Root() + "root/");
    const std::string text = sandbox_ / "not-a-package.msi";
    // Its first bytes are not the package signature, so the package check refuses it before any
    // tool runs.
    testsupport::WriteFileOrFail(text, "MZ this is no installer package");
    const struct {
        const char* label;
        std::string parameters;
        int code;
    } cases[] = {
        {"text file", "/i \"" + text + "\"", kExitFatal},
        {"missing file", "/i \"" + (sandbox_ / "missing.msi") + "\"", kExitFatal},
        {"no /i", "\"" + DemoPackage(kOld) + "\"", kExitBadCommandLine},
    };
    // Every case must leave the root exactly as the preceding installation left it; only the
    // missing /i counts as a command-line error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Run(c.parameters), Code(c.code));
        EXPECT_EQ(Snapshot(sandbox_.Root() + "root/"), before);
    }
}

// A copy of a demo package with one cell of one table changed, built with the package tools.
std::string CraftedPackage(const std::string& folder, const std::string& table,
                           const std::string& from, const std::string& to) {
    // The file name carries the table and a hash of the replacement, so each case gets its own
    // package. The .idt file is shared per table and overwritten each time.
    const std::string package =
        folder + table + "-" + std::to_string(std::hash<std::string>{}(to)) + ".msi";
    const std::string idt = folder + table + ".idt";
    testsupport::WriteFileOrFail(package, testsupport::ReadFileOrFail(DemoPackage(kOld)));
    EXPECT_EQ(testsupport::RunShellCommand("msiinfo export " + testsupport::ShellQuote(package) +
                                           " " + table + " > " + testsupport::ShellQuote(idt)),
              0);
    std::string text = testsupport::ReadFileOrFail(idt);
    // Only the first match is replaced. If there is none, the failed expectation reports it and
    // the table is imported back unchanged.
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    testsupport::WriteFileOrFail(idt, text);
    // msibuild -i imports the edited table back into the copied package.
    EXPECT_EQ(testsupport::RunShellCommand("msibuild " + testsupport::ShellQuote(package) + " -i " +
                                           testsupport::ShellQuote(idt)),
              0);
    return package;
}

// The unpacking tool puts such files beside the installation's folders (lost without a word) or
// nests them under odd names: the package is refused before anything is unpacked or changed.
TEST_F(QuarnMsiexecE2E, RefusesPackagesThatNameFilesOutsideTheirFolders) {
    const std::string folder = sandbox_ / "crafted/";
    // The tabs around the name make the match hit a whole FileName cell rather than part of
    // another cell.
    const std::string file = "\tversion.txt\t";
    // The Programm folder's row under INSTALLDIR, with its DefaultDir cell last.
    const std::string programm = "ProgrammFolder\tINSTALLDIR\tProgramm";
    // Trace of the long-name case: NamesArePlain splits ESCAPE.TXT|../../escape.txt at the bar and
    // rejects the second name for its slash. The drive case keeps C:escape.txt whole, and its
    // colon rejects it.
    const struct {
        const char* label;
        const char* table;
        std::string from;
        std::string to;
    } cases[] = {
        {"file two folders up", "File", file, "\t../../escape.txt\t"},
        {"file many folders up", "File", file, "\t../../../../../escape.txt\t"},
        {"file with an absolute path", "File", file, "\t/escape.txt\t"},
        {"file with backslashes", "File", file, "\t..\\..\\escape.txt\t"},
        {"long name of a file", "File", file, "\tESCAPE.TXT|../../escape.txt\t"},
        {"file on a drive", "File", file, "\tC:escape.txt\t"},
        {"folder one up", "Directory", programm, "ProgrammFolder\tINSTALLDIR\t.."},
        {"folder with an absolute path", "Directory", programm,
         "ProgrammFolder\tINSTALLDIR\t/escape"},
        {"source name of a folder", "Directory", programm,
         "ProgrammFolder\tINSTALLDIR\tProgramm:../.."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string package = CraftedPackage(folder, c.table, c.from, c.to);
        // Each case starts from a fresh root with the old version installed, so every refusal is
        // compared against the same state.
        testsupport::RemoveTree(Root());
        testsupport::MakeDirectories(Root());
        ASSERT_EQ(Run(InstallLine(kOld)), Code(kExitSuccess));
        const State before = Snapshot(Root());
        EXPECT_EQ(Run("/i \"" + package + "\""), Code(kExitFatal));
        EXPECT_EQ(Snapshot(Root()), before);
        // A name that climbed out of the installation would land beside the sandbox root, so
        // escape.txt must not exist there.
        EXPECT_FALSE(testsupport::PathExists(sandbox_ / "escape.txt"));
        // The log must carry the error text MsiPackage::Open sets for such a package.
        EXPECT_NE(Log().find("outside its own folders"), std::string::npos);
    }
    // The same package rebuilt unchanged installs.
    EXPECT_EQ(Run("/i \"" + CraftedPackage(folder, "File", file, file) + "\""), Code(kExitSuccess));
}

TEST_F(QuarnMsiexecE2E, RestartRequestedByTheCommandLine) {
    // REBOOT=Force yields the restart code, yet the installation is still recorded.
    EXPECT_EQ(Run(InstallLine(kOld) + " REBOOT=Force"), Code(kExitRestartRequired));
    EXPECT_EQ(Value("DisplayVersion"), kOld);
}

} // namespace
} // namespace quarnmsiexec
