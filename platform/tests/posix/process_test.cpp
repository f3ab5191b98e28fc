/*
 * Tests starting programs through ExecuteShellVerb and waiting on the Process objects it returns.
 * Each fixture points an echo helper at a private record file through QUARN_ARGV_ECHO_OUTPUT. The
 * helper writes its working folder and arguments there, ReadRecord parses them back, and whether
 * the file exists shows whether anything ran. Refused starts must set the expected error and
 * return no process. The Process tests cover timeouts, exit codes derived from signals, several
 * threads waiting at once, and when a child gets reaped, using waitid with WNOWAIT so that
 * checking does not reap it.
 */
#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/error.h"
#include "testsupport/testsupport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using platform::JoinCommandLine;
using platform::QuoteArgument;
using platform::SplitCommandLine;
using Args = std::vector<std::string>;

// Path of the helper the tests start; it records its folder and arguments and takes options such
// as --exit, --signal and --sleep-ms.
const std::string kEcho = QUARN_ARGV_ECHO_PROGRAM;

// ---------------------------------------------------------------------------------------------
// Starting programs

struct Record {
    // The helper's working folder, the first field of the record.
    std::string directory;
    // The remaining fields, starting with the program name as the helper received it.
    Args argv;
};

// Starts programs with the echo helper recording into a private file; elevation and the other
// commands are switched off unless a test sets them.
class ShellExecuteTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so temp_ must stay before output_, and output_
    // before outputEnv_, which hands that path to the helper.
    testsupport::TempDir temp_;
    std::string output_ = temp_ / "record";
    testsupport::ScopedEnv outputEnv_{"QUARN_ARGV_ECHO_OUTPUT", output_};
    // An empty QUARN_ELEVATE adds no elevation wrapper; ElevatesWithPkexecUnlessRoot switches it
    // to std::nullopt to reach the pkexec fallback.
    testsupport::ScopedEnv elevate_{"QUARN_ELEVATE", ""};
    testsupport::ScopedEnv msiexec_{"QUARN_MSIEXEC", std::nullopt};
    testsupport::ScopedEnv openUrl_{"QUARN_OPEN_URL", std::nullopt};

    // Runs the verb, waits for the program and returns its exit code.
    std::uint32_t RunToEnd(std::string_view verb, std::string_view file,
                           std::string_view parameters, std::string_view directory = "") {
        std::shared_ptr<platform::Process> process;
        const bool started =
            platform::ExecuteShellVerb(verb, file, parameters, directory, &process);
        EXPECT_TRUE(started) << platform::ErrorMessage(platform::GetLastError());
        if (!started || !process) {
            // All ones is an exit code no case expects, so the caller's comparison fails as well.
            return 0xFFFFFFFFu;
        }
        // Signaled is the result for any ended process, whether it exited or was killed, as the
        // exit-code cases show.
        EXPECT_EQ(process->Wait(platform::kInfinite), platform::WaitResult::Signaled);
        std::uint32_t code = 0xFFFFFFFFu;
        EXPECT_TRUE(process->GetExitCode(&code));
        return code;
    }

    // Starting must fail with the given error and start nothing.
    void ExpectRefused(std::string_view verb, std::string_view file, std::string_view parameters,
                       std::string_view directory, platform::ErrorCode error) {
        // Cleared first so that an error left by an earlier call cannot satisfy the check.
        platform::SetLastError(0);
        std::shared_ptr<platform::Process> process;
        EXPECT_FALSE(platform::ExecuteShellVerb(verb, file, parameters, directory, &process));
        EXPECT_EQ(platform::GetLastError(), error)
            << platform::ErrorMessage(platform::GetLastError());
        EXPECT_EQ(process, nullptr);
        // The helper writes the record whenever it runs, so a missing file proves nothing started.
        EXPECT_FALSE(fs::exists(output_));
    }

    Record ReadRecord() {
        const std::string content = testsupport::ReadFileOrFail(output_);
        Args fields;
        std::size_t start = 0;
        // Each field ends with a NUL, and bytes after the last NUL are ignored; "/w" NUL "a" NUL
        // yields directory "/w" and argv {"a"}.
        for (std::size_t end; (end = content.find('\0', start)) != std::string::npos;
             start = end + 1) {
            fields.emplace_back(content, start, end - start);
        }
        // Without at least the folder field there is nothing to return.
        if (fields.empty()) {
            ADD_FAILURE() << "empty record";
            return {};
        }
        return {fields.front(), Args(fields.begin() + 1, fields.end())};
    }
};

