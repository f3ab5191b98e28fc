// The setup program's main jobs, run as a user runs them: the real QuarnSetup process against a
// real web server (nginx) publishing the demo product, with the installer stand-in as msiexec.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "setupmachine.h"
#include "testsupport/servers.h"

namespace e2e {
namespace {

int Count(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

class SetupFlows : public testing::Test {
protected:
    void SetUp() override {
        machine.RecordAgreement();
        nginx = std::make_unique<testsupport::NginxServer>(site.Root());
        ASSERT_TRUE(nginx->Started()) << nginx->Log();
    }

    std::string UrlArgument() const { return "/URL:" + BaseUrl(nginx->Url()); }

    // A first installation of `version` from the server.
    void Install(const std::string& version) {
        site.Publish(DemoPackage(version));
        machine.Run({UrlArgument(), "/LOGLEVEL:DEBUG2"}, "");
        ASSERT_EQ(machine.InstalledVersion(), version) << machine.LastOutput() << "\n"
                                                       << machine.SetupLog();
    }

    SetupMachine machine;
    Site site;
    std::unique_ptr<testsupport::NginxServer> nginx;
};

TEST_F(SetupFlows, InstallsThePublishedPackage) {
    Install(kOldVersion);
    EXPECT_NE(
        machine.SetupLog().find(std::string("Version available for download: ") + kOldVersion),
        std::string::npos);
    const std::string installer = machine.InstallerLog();
    EXPECT_NE(installer.find("Command line: /i "), std::string::npos) << installer;
    EXPECT_NE(installer.find("Exit code 0"), std::string::npos) << installer;
    // The run leaves the verified package in its slot and nothing half-done in the download slot.
    EXPECT_TRUE(machine.FilesBelow(machine.WorkingFolder() + "Download/").empty());
}

TEST_F(SetupFlows, UpdatesToTheNewerPublishedPackage) {
    Install(kOldVersion);
    site.Publish(DemoPackage(kNewVersion));
    machine.Run({UrlArgument(), "/LOGLEVEL:DEBUG2"}, "");
    EXPECT_EQ(machine.InstalledVersion(), kNewVersion) << machine.SetupLog();
    const std::string installer = machine.InstallerLog();
    EXPECT_NE(installer.find("IS_MINOR_UPGRADE=1"), std::string::npos) << installer;
    EXPECT_NE(installer.find(std::string("Finished: minor upgrade")), std::string::npos)
        << installer;
}

TEST_F(SetupFlows, RemovesTheProduct) {
    Install(kOldVersion);
    machine.Run({UrlArgument(), "/UNINSTALL:1", "/LOGLEVEL:DEBUG2"}, "yes");
    // The setup does not wait for a removal.
    ASSERT_TRUE(machine.WaitForInstallerRuns(2)) << machine.InstallerLog();
    EXPECT_EQ(machine.InstalledVersion(), "") << machine.SetupLog();
    const std::string installer = machine.InstallerLog();
    EXPECT_NE(installer.find("QVHUNINSTALL=1"), std::string::npos) << installer;
}

TEST_F(SetupFlows, InstallsOfflineFromThePackageOnTheComputer) {
    // The package a previous run left in the setup's slot; the server is gone.
    Install(kOldVersion);
    machine.Run({UrlArgument(), "/UNINSTALL:1"}, "yes");
    ASSERT_TRUE(machine.WaitForInstallerRuns(2)) << machine.InstallerLog();
    ASSERT_EQ(machine.InstalledVersion(), "");
    nginx.reset();
    const std::string slot = machine.WorkingFolder();
    ASSERT_FALSE(machine.FilesBelow(slot).empty()) << "no package left to install offline";

    machine.Run({"/URL:http://127.0.0.1:9/unreachable/", "/OFFLINE:1", "/LOGLEVEL:DEBUG2"}, "");
    EXPECT_EQ(machine.InstalledVersion(), kOldVersion) << machine.SetupLog();
    EXPECT_EQ(machine.SetupLog().find("Performing request to http://127.0.0.1:9/"),
              std::string::npos);
}

TEST_F(SetupFlows, JustUpdatesThePackageWithoutInstallingIt) {
    Install(kOldVersion);
    site.Publish(DemoPackage(kNewVersion));
    machine.Run({UrlArgument(), "/JUSTUPDATEMSI:1", "/LOGLEVEL:DEBUG2"}, "");
    EXPECT_EQ(machine.InstalledVersion(), kOldVersion);
    EXPECT_EQ(Count(machine.InstallerLog(), "Command line:"), 1) << machine.InstallerLog();
    const std::string log = machine.SetupLog();
    EXPECT_NE(log.find(std::string("Version available for download: ") + kNewVersion),
              std::string::npos)
        << log;
    // The newer package waits in the product's data directory for the next installation.
    const std::string copy = ReadFileIfPresent(machine.PackageCopyFolder() + "quarn.msi");
    const std::string published = ReadFileIfPresent(DemoPackage(kNewVersion));
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(published.compare(0, copy.size(), copy), 0);
}

// A published package with any byte changed is never handed to the installer, and the log says
// why.
struct TamperCase {
    const char* name;
    // Where the byte is flipped, as a fraction of the package without its signature block
    // (0 = its first byte, 1 = its last byte), or counted from the end of the published file
    // when `fromEnd` is set (1 = the last byte of the signature block).
    double payloadFraction;
    long long fromEnd;
};

class TamperedPackage : public SetupFlows, public testing::WithParamInterface<TamperCase> {};

TEST_P(TamperedPackage, IsNeverInstalled) {
    const TamperCase& tamper = GetParam();
    site.Publish(DemoPackage(kOldVersion));
    {
        std::fstream file(site.PackagePath(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(0, std::ios::end);
        const long long size = file.tellg();
        const long long payload =
            static_cast<long long>(ReadFileIfPresent(DemoPayload(kOldVersion)).size());
        ASSERT_GT(payload, 0);
        const long long at = tamper.fromEnd > 0
                                 ? size - tamper.fromEnd
                                 : static_cast<long long>(tamper.payloadFraction * (payload - 1));
        file.seekg(at);
        char byte = 0;
        file.read(&byte, 1);
        byte = static_cast<char>(byte ^ 0x01);
        file.seekp(at);
        file.write(&byte, 1);
        ASSERT_TRUE(file.good());
    }
    machine.Run({UrlArgument(), "/LOGLEVEL:DEBUG2"}, "cancel*3");
    EXPECT_EQ(machine.InstalledVersion(), "");
    EXPECT_EQ(machine.InstallerLog(), "");
    EXPECT_TRUE(machine.LogNamesFailedCheck()) << machine.SetupLog();
}

INSTANTIATE_TEST_SUITE_P(
    AnyByte, TamperedPackage,
    testing::Values(TamperCase{"FirstByte", 0.0, 0}, TamperCase{"MiddleOfThePackage", 0.5, 0},
                    TamperCase{"LastPackageByte", 1.0, 0}, TamperCase{"SignatureBlock", 0.0, 900},
                    TamperCase{"LastByte", 0.0, 1}),
    [](const testing::TestParamInfo<TamperCase>& info) { return info.param.name; });

} // namespace
} // namespace e2e
