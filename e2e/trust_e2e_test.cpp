// What the installer is handed, run as an attacker and an unlucky user would: a forged package
// beside the program, and a run killed between placing the package and splitting off its
// signature. The real QuarnSetup process against nginx, with the installer stand-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "setupmachine.h"
#include "testsupport/servers.h"
#include "testsupport/testsupport.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

void Write(const std::string& path, const std::string& bytes) {
    testsupport::WriteFileOrFail(path, bytes);
}

// The signature block of a published package: what follows its payload.
std::string BlockOf(const std::string& version) {
    const std::string published = ReadFileIfPresent(DemoPackage(version));
    return published.substr(ReadFileIfPresent(DemoPayload(version)).size());
}

TEST(Trust, AForgedPackageBesideTheProgramIsNeverRun) {
    SetupMachine machine;
    machine.RecordAgreement();
    Site site;
    site.Publish(DemoPackage(kOldVersion));
    testsupport::NginxServer nginx(site.Root());
    ASSERT_TRUE(nginx.Started()) << nginx.Log();
    const std::string url = "/URL:" + BaseUrl(nginx.Url());
    machine.Run({url}, "");
    ASSERT_EQ(machine.InstalledVersion(), kOldVersion) << machine.SetupLog();
    // The good older package kept in the data directory, as an earlier update leaves it.
    Write(machine.PackageCopyFolder() + "quarn.msi", ReadFileIfPresent(DemoPayload(kOldVersion)));
    Write(machine.PackageCopyFolder() + "quarn-msi.info", BlockOf(kOldVersion));

    // The program is started from a folder that also holds a package with the genuine signature of
    // the newer version over a payload with one byte changed.
    const std::string folder = machine.Root() + "../stick/";
    fs::create_directories(folder);
    fs::copy_file(SetupProgram(), folder + "QuarnSetup");
    fs::permissions(folder + "QuarnSetup", fs::perms::owner_all);
    // The quick check of a package with its signature beside it reads the package's last 8192
    // bytes; the changed byte lies before them, where only the full check finds it.
    std::string forged = ReadFileIfPresent(DemoPayload(kNewVersion));
    ASSERT_GT(forged.size(), 8192u + 100u);
    forged[100] ^= 0x01;
    Write(folder + "quarn.msi", forged);
    Write(folder + "quarn-msi.info", BlockOf(kNewVersion));
    machine.SetProgram(folder + "QuarnSetup");

    // The server offers the older package: that one is downloaded, checked and run, and the
    // forged newer one is not chosen again for the installer.
    machine.Run({url, "/LOGLEVEL:DEBUG2"}, "");
    EXPECT_EQ(machine.InstalledVersion(), kOldVersion) << machine.SetupLog();
    std::string installer = machine.InstallerLog();
    EXPECT_EQ(installer.find(folder + "quarn.msi"), std::string::npos) << installer;
    EXPECT_NE(installer.find(machine.PackageCopyFolder() + "quarn.msi"), std::string::npos)
        << installer;

    // The server offers the newer package, the identity the forged one claims: the forged one
    // fails its check and is purged from its own folder only, and the genuine one is fetched.
    site.Publish(DemoPackage(kNewVersion));
    machine.Run({url, "/LOGLEVEL:DEBUG2"}, "");
    EXPECT_EQ(machine.InstalledVersion(), kNewVersion) << machine.SetupLog();
    EXPECT_TRUE(machine.LogNamesFailedCheck()) << machine.SetupLog();
    EXPECT_FALSE(fs::exists(folder + "quarn.msi")) << machine.SetupLog();
    EXPECT_EQ(ReadFileIfPresent(machine.PackageCopyFolder() + "quarn.msi"),
              ReadFileIfPresent(DemoPayload(kNewVersion)));
    installer = machine.InstallerLog();
    EXPECT_EQ(installer.find(folder + "quarn.msi"), std::string::npos) << installer;
}

TEST(Trust, AKillBeforeTheSignatureIsSplitOffIsFinishedByTheNextRun) {
    SetupMachine machine;
    machine.RecordAgreement();
    Site site;
    site.Publish(DemoPackage(kOldVersion));
    testsupport::NginxServer nginx(site.Root());
    ASSERT_TRUE(nginx.Started()) << nginx.Log();

    // Without an installation the package goes to the local slot. The run is killed right after
    // the package was moved there, before its signature was split off.
    const std::string slot = machine.WorkingFolder();
    machine.SetProgramEnvironment({"LD_PRELOAD=" + KillAfterRenameLibrary(),
                                   "QUARN_TEST_KILL_AFTER_RENAME_TO=quarn.msi",
                                   "ASAN_OPTIONS=verify_asan_link_order=0"});
    machine.Run({"/URL:" + BaseUrl(nginx.Url()), "/LOGLEVEL:DEBUG2"}, "");
    machine.SetProgramEnvironment({});
    ASSERT_EQ(machine.InstalledVersion(), "");
    ASSERT_EQ(ReadFileIfPresent(slot + "quarn.msi"), ReadFileIfPresent(DemoPackage(kOldVersion)))
        << "the whole published package, its signature appended\n"
        << machine.SetupLog();
    ASSERT_FALSE(fs::exists(slot + "quarn-msi.info"));

    machine.Run({"/OFFLINE:1", "/LOGLEVEL:DEBUG2"}, "");
    EXPECT_EQ(machine.InstalledVersion(), kOldVersion) << machine.SetupLog();
    const std::string payload = ReadFileIfPresent(DemoPayload(kOldVersion));
    EXPECT_EQ(ReadFileIfPresent(slot + "quarn.msi"), payload);
    EXPECT_EQ(ReadFileIfPresent(slot + "quarn-msi.info"), BlockOf(kOldVersion));
    // What the installer stand-in kept of the package it was given is the bare payload.
    bool cached = false;
    for (const std::string& file : machine.FilesBelow(machine.Root() + "Windows/Installer/")) {
        cached |= ReadFileIfPresent(machine.Root() + "Windows/Installer/" + file) == payload;
    }
    EXPECT_TRUE(cached) << machine.InstallerLog();
}

TEST(Trust, AKeyOnTheCommandLineIsInNoLogFile) {
    SetupMachine machine;
    machine.RecordAgreement();
    Site site;
    site.Publish(DemoPackage(kOldVersion));
    testsupport::NginxServer nginx(site.Root());
    ASSERT_TRUE(nginx.Started()) << nginx.Log();
    const std::string key = "Geheim-4711-Schluessel";
    // The key goes on to the installer with the rest of the command line; the installer stand-in
    // knows no such switch and refuses the command line, and the setup gives up after that.
    machine.Run({"/URL:" + BaseUrl(nginx.Url()), "/LOGLEVEL:DEBUG2", "/KEY:" + key}, "cancel*3");
    ASSERT_TRUE(machine.WaitForInstallerRuns(1)) << machine.SetupLog();
    const std::vector<std::string> logs = machine.AllLogFiles();
    ASSERT_FALSE(logs.empty());
    for (const std::string& log : logs) {
        SCOPED_TRACE(log);
        const std::string text = ReadFileIfPresent(log);
        EXPECT_NE(text, "");
        EXPECT_EQ(text.find(key), std::string::npos);
    }
    EXPECT_NE(machine.SetupLog().find("Msiexec parameters: "), std::string::npos);
    EXPECT_NE(machine.InstallerLog().find("/KEY:*"), std::string::npos) << machine.InstallerLog();
}

} // namespace
} // namespace e2e