// head is taken by value, so the caller's vector stays as it was.
Args Concat(Args head, const Args& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST_F(ShellExecuteTest, PassesParametersSplitAndNeverThroughAShell) {
    struct Case {
        const char* parameters;
        Args expected;
    };
    // Backslashes outside quotes stay literal, double quotes group blanks and are dropped, ""
    // gives an empty argument, and a backslash before a quote yields the quote itself; shell
    // characters arrive as plain arguments.
    const Case cases[] = {
        {"", {}},
        {R"(/i "C:\a b\quarn.msi" QUARNSETUPEXEPATH="S p" R)",
         {"/i", R"(C:\a b\quarn.msi)", "QUARNSETUPEXEPATH=S p", "R"}},
        {"a;b $(id) `id` * > out | x", {"a;b", "$(id)", "`id`", "*", ">", "out", "|", "x"}},
        {R"("" "\"quoted\"")", {"", R"("quoted")"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameters);
        EXPECT_EQ(RunToEnd("runas", kEcho, c.parameters), 0u);
        EXPECT_EQ(ReadRecord().argv, Concat({kEcho}, c.expected));
    }
    // A shell running the third case's redirection could have created this file.
    EXPECT_FALSE(fs::exists(temp_ / "out"));
}

TEST_F(ShellExecuteTest, ReportsTheExitCodeOrTheSignal) {
    struct Case {
        const char* parameters;
        std::uint32_t code;
    };
    // A signal shows up as 128 plus its number: 15 gives 143 and 9 gives 137; the verb is accepted
    // in the mixed case "RunAs" too.
    const Case cases[] = {
        {"--exit=0", 0},      {"--exit=3", 3},     {"--exit=255", 255},
        {"--signal=15", 143}, {"--signal=9", 137},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameters);
        EXPECT_EQ(RunToEnd("RunAs", kEcho, c.parameters), c.code);
    }
}

TEST_F(ShellExecuteTest, StartsInTheWorkingDirectory) {
    const std::string work = temp_ / "work dir";
    fs::create_directories(work);
    EXPECT_EQ(RunToEnd("runas", kEcho, "", work), 0u);
    // Compared after canonical, since the folder the helper reports can be spelled differently
    // from work, for instance through links in the temporary path.
    EXPECT_EQ(fs::path(ReadRecord().directory), fs::canonical(work));
    // Removed so that ExpectRefused's check for a missing record concerns only the next start.
    fs::remove(output_);

    ExpectRefused("runas", kEcho, "", temp_ / "missing", ENOENT);
}

TEST_F(ShellExecuteTest, TakesARelativeProgramFromTheCurrentFolder) {
    const std::string work = temp_ / "elsewhere";
    fs::create_directories(work);
    // fs::relative works against the test's current folder, and a bare name gets "./" so it is not
    // searched on PATH; running in another folder shows the path is resolved against the caller's
    // folder, not the new working one.
    std::string relative = fs::relative(kEcho).string();
    if (relative.find('/') == std::string::npos) {
        relative = "./" + relative;
    }
    EXPECT_EQ(RunToEnd("runas", relative, "x", work), 0u);
    const Record record = ReadRecord();
    ASSERT_EQ(record.argv.size(), 2u);
    // argv[0] may keep the relative spelling, so both sides are made canonical.
    EXPECT_EQ(fs::canonical(record.argv[0]), fs::canonical(kEcho));
}

