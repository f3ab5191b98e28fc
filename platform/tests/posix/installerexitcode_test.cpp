// The installer's whole exit code comes through its own report, and only from it; a refused
// elevation is a failed start.
#include <cerrno>
#include <csignal>
#include <memory>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/process.h"
#include "platform/programstart.h"
#include "testsupport/files.h"
#include "testsupport/testsupport.h"

namespace {

// Stands in for msiexec through QUARN_MSIEXEC; output_ points its output at ran_, so a missing
// ran_ shows that nothing ran.
const std::string kEcho = QUARN_ARGV_ECHO_PROGRAM;

class InstallerExitCodeTest : public ::testing::Test {
protected:
    testsupport::TempDir temp_;
    // Members start in declaration order, so temp_ must come before ran_, and ran_ before the
    // ScopedEnv that uses it.
    std::string ran_ = temp_ / "ran";
    testsupport::ScopedEnv output_{"QUARN_ARGV_ECHO_OUTPUT", ran_};
    // Empty unless a test calls Elevation, which sets QUARN_ELEVATE again through elevation_.
    testsupport::ScopedEnv elevate_{"QUARN_ELEVATE", ""};
    testsupport::ScopedEnv msiexec_{"QUARN_MSIEXEC", kEcho};

    // An elevation command of our own: a script standing where pkexec would.
    void Elevation(const std::string& name, const std::string& body) {
        const std::string path = temp_ / name;
        testsupport::WriteFileOrFail(path, "#!/bin/sh\n" + body + "\n");
        // Owner read, write and execute, so the script can run.
        ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
        // A second call replaces the earlier ScopedEnv in elevation_.
        elevation_.emplace("QUARN_ELEVATE", path);
    }

    static std::uint32_t RunToEnd(const std::string& parameters) {
        std::shared_ptr<platform::Process> process;
        EXPECT_TRUE(platform::ExecuteShellVerb("runas", "msiexec.exe", parameters, "", &process))
            << platform::ErrorMessage(platform::GetLastError());
        if (!process) {
            // All ones when no process was made, a value none of the cases expects.
            return 0xFFFFFFFFu;
        }
        // Signaled means the process has ended; only then is the exit code read.
        EXPECT_EQ(process->Wait(platform::kInfinite), platform::WaitResult::Signaled);
        std::uint32_t code = 0xFFFFFFFFu;
        EXPECT_TRUE(process->GetExitCode(&code));
        return code;
    }

    std::optional<testsupport::ScopedEnv> elevation_;
};

TEST_F(InstallerExitCodeTest, OnlyTheReportedCodeIsTheInstallersCode) {
    const struct {
        const char* label;
        const char* parameters;
        std::uint32_t code;
    } cases[] = {
        {"reported error", "--report-exit=1603 --exit=67", 1603},
        {"reported restart", "--report-exit=3010 --exit=194", 3010},
        {"reported success", "--report-exit=0 --exit=0", 0},
        {"no report: 66 is no cancel", "--exit=66", 66},
        {"no report: 67 is no installer error", "--exit=67", 67},
        {"report that the end contradicts", "--report-exit=1603 --exit=5", 5},
        {"killed after its report", "--report-exit=1602 --signal=9", 137},
        {"much output besides the report", "--stdout-bytes=1000000 --report-exit=1603 --exit=67",
         1603},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(RunToEnd(c.parameters), c.code);
    }
}

TEST_F(InstallerExitCodeTest, OtherProgramsKeepTheSystemsCode) {
    platform::ProgramStart start;
    // Run through StartProgram without exitCodes, the echo program's report is ignored and its
    // real exit 67 is returned.
    start.arguments = {kEcho, "--report-exit=1603", "--exit=67"};
    std::shared_ptr<platform::Process> process;
    ASSERT_TRUE(platform::StartProgram(start, &process));
    ASSERT_EQ(process->Wait(platform::kInfinite), platform::WaitResult::Signaled);
    std::uint32_t code = 0;
    ASSERT_TRUE(process->GetExitCode(&code));
    EXPECT_EQ(code, 67u);

    // The report takes the standard output: it cannot also go to a file.
    start.exitCodes = platform::ExitCodes::WindowsInstaller;
    start.outputFile = temp_ / "out";
    EXPECT_FALSE(platform::StartProgram(start, &process));
    EXPECT_EQ(platform::GetLastError(), static_cast<platform::ErrorCode>(EINVAL));
}

// As the system's elevation prompt does, a refusal fails the start with a reason, and nothing runs.
TEST_F(InstallerExitCodeTest, RefusedElevationIsAFailedStart) {
    const struct {
        const char* label;
        const char* elevation;
        platform::ErrorCode error;
    } cases[] = {
        {"request dismissed", "exit 126", ECANCELED},
        {"not authorized", "echo 'Not authorized.' >&2; exit 127", EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case installs its own refusing script before the start.
        Elevation("refuse", c.elevation);
        std::shared_ptr<platform::Process> process;
        // Cleared first, so an error left by an earlier call cannot pass the check.
        platform::SetLastError(0);
        EXPECT_FALSE(platform::ExecuteShellVerb("runas", "msiexec.exe", "/i p.msi", "", &process));
        EXPECT_EQ(platform::GetLastError(), c.error);
        EXPECT_EQ(process, nullptr);
        EXPECT_FALSE(testsupport::PathExists(ran_));
    }
}

TEST_F(InstallerExitCodeTest, GrantedElevationReturnsOnceTheInstallerRuns) {
    // exec "$@" replaces the script with the command it was given, as a granted elevation would.
    Elevation("grant", "exec \"$@\"");
    EXPECT_EQ(RunToEnd("--report-start --report-exit=1603 --exit=67"), 1603u);
    // A program that does not report its start has run once it ends.
    EXPECT_EQ(RunToEnd("--exit=3"), 3u);

    std::shared_ptr<platform::Process> process;
    ASSERT_TRUE(platform::ExecuteShellVerb("runas", "msiexec.exe",
                                           "--report-start --sleep-ms=60000", "", &process));
    // Wait(0) times out because the installer still sleeps, which shows the start returned once it
    // began; the kill keeps the test from waiting 60 seconds.
    EXPECT_EQ(process->Wait(0), platform::WaitResult::Timeout);
    ASSERT_EQ(::kill(static_cast<pid_t>(process->Id()), SIGKILL), 0);
    EXPECT_EQ(process->Wait(platform::kInfinite), platform::WaitResult::Signaled);
}

// Nobody is asked to elevate a program that cannot run; its own reason is reported.
TEST_F(InstallerExitCodeTest, MissingInstallerFailsBeforeElevation) {
    // The script creates "asked" whenever it runs, so its absence shows elevation was never tried.
    Elevation("grant", "touch " + testsupport::ShellQuote(temp_ / "asked") + "; exec \"$@\"");
    // Overrides msiexec_ for this test only, pointing at a path that does not exist.
    testsupport::ScopedEnv missing("QUARN_MSIEXEC", temp_ / "missing");
    std::shared_ptr<platform::Process> process;
    EXPECT_FALSE(platform::ExecuteShellVerb("runas", "msiexec.exe", "", "", &process));
    EXPECT_EQ(platform::GetLastError(), static_cast<platform::ErrorCode>(ENOENT));
    EXPECT_FALSE(testsupport::PathExists(temp_ / "asked"));
}

} // namespace
