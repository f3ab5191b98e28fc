// The setup program against servers that fail it, volumes that fill up and a user who kills it:
// each case reports its figure (bytes fetched again, time to fail, files left behind).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "faultserver.h"
#include "platform/streams.h"
#include "platform/testing/volume.h"
#include "setupmachine.h"
#include "testsupport/files.h"
#include "testsupport/servers.h"

namespace e2e {
namespace {

std::string Join(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text.empty() ? "(none)" : text;
}

void KillHard(int pid) {
    (void)testsupport::RunShellCommand("kill -9 " + std::to_string(pid));
}

// The package of the cases whose figures depend on size: the large demo package, or the signed
// package named by QUARN_E2E_FIGURE_PACKAGE (with its version in QUARN_E2E_FIGURE_VERSION), for
// figures of a size the suite does not build.
struct SizedPackage {
    std::string content;
    std::string version;
};
SizedPackage FigurePackage() {
    const char* path = std::getenv("QUARN_E2E_FIGURE_PACKAGE");
    const char* version = std::getenv("QUARN_E2E_FIGURE_VERSION");
    if (path != nullptr && version != nullptr) {
        return {ReadFileIfPresent(path), version};
    }
    return {ReadFileIfPresent(LargePackage()), kLargeVersion};
}

// How often a log holds a text.
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The answers the scripted user gave: every one is a click a real user would have made.
std::size_t Clicks(const std::string& log) {
    return Count(log, "Scripted decision: ") + Count(log, "Scripted answer to the message box: ");
}

// The valid count in the resume record of the download slot's file, 0 when there is none.
std::uint32_t DownloadRecord(const SetupMachine& machine) {
    std::string record;
    if (!platform::ReadFileStream(machine.WorkingFolder() + "Download/quarn-msi.tmp", "qvhresume",
                                  &record)) {
        return 0;
    }
    const std::size_t open = record.find('>');
    return open == std::string::npos
               ? 0
               : static_cast<std::uint32_t>(std::strtoul(record.c_str() + open + 1, nullptr, 10));
}

std::string MiB(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
    return text;
}

// A package slot holds exactly the package and its signature file; anything else was left
// behind by an interrupted run.
const std::vector<std::string> kKeptSlot = {"quarn-msi.info", "quarn.msi"};

class Reliability : public testing::Test {
protected:
    void SetUp() override { machine.RecordAgreement(); }

    // The published form of the small demo package.
    static std::string SmallPackage() { return ReadFileIfPresent(DemoPackage(kOldVersion)); }

    // Bytes a clean run fetches from a server for `content`: the yardstick of what a failing
    // server makes the setup fetch again.
    static std::uint64_t CleanRunBytes(const std::string& content) {
        SetupMachine clean;
        clean.RecordAgreement();
        FaultServer server(content);
        clean.Run({"/URL:" + BaseUrl(server.Url())}, "");
        EXPECT_EQ(clean.InstalledVersion(), kOldVersion) << clean.SetupLog();
        return server.BodyBytesSent();
    }