TEST_F(ShellExecuteTest, FailsWhenTheProgramCannotRun) {
    // A search path with a folder the user may not enter reports EACCES for a missing program.
    testsupport::ScopedEnv path("PATH", "/usr/bin:/bin");
    // Without execute permission this file must fail with EACCES, whatever it holds.
    testsupport::WriteFileOrFail(temp_ / "plain", "\x7f"
                                                  "ELF");
    testsupport::WriteFileOrFail(temp_ / "text", "echo started > started\n");
    // Executable, but its interpreter line names a program that does not exist, which gives
    // ENOENT.
    testsupport::WriteFileOrFail(temp_ / "script", "#!/nonexistent/interpreter\n");
    fs::permissions(temp_ / "plain", fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(temp_ / "text", fs::perms::owner_all);
    fs::permissions(temp_ / "script", fs::perms::owner_all);
    struct Case {
        std::string file;
        platform::ErrorCode error;
    };
    // A folder and a non-executable file give EACCES, while a bare name not found on the limited
    // PATH gives ENOENT, as does an empty name.
    const Case cases[] = {
        {temp_ / "missing", ENOENT},
        {"quarn-no-such-program-anywhere", ENOENT},
        {temp_.Path(), EACCES},
        {temp_ / "plain", EACCES},
        {temp_ / "script", ENOENT},
        // A file that is no program is not handed to a shell instead.
        {temp_ / "text", ENOEXEC},
        {"", ENOENT},
        // Would be taken for an option of the elevation command.
        {"--help", EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ExpectRefused("runas", c.file, "", "", c.error);
    }
    // Had a shell run the text file, its command could have created this file.
    EXPECT_FALSE(fs::exists(temp_ / "started"));
}

TEST_F(ShellExecuteTest, RefusesUnknownVerbs) {
    // Anything but the known verbs is refused, including the empty verb and "run as" with a blank.
    for (const char* verb : {"", "edit", "print", "explore", "openas", "run as"}) {
        SCOPED_TRACE(verb);
        ExpectRefused(verb, kEcho, "", "", EINVAL);
    }
}

TEST_F(ShellExecuteTest, ElevatesThroughTheConfiguredCommand) {
    // The configured command is split like a command line, then the program and its parameters are
    // appended, so the record lists the elevation words first.
    testsupport::ScopedEnv elevate("QUARN_ELEVATE", QuoteArgument(kEcho) + R"( --as-admin "x y")");
    EXPECT_EQ(RunToEnd("runas", kEcho, "/i p"), 0u);
    EXPECT_EQ(ReadRecord().argv, (Args{kEcho, "--as-admin", "x y", kEcho, "/i", "p"}));
}

TEST_F(ShellExecuteTest, ElevatesWithPkexecUnlessRoot) {
    // A stand-in "pkexec" is the only program on the search path.
    const std::string bin = temp_ / "bin";
    fs::create_directories(bin);
    fs::create_symlink(kEcho, bin + "/pkexec");
    testsupport::ScopedEnv path("PATH", bin);
    testsupport::ScopedEnv elevate("QUARN_ELEVATE", std::nullopt);
    EXPECT_EQ(RunToEnd("runas", kEcho, "a"), 0u);
    // As root no wrapper is added; otherwise argv[0] is the bare name pkexec, found through PATH.
    const Args expected = ::geteuid() == 0 ? Args{kEcho, "a"} : Args{"pkexec", kEcho, "a"};
    EXPECT_EQ(ReadRecord().argv, expected);
}

TEST_F(ShellExecuteTest, RunsTheInstallerCommandForMsiexec) {
    testsupport::ScopedEnv msiexec("QUARN_MSIEXEC", kEcho);
    // The installer name matches in any case and is replaced by the QUARN_MSIEXEC command, keeping
    // the parameters.
    for (const char* file : {"msiexec.exe", "MsiExec.EXE"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(RunToEnd("runas", file, R"(/i "P q" X=1)"), 0u);
        EXPECT_EQ(ReadRecord().argv, (Args{kEcho, "/i", "P q", "X=1"}));
    }
}

TEST_F(ShellExecuteTest, FindsTheInstallerBesideTheProgram) {
    // A copy of the helper starts "msiexec.exe" from a folder that holds "quarn-msiexec".
    const std::string app = temp_ / "app/";
    fs::create_directories(app);
    // The copy runs as launcher and itself executes runas on msiexec.exe through --shell-execute;
    // with QUARN_MSIEXEC given std::nullopt it finds quarn-msiexec in its own folder.
    fs::copy_file(kEcho, app + "launcher");
    fs::copy_file(kEcho, app + "quarn-msiexec");
    EXPECT_EQ(RunToEnd("runas", app + "launcher",
                       JoinCommandLine({"--shell-execute", "runas", "msiexec.exe", R"(/i "a b")"})),
              0u);
    EXPECT_EQ(ReadRecord().argv, (Args{app + "quarn-msiexec", "/i", "a b"}));

    // With the installer gone the launcher's inner start fails, and the launcher then ends with
    // code 100.
    fs::remove(app + "quarn-msiexec");
    fs::remove(output_);
    EXPECT_EQ(RunToEnd("runas", app + "launcher",
                       JoinCommandLine({"--shell-execute", "runas", "msiexec.exe", ""})),
              100u);
}

TEST_F(ShellExecuteTest, OpensOnlyWebAddresses) {
    testsupport::ScopedEnv opener("QUARN_OPEN_URL", kEcho);
    for (const char* address :
         {"http://example.com/a?b=c&d=e", "HTTPS://example.com", "hTtP://host/with space"}) {
        SCOPED_TRACE(address);
        // The parameters are dropped: the opener receives only the address, and the helper exits 0
        // although --exit=9 was passed.
        EXPECT_EQ(RunToEnd("open", address, "--exit=9"), 0u);
        EXPECT_EQ(ReadRecord().argv, (Args{kEcho, address}));
        fs::remove(output_);
    }
    // Refused with EACCES: other schemes, malformed scheme separators, a leading dash or blank,
    // and control characters.
    for (const char* address :
         {"", "http://", "https:/x", "file:///etc/passwd", "/usr/bin/id", "-http://x", " http://x",
          "ftp://example.com", "javascript:alert(1)", "http://a\nb", "http://a\tb", "http://a\x7f",
          "mailto:a@b"}) {
        SCOPED_TRACE(address);
        ExpectRefused("open", address, "", "", EACCES);
    }
    // A program path or the installer name is not opened either, so open cannot be used to start
    // programs.
    ExpectRefused("open", kEcho, "", "", EACCES);
    ExpectRefused("open", "msiexec.exe", "", "", EACCES);
}

// ---------------------------------------------------------------------------------------------
// Waiting for processes

class ProcessTest : public ShellExecuteTest {
protected:
    // Starts the helper with the given parameters and no working folder; the result is null if
    // starting failed, so callers assert on it.
    std::shared_ptr<platform::Process> Start(std::string_view parameters) {
        std::shared_ptr<platform::Process> process;
        EXPECT_TRUE(platform::ExecuteShellVerb("runas", kEcho, parameters, "", &process));
        return process;
    }
};

// The process has ended but has not been collected yet.
void WaitUntilEnded(std::uint32_t pid) {
    siginfo_t info{};
    // WNOWAIT leaves the ended child waitable, so the Process object can still reap it later.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
}

bool IsCollected(std::uint32_t pid) {
    siginfo_t info{};
    // WNOHANG keeps this from blocking, and ECHILD means no waitable child with this pid remains,
    // that is, it has been reaped.
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0 &&
           errno == ECHILD;
}

TEST_F(ProcessTest, TimesOutWhileRunning) {
    auto process = Start("--sleep-ms=60000");
    ASSERT_TRUE(process);
    std::uint32_t code = 1234;
    // While the child runs, GetExitCode fails and leaves the output at its earlier value 1234.
    EXPECT_FALSE(process->GetExitCode(&code));
    EXPECT_EQ(code, 1234u);
    EXPECT_EQ(process->Wait(0), platform::WaitResult::Timeout);
    // Both a zero wait and a short bounded wait time out while the helper sleeps for a minute.
    EXPECT_EQ(process->Wait(30), platform::WaitResult::Timeout);
    ASSERT_EQ(::kill(static_cast<pid_t>(process->Id()), SIGKILL), 0);
    EXPECT_EQ(process->Wait(platform::kInfinite), platform::WaitResult::Signaled);
    // After reaping, later waits still report Signaled at once and the kept code is 137.
    EXPECT_EQ(process->Wait(0), platform::WaitResult::Signaled);
    ASSERT_TRUE(process->GetExitCode(&code));
    EXPECT_EQ(code, 137u);
}

TEST_F(ProcessTest, ManyWaitersSeeOneEnd) {
    auto process = Start("--sleep-ms=60000");
    ASSERT_TRUE(process);
    // All six threads wait on one Process, and only one can reap the child, yet each must see
    // Signaled and code 143 from SIGTERM.
    constexpr int kWaiters = 6;
    std::vector<platform::WaitResult> results(kWaiters, platform::WaitResult::Failed);
    std::vector<std::uint32_t> codes(kWaiters, 0);
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&, i] {
            results[i] = process->Wait(platform::kInfinite);
            process->GetExitCode(&codes[i]);
        });
    }
    ASSERT_EQ(::kill(static_cast<pid_t>(process->Id()), SIGTERM), 0);
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
    EXPECT_THAT(results, ::testing::Each(platform::WaitResult::Signaled));
    EXPECT_THAT(codes, ::testing::Each(143u));
    EXPECT_TRUE(IsCollected(process->Id()));
}

