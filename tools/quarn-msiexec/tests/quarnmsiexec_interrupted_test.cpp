// The installer stand-in stopped in the middle of an update - killed, failing or cancelled at
// every point of its run - and what the setup then reads and can do.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/handle.h"
#include "platform/process.h"
#include "quarnmsiexec/installer.h"
#include "standinfixture.h"
#include "testsupport/files.h"
#include "testsupport/testsupport.h"

namespace quarnmsiexec {
namespace {

using namespace quarnmsiexec::testing;

constexpr char kHookLine[] = "Test hook: ";

class InterruptedUpdateE2E : public StandInTest {
protected:
    // A fresh installation of the old version; its state.
    State InstallOld() {
        testsupport::RemoveTree(Root());
        testsupport::MakeDirectories(Root());
        EXPECT_EQ(Run(InstallLine(kOld)), kExitSuccess);
        return Snapshot(Root());
    }
    // The state a whole update leaves, for comparison.
    State UpdatedState() {
        InstallOld();
        EXPECT_EQ(Run(UpgradeLine(kNew)), kExitSuccess);
        return Comparable(Snapshot(Root()));
    }
    // The point the last hook stopped at, as the log names it, the sandbox's folders left out.
    std::string StoppedAt() const {
        const std::string log = Log();
        const std::size_t line = log.rfind(kHookLine);
        if (line == std::string::npos) {
            return {};
        }
        std::string point = log.substr(line + sizeof(kHookLine) - 1);
        point = point.substr(0, point.find('\n'));
        for (std::size_t at; (at = point.find(Root())) != std::string::npos;) {
            point.erase(at, Root().size());
        }
        return point;
    }
    bool JournalCommitted() const {
        const std::string journal = Root() + "Windows/Installer/quarn-msiexec.journal";
        return testsupport::PathExists(journal) &&
               testsupport::ReadFileOrFail(journal).rfind("committed\n", 0) == 0;
    }
    // A run that only finishes what an earlier one left (its package is no package).
    void RecoverOnly() {
        const std::string junk = sandbox_ / "junk.msi";
        testsupport::WriteFileOrFail(junk, "junk");
        EXPECT_EQ(Run("/i \"" + junk + "\""), kExitFatal);
    }
};

// Kill -9 at every point of an update. Before the commit the setup reads the old installation
// everywhere, and the next installer start leaves exactly the old one; after it the next start
// finishes the new one. Either way the update the setup then starts, from what it read right after
// the kill, succeeds.
TEST_F(InterruptedUpdateE2E, KillAtEveryPointOfAnUpdate) {
    const State updated = UpdatedState();
    std::vector<std::string> table;
    int points = 0;
    for (int point = 1; point < 100; ++point) {
        SCOPED_TRACE("kill point " + std::to_string(point));
        const State before = InstallOld();
        const SetupView oldView = ReadSetupView(Root());
        int code = 0;
        {
            testsupport::ScopedEnv kill("QUARN_MSIEXEC_KILL_AT", std::to_string(point));
            code = Run(UpgradeLine(kNew));
        }
        if (code == kExitSuccess) {
            points = point - 1;
            EXPECT_EQ(Comparable(Snapshot(Root())), updated);
            break;
        }
        ASSERT_EQ(code, kKilled);
        const std::string stoppedAt = StoppedAt();
        const bool committed = JournalCommitted();
        const SetupView view = ReadSetupView(Root());
        if (!committed) {
            EXPECT_EQ(view, oldView) << Describe(view);
        }

        RecoverOnly();
        EXPECT_EQ(WorkFolders(), std::vector<std::string>{});
        if (committed) {
            EXPECT_EQ(Comparable(Snapshot(Root())), updated);
        } else {
            EXPECT_EQ(Snapshot(Root()), before);
        }
        // What the setup read right after the kill decides its command line.
        EXPECT_EQ(Run(SetupLine(view, kNew)), kExitSuccess);
        EXPECT_EQ(Comparable(Snapshot(Root())), updated);

        table.push_back("| " + std::to_string(point) + " | " + stoppedAt + " | " +
                        (committed ? "yes" : "no") + " | " + Describe(view) + " | " +
                        (committed ? "new" : "old") + " |");
    }
    EXPECT_GT(points, 20);
    std::cout << "| point | killed at | committed | the setup reads | after the next start |\n";
    for (const std::string& row : table) {
        std::cout << row << "\n";
    }
}

// A failure at any point before the commit restores the old installation at once; after the
// commit the run reports the failure and the next start finishes the update.
TEST_F(InterruptedUpdateE2E, FailureAtEveryPointOfAnUpdate) {
    const State updated = UpdatedState();
    for (int point = 1; point < 100; ++point) {
        SCOPED_TRACE("failure point " + std::to_string(point));
        const State before = InstallOld();
        int code = 0;
        {
            testsupport::ScopedEnv fail("QUARN_MSIEXEC_FAIL_AT", std::to_string(point));
            code = Run(UpgradeLine(kNew));
        }
        if (code == kExitSuccess) {
            EXPECT_GT(point, 20);
            break;
        }
        EXPECT_EQ(code, kExitFatal);
        if (JournalCommitted()) {
            RecoverOnly();
            EXPECT_EQ(Comparable(Snapshot(Root())), updated);
        } else {
            EXPECT_EQ(Snapshot(Root()), before);
        }
    }
}

// The user's cancel undoes everything up to the commit; from the commit on the run completes.
TEST_F(InterruptedUpdateE2E, CancelRollsBackUntilTheCommit) {
    const State updated = UpdatedState();
    const struct {
        const char* point;
        int code;
        bool completes;
    } cases[] = {
        {"recorded: temporary", kExitUserCancel, false},
        {"recorded: created", kExitUserCancel, false},
        {"committed", kExitSuccess, true},
        {"done: rename", kExitSuccess, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.point);
        const State before = InstallOld();
        testsupport::ScopedEnv cancel("QUARN_MSIEXEC_INTERRUPT_AT", c.point);
        EXPECT_EQ(Run(UpgradeLine(kNew)), c.code);
        if (c.completes) {
            EXPECT_EQ(Comparable(Snapshot(Root())), updated);
        } else {
            EXPECT_EQ(Snapshot(Root()), before);
        }
    }
}

// The setup read the old kept package before the killed update committed its registration; the
// removal it starts with that package works although the update, finished first, retires it.
TEST_F(InterruptedUpdateE2E, RemovalWithThePackageReadBeforeTheUpdateFinished) {
    InstallOld();
    {
        testsupport::ScopedEnv kill("QUARN_MSIEXEC_KILL_AT", "done: profile");
        ASSERT_EQ(Run(UpgradeLine(kNew)), kKilled);
    }
    const SetupView view = ReadSetupView(Root());
    ASSERT_EQ(view.keptPackage, std::string("package ") + kOld);
    EXPECT_EQ(Run(RemovalLine(view.localPackage)), kExitSuccess);
    EXPECT_EQ(Value("DisplayVersion"), "");
    EXPECT_EQ(Setting("SetupVersionString"), "");
    EXPECT_FALSE(testsupport::PathExists(ProgramFile("version.txt")));
    EXPECT_EQ(testsupport::FolderNames(Root() + "Windows/Installer"),
              std::vector<std::string>{"quarn-msiexec.lock"});
}

// The installer killed while it unpacks: its unpacking tool ends with it, and what the tool had
// written is removed by the next start.
TEST_F(InterruptedUpdateE2E, KillDuringUnpackingEndsTheToolAndTheNextStartCleansUp) {
    InstallOld();
    const State before = Snapshot(Root());
    // An unpacking tool that takes its time: it tells its process id, then waits.
    const std::string bin = sandbox_ / "bin/";
    const std::string pidFile = sandbox_ / "extract.pid";
    testsupport::WriteFileOrFail(bin + "msiextract",
                                 "#!/bin/sh\necho $$ > " + testsupport::ShellQuote(pidFile) +
                                     ".new\nmv " + testsupport::ShellQuote(pidFile) + ".new " +
                                     testsupport::ShellQuote(pidFile) + "\nexec sleep 120\n");
    ASSERT_EQ(
        testsupport::RunShellCommand("chmod 700 " + testsupport::ShellQuote(bin + "msiextract")),
        0);
    const char* path = std::getenv("PATH");
    std::shared_ptr<platform::Process> installer;
    {
        testsupport::ScopedEnv slowTool("PATH", bin + ":" + (path ? path : "/usr/bin:/bin"));
        ASSERT_TRUE(
            platform::ExecuteShellVerb("runas", "msiexec.exe", UpgradeLine(kNew), "", &installer));
    }
    // Hang guard only: the tool starts within a second or two.
    for (int i = 0; i < 3000 && !testsupport::PathExists(pidFile); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(testsupport::PathExists(pidFile));
    std::string tool = testsupport::ReadFileOrFail(pidFile);
    tool = tool.substr(0, tool.find('\n'));
    ASSERT_EQ(testsupport::RunShellCommand("kill -9 " + std::to_string(installer->Id())), 0);
    ASSERT_EQ(installer->Wait(platform::kInfinite), platform::WaitResult::Signaled);
    std::uint32_t code = 0;
    ASSERT_TRUE(installer->GetExitCode(&code));
    EXPECT_EQ(code, static_cast<std::uint32_t>(kKilled));

    // Hang guard only: the kernel ends the tool with the installer.
    const bool ended = testsupport::ProcessEnds(std::stoul(tool), 30000);
    EXPECT_TRUE(ended) << "the unpacking tool " << tool << " runs on";
    if (!ended) {
        (void)testsupport::RunShellCommand("kill -9 " + tool);
    }
    EXPECT_EQ(WorkFolders().size(), 1u) << "the killed run's work folder";

    RecoverOnly();
    EXPECT_EQ(WorkFolders(), std::vector<std::string>{});
    EXPECT_EQ(Snapshot(Root()), before);
    EXPECT_EQ(Run(UpgradeLine(kNew)), kExitSuccess);
}

} // namespace
} // namespace quarnmsiexec