    SetupMachine machine;
};

// Every dropped connection brought bytes, so the download carried on by itself: the scripted
// user has no answer to give, and none is asked for.
TEST_F(Reliability, SurvivesTwentyDroppedConnections) {
    const std::string content = SmallPackage();
    const std::uint64_t clean = CleanRunBytes(content);
    FaultServer server(content);
    ASSERT_TRUE(server.Started());
    server.DropConnections(20, 256);
    const RunResult run = machine.Run({"/URL:" + BaseUrl(server.Url()), "/LOGLEVEL:DEBUG2"}, "");
    EXPECT_EQ(server.Drops(), 20);
    EXPECT_EQ(machine.InstalledVersion(), kOldVersion) << machine.SetupLog();
    const std::string log = machine.SetupLog();
    EXPECT_EQ(Clicks(log), 0u) << log;
    EXPECT_EQ(Count(log, "resuming automatically at byte "), 20u) << log;
    ReportFigure("bytes_refetched_after_20_drops",
                 std::to_string(server.BodyBytesSent() - clean) + " (clean run " +
                     std::to_string(clean) + ", package " + std::to_string(content.size()) +
                     ", requests " + std::to_string(server.Requests()) + " of them " +
                     std::to_string(server.RangeRequests()) + " with a range, " +
                     std::to_string(run.seconds) + " s)");
}

// A line that drops the connection every 64 KiB: the whole package comes without one question,
// each broken connection followed by a resume where it broke off.
TEST_F(Reliability, CarriesOnByItselfWhenEveryConnectionDrops) {
    const SizedPackage package = FigurePackage();
    ASSERT_FALSE(package.content.empty());
    FaultServer server(package.content);
    ASSERT_TRUE(server.Started());
    server.DropConnections(1 << 30, 64 * 1024);
    const RunResult run =
        machine.Run({"/URL:" + BaseUrl(server.Url())}, "", {}, std::chrono::seconds(900));
    EXPECT_EQ(machine.InstalledVersion(), package.version) << machine.SetupLog();
    const std::string log = machine.SetupLog();
    EXPECT_EQ(Clicks(log), 0u);
    EXPECT_EQ(Count(log, "resuming automatically at byte "),
              static_cast<std::size_t>(server.Drops()));
    EXPECT_GE(server.Drops(), static_cast<int>(package.content.size() / (64 * 1024)) - 1);
    ReportFigure("package_through_a_line_that_drops_every_64_KiB",
                 MiB(package.content.size()) + ": " + std::to_string(server.Drops()) + " drops, " +
                     std::to_string(Clicks(log)) + " clicks, " + std::to_string(run.seconds) +
                     " s, " + MiB(server.BodyBytesSent()) + " sent");
}

// A server that refuses every range: the resume after a dropped connection starts over at byte
// 0 by itself instead of asking for the same range on every retry.
TEST_F(Reliability, StartsOverWhenTheServerRefusesTheRange) {
    const std::string content = SmallPackage();
    FaultServer server(content);
    ASSERT_TRUE(server.Started());
    server.DropConnections(1, static_cast<std::int64_t>(content.size() / 2));
    server.SetRefuseRanges(true);
    machine.Run({"/URL:" + BaseUrl(server.Url()), "/LOGLEVEL:DEBUG2"}, "retry*4");
    EXPECT_EQ(machine.InstalledVersion(), kOldVersion) << machine.SetupLog();
    EXPECT_EQ(server.RefusedRanges(), 1);
    EXPECT_EQ(Clicks(machine.SetupLog()), 0u);
}

// A version check against a server that answers without a length and without end stops once
// more than the file has come, and says the server failed.
TEST_F(Reliability, TheVersionCheckStopsAnEndlessBody) {
    const std::string content = SmallPackage();
    FaultServer server(content);
    ASSERT_TRUE(server.Started());
    server.SetEndless(true);
    const RunResult run =
        machine.Run({"/URL:" + BaseUrl(server.Url()), "/LOGLEVEL:DEBUG2"}, "cancel");
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(machine.InstalledVersion(), "");
    EXPECT_LT(server.BodyBytesSent(), FaultServer::kEndlessCap);
    ReportFigure("bytes_read_from_an_endless_version_check",
                 std::to_string(server.BodyBytesSent()) + " (file " +
                     std::to_string(content.size()) + ", " + std::to_string(run.seconds) + " s)");
}

// A run killed halfway through a download keeps what it had: the record follows the download, so
// the next run fetches only the rest (and what came after the last record).
TEST_F(Reliability, AKilledDownloadKeepsWhatItHad) {
    const SizedPackage package = FigurePackage();
    ASSERT_FALSE(package.content.empty());
    FaultServer server(package.content);
    ASSERT_TRUE(server.Started());
    const std::uint64_t half = package.content.size() / 2;
    server.StallAfter(static_cast<std::int64_t>(half));
    constexpr std::uint64_t kRecordEvery = 8u << 20; // the downloader's record interval
    bool killed = false;
    std::uint32_t recordAtKill = 0;
    machine.Run({"/URL:" + BaseUrl(server.Url())}, "", [&](int pid) {
        if (server.WaitForStall(std::chrono::seconds(120))) {
            // Everything the server sent has come once the record has caught up with it. The
            // kill comes while the transfer still waits, well before its 15 s time-out would end
            // it (and write a record at its end).
            (void)testsupport::WaitUntil(
                [&] { return DownloadRecord(machine) + kRecordEvery > half; },
                std::chrono::seconds(8));
            recordAtKill = DownloadRecord(machine);
            KillHard(pid);
            killed = true;
        }
    });
    ASSERT_TRUE(killed) << machine.SetupLog();
    server.Release();

    const std::uint64_t before = server.BodyBytesSent();
    machine.Run({"/URL:" + BaseUrl(server.Url())}, "", {}, std::chrono::seconds(300));
    EXPECT_EQ(machine.InstalledVersion(), package.version) << machine.SetupLog();
    const std::uint64_t nextRun = server.BodyBytesSent() - before;
    // The rest, the tail the version check reads, and at most one record interval again.
    EXPECT_LE(nextRun, package.content.size() - half + FaultServer::kTailBytes + kRecordEvery);
    const std::uint64_t again =
        before + nextRun - package.content.size() - 2 * FaultServer::kTailBytes;
    ReportFigure("bytes_fetched_again_after_a_kill_halfway",
                 std::to_string(again) + " (" + MiB(again) + "; package " +
                     MiB(package.content.size()) + ", killed after " + MiB(half) +
                     " with the record at " + MiB(recordAtKill) + ")");
}

TEST_F(Reliability, CompletesWithAServerThatIgnoresRanges) {
    const std::string content = SmallPackage();
    FaultServer server(content);
    ASSERT_TRUE(server.Started());
    server.SetIgnoreRange(true);
    // A broken first download leaves a resume record; the answer to its range is the whole file.
    server.DropConnections(1, static_cast<std::int64_t>(content.size() / 2));
    machine.Run({"/URL:" + BaseUrl(server.Url()), "/LOGLEVEL:DEBUG2"}, "retry*5");
    EXPECT_EQ(machine.InstalledVersion(), kOldVersion) << machine.SetupLog();
    EXPECT_GT(server.RangeRequests(), 0);
    ReportFigure("bytes_fetched_from_a_server_ignoring_ranges",
                 std::to_string(server.BodyBytesSent()) + " (package " +
                     std::to_string(content.size()) + ")");
}

TEST_F(Reliability, GivesUpOnAStalledServer) {
    const std::string content = SmallPackage();
    FaultServer server(content);
    ASSERT_TRUE(server.Started());
    // Past the end-of-file check, inside the download; a resume finds nothing more there. The
    // first attempt brought bytes, so one resume comes by itself before the user is asked.
    server.StallAt(6000);
    const RunResult run =
        machine.Run({"/URL:" + BaseUrl(server.Url()), "/LOGLEVEL:DEBUG2"}, "cancel");
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(machine.InstalledVersion(), "");
    EXPECT_EQ(machine.InstallerLog(), "");
    EXPECT_EQ(Count(machine.SetupLog(), "resuming automatically at byte 6000"), 1u);
    ReportFigure("seconds_to_fail_on_a_stalled_server", std::to_string(run.seconds));
}

TEST_F(Reliability, KillDuringDownloadThenACleanRun) {
    const std::string content = SmallPackage();
    FaultServer server(content);
    ASSERT_TRUE(server.Started());
    server.StallAfter(6000);
    bool killed = false;
    machine.Run({"/URL:" + BaseUrl(server.Url())}, "", [&](int pid) {
        if (server.WaitForStall(std::chrono::seconds(30))) {
            KillHard(pid);
            killed = true;
        }
    });
    ASSERT_TRUE(killed) << machine.SetupLog();
    const std::vector<std::string> afterKill = machine.FilesBelow(machine.WorkingFolder());
    server.Release();

    const std::uint64_t before = server.BodyBytesSent();
    machine.Run({"/URL:" + BaseUrl(server.Url())}, "");
    EXPECT_EQ(machine.InstalledVersion(), kOldVersion) << machine.SetupLog();
    const std::vector<std::string> afterRun = machine.FilesBelow(machine.WorkingFolder());
    EXPECT_EQ(afterRun, kKeptSlot);
    ReportFigure("files_left_after_kill_during_download", Join(afterKill));
    ReportFigure("files_left_after_the_next_run", Join(afterRun));
    ReportFigure("bytes_fetched_by_the_next_run", std::to_string(server.BodyBytesSent() - before) +
                                                      " (package " +
                                                      std::to_string(content.size()) + ")");
}

// With the product's data directory on a volume of its own, the downloaded package moves into the
// data directory's slot by copy and delete; the run is killed while that copy is under way.
TEST_F(Reliability, KillDuringCopyThenACleanRun) {
    const std::string dataVolume = machine.Root() + "ProgramData/Velmora/Quarn/Daten";
    std::string why;
    if (!platform::testing::MountTestVolume(dataVolume, "tmpfs", "size=256m", &why)) {
        GTEST_SKIP() << "no volume of our own here: " << why;
    }
    {
        Site site;
        site.Publish(DemoPackage(kOldVersion));
        testsupport::NginxServer nginx(site.Root());
        ASSERT_TRUE(nginx.Started()) << nginx.Log();
        const std::string url = "/URL:" + BaseUrl(nginx.Url());
        machine.Run({url}, "");
        ASSERT_EQ(machine.InstalledVersion(), kOldVersion) << machine.SetupLog();

        site.Publish(LargePackage());
        const std::string copy = machine.PackageCopyFolder();
        bool killed = false;
        machine.Run({url}, "", [&](int pid) {
            // Any new entry in the slot before its signature file is the copy under way. A
            // shell loop of built-ins watches and kills within microseconds, where starting a
            // program per look would miss it.
            const std::string watch =
                "timeout 60 sh -c 'while :; do for f in \"$1\"/* \"$1\"/.?*; do "
                "case \"$f\" in */setup.exe|*/..|*\\*) ;; *) "
                "if [ -e \"$f\" ] && [ ! -e \"$1/quarn-msi.info\" ]; then kill -9 $2; exit 0; fi;; "
                "esac; done; done' watch " +
                testsupport::ShellQuote(copy) + " " + std::to_string(pid);
            killed = testsupport::RunShellCommand(watch) == 0;
        });
        ASSERT_TRUE(killed) << "the copy was never seen in progress\n" << machine.SetupLog();
        const std::vector<std::string> afterKill = machine.FilesBelow(copy);
        const std::vector<std::string> workingAfterKill =
            machine.FilesBelow(machine.WorkingFolder());

        machine.Run({url}, "");
        EXPECT_EQ(machine.InstalledVersion(), kLargeVersion) << machine.SetupLog();
        // The data directory's slot also keeps the persistent copy of the setup program.
        EXPECT_EQ(machine.FilesBelow(copy),
                  (std::vector<std::string>{"quarn-msi.info", "quarn.msi", "setup.exe"}));
        EXPECT_TRUE(machine.FilesBelow(machine.WorkingFolder() + "Download/").empty());
        ReportFigure("files_left_after_kill_during_copy",
                     "data directory slot: " + Join(afterKill) +
                         "; working folder: " + Join(workingAfterKill));
        ReportFigure("files_left_after_the_next_run",
                     "data directory slot: " + Join(machine.FilesBelow(copy)) +
                         "; working folder: " + Join(machine.FilesBelow(machine.WorkingFolder())));
    }
    platform::testing::UnmountTestVolume(dataVolume);
}

// The setup's working folders on a volume too small for the package: the download fails with a
// message, nothing is installed, and the volume is not left full of a partial package.
TEST_F(Reliability, FullDiskStopsTheDownload) {
    const std::string volume = machine.Root() + "ProgramData/Velmora/Quarn";
    std::string why;
    if (!platform::testing::MountTestVolume(volume, "tmpfs", "size=4m", &why)) {
        GTEST_SKIP() << "no small volume of our own here: " << why;
    }
    {
        Site site;
        site.Publish(LargePackage());
        testsupport::NginxServer nginx(site.Root());
        ASSERT_TRUE(nginx.Started()) << nginx.Log();
        const RunResult run =
            machine.Run({"/URL:" + BaseUrl(nginx.Url()), "/LOGLEVEL:DEBUG2"}, "cancel*3");
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(machine.InstalledVersion(), "");
        EXPECT_EQ(machine.InstallerLog(), "");
        const std::string log = machine.SetupLog();
        EXPECT_NE(log.find("No space left on device"), std::string::npos) << log;
        ReportFigure("files_left_on_the_full_volume",
                     Join(machine.FilesBelow(machine.WorkingFolder())));
    }
    platform::testing::UnmountTestVolume(volume);
}

} // namespace
} // namespace e2e