TEST_F(ProcessTest, ReleasingAFinishedProcessCollectsIt) {
    auto process = Start("--exit=4");
    ASSERT_TRUE(process);
    const std::uint32_t pid = process->Id();
    // Ended but not reaped, because WNOWAIT left it waitable; the Process still owns its
    // collection.
    WaitUntilEnded(pid);
    EXPECT_FALSE(IsCollected(pid));
    // Dropping the only reference reaps the ended child.
    process.reset();
    EXPECT_TRUE(IsCollected(pid));
}

TEST_F(ProcessTest, ReleasingARunningProcessLeavesItRunning) {
    auto process = Start("--sleep-ms=60000");
    ASSERT_TRUE(process);
    const auto pid = static_cast<pid_t>(process->Id());
    // Releasing must neither kill nor wait for the child, as the next waitid call shows.
    process.reset();
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT), 0);
    // With WNOHANG, si_pid stays 0 while the child has not ended.
    EXPECT_EQ(info.si_pid, 0) << "the process has ended";
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // Once it ends it is collected in the background; bounded so a fault fails instead of hanging.
    bool collected = false;
    // At most 2000 polls of 5 ms each, about ten seconds.
    for (int i = 0; i < 2000 && !collected; ++i) {
        collected = IsCollected(static_cast<std::uint32_t>(pid));
        if (!collected) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    EXPECT_TRUE(collected);
}

TEST_F(ProcessTest, SeesTheEndOfAProcessItCannotCollect) {
    auto process = Start("--exit=5");
    ASSERT_TRUE(process);
    // A second object on the same process: the first one collects it.
    platform::Process other(process->Id());
    EXPECT_EQ(process->Wait(platform::kInfinite), platform::WaitResult::Signaled);
    EXPECT_EQ(other.Wait(platform::kInfinite), platform::WaitResult::Signaled);
    std::uint32_t code = 0;
    EXPECT_TRUE(process->GetExitCode(&code));
    EXPECT_EQ(code, 5u);
    // other never reaped the child, so it has no exit code and reports ECHILD.
    EXPECT_FALSE(other.GetExitCode(&code));
    EXPECT_EQ(platform::GetLastError(), static_cast<platform::ErrorCode>(ECHILD));
}

// ---------------------------------------------------------------------------------------------
// This process

TEST(ThisProcess, IdIsThePid) {
    EXPECT_EQ(platform::CurrentProcessId(), static_cast<std::uint32_t>(::getpid()));
}

// --report-parameters makes the helper write its raw command line to the record file; a blank, a
// quote, an empty argument and a trailing backslash must all survive JoinCommandLine unchanged.
TEST_F(ShellExecuteTest, ReadsTheArgumentsTheProgramWasStartedWith) {
    const Args arguments = {"--report-parameters", "a b", R"(c"d)", "", R"(e\)"};
    EXPECT_EQ(RunToEnd("runas", kEcho, JoinCommandLine(arguments)), 0u);
    EXPECT_EQ(testsupport::ReadFileOrFail(output_), JoinCommandLine(arguments));
}

} // namespace
