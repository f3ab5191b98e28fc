/*
 * Starts real programs through StartProgram and checks what they see and leave behind: arguments
 * passed word for word, output sent to a file, the working directory, exit codes, the error left
 * by a start that fails, and whether a helper outlives a starter killed with SIGKILL. RunToEnd is
 * the common path: it starts a ProgramStart, waits without limit and hands back the exit code, so
 * each check reads as one call. The parameterized tests run once for each ProgramLifetime. The
 * last two tests cover the elevation helpers, and the ownership test runs only as root.
 */
#include "platform/programstart.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/error.h"
#include "platform/handle.h"
#include "platform/posix/elevation.h"
#include "testsupport/files.h"
#include "testsupport/testsupport.h"

namespace platform {
namespace {

// Returns -1 only when StartProgram fails. A started program gives its exit code, read after Wait
// has seen it end, so sh -c "exit 7" yields 7.
int RunToEnd(const ProgramStart& start) {
    std::shared_ptr<Process> process;
    if (!StartProgram(start, &process)) {
        return -1;
    }
    std::uint32_t code = 0;
    EXPECT_EQ(process->Wait(kInfinite), WaitResult::Signaled);
    EXPECT_TRUE(process->GetExitCode(&code));
    return static_cast<int>(code);
}

// Both ways of starting a program behave alike, apart from the lifetime.
class ProgramStartTest : public ::testing::TestWithParam<ProgramLifetime> {
protected:
    // Only the arguments and the lifetime under test are set here; directory and output file keep
    // their defaults until a test assigns them.
    ProgramStart Start(std::vector<std::string> arguments) const {
        ProgramStart start;
        start.arguments = std::move(arguments);
        start.lifetime = GetParam();
        return start;
    }
};

TEST_P(ProgramStartTest, ArgumentsReachTheProgramUnchangedAndOutputGoesToTheFile) {
    testsupport::TempDir dir;
    // The format joins the two later arguments with a bar, so the expected file text shows that
    // the space, semicolon, command substitution and asterisk all reached the program unexpanded.
    ProgramStart start = Start({"printf", "%s|%s", "a b;$(id)", "*"});
    start.outputFile = dir / "out";
    ASSERT_EQ(RunToEnd(start), 0);
    EXPECT_EQ(testsupport::ReadFileOrFail(dir / "out"), "a b;$(id)|*");

    start.arguments = {"sh", "-c", "exit 7"};
    // The same ProgramStart is reused for three runs, so the output file of the first run is
    // cleared here.
    start.outputFile.clear();
    EXPECT_EQ(RunToEnd(start), 7);

    start.arguments = {"pwd"};
    start.directory = dir.Path();
    start.outputFile = dir / "pwd";
    ASSERT_EQ(RunToEnd(start), 0);
    // pwd prints the directory without the trailing separator that Path() carries here, then a
    // line break: a Path() of "/tmp/d/" would give "/tmp/d\n".
    EXPECT_EQ(testsupport::ReadFileOrFail(dir / "pwd"),
              dir.Path().substr(0, dir.Path().size() - 1) + "\n");
}

TEST_P(ProgramStartTest, AProgramThatCannotStartFailsTheCall) {
    testsupport::TempDir dir;
    testsupport::WriteFileOrFail(dir / "text", "echo started > started\n");
    testsupport::WriteFileOrFail(dir / "plain", "x");
    ASSERT_EQ(::chmod((dir / "text").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((dir / "plain").c_str(), 0600), 0);
    // Each case must fail before anything runs and leave the errno it lists: a bare name not
    // found, an absolute path that does not exist, a file without execute permission, a directory,
    // and an executable text file with no interpreter line.
    const struct {
        std::string program;
        ErrorCode error;
    } cases[] = {
        {"quarn-no-such-program-here", ENOENT},
        {dir / "missing", ENOENT},
        {dir / "plain", EACCES},
        {dir.Path(), EACCES},
        // A file that is no program is not handed to a shell instead.
        {dir / "text", ENOEXEC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        std::shared_ptr<Process> process;
        ProgramStart start = Start({c.program});
        // The working directory is dir, so if the text file were run by a shell its echo would
        // create dir/started, which the check after the loop looks for.
        start.directory = dir.Path();
        EXPECT_FALSE(StartProgram(start, &process));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_FALSE(process);
    }
    EXPECT_FALSE(testsupport::PathExists(dir / "started"));
    std::shared_ptr<Process> process;
    // An empty argument list names no program and must also fail.
    EXPECT_FALSE(StartProgram(Start({}), &process));
}

// Runs every ProgramStartTest once with each lifetime, since both must behave alike in these
// cases.
INSTANTIATE_TEST_SUITE_P(Lifetimes, ProgramStartTest,
                         ::testing::Values(ProgramLifetime::Independent,
                                           ProgramLifetime::EndsWithStarter));

// A starter killed with SIGKILL can do nothing for its helpers: the kernel ends them with it.
TEST(ProgramStart, AHelperEndsWithItsKilledStarter) {
    const struct {
        const char* lifetime;
        bool ends;
    } cases[] = {{"independent", false}, {"ends-with-starter", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lifetime);
        testsupport::TempDir dir;
        ProgramStart start;
        // The starter is asked through its arguments to start a helper with the named lifetime and
        // to write the helper's process id into dir/pid.
        start.arguments = {QUARN_ARGV_ECHO_PROGRAM, "--start-child", dir / "pid", c.lifetime};
        std::shared_ptr<Process> starter;
        ASSERT_TRUE(StartProgram(start, &starter));
        // Hang guards only: the starter writes the file at once.
        for (int i = 0; i < 2000 && !testsupport::PathExists(dir / "pid"); ++i) {
            // Polls up to 2000 times at 5 ms, about ten seconds, before the file is read.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const pid_t helper = std::stoi(testsupport::ReadFileOrFail(dir / "pid"));
        // SIGKILL leaves the starter no chance to stop its helper itself, so only the chosen
        // lifetime can end the helper; Wait then reports the starter as ended.
        ASSERT_EQ(::kill(static_cast<pid_t>(starter->Id()), SIGKILL), 0);
        ASSERT_EQ(starter->Wait(kInfinite), WaitResult::Signaled);
        // An independent helper is looked at once; one that ends gets a generous hang guard.
        const bool ended =
            testsupport::ProcessEnds(static_cast<unsigned long>(helper), c.ends ? 30000 : 0);
        EXPECT_EQ(ended, c.ends);
        // A helper that survived, as the independent one should, is killed here so it does not
        // outlive the test.
        if (!ended) {
            ::kill(helper, SIGKILL);
        }
    }
}

// PKEXEC_UID is consulted before SUDO_UID, and a value of 0 or one that is not a whole number
// counts as no request. The expectation also needs an effective uid of 0, so when not run as root
// every case must return false and the user is not compared.
TEST(ProgramStart, ElevatedOnBehalfOfNamesTheAskingUser) {
    const struct {
        const char* label;
        std::optional<std::string> pkexec;
        std::optional<std::string> sudo;
        bool elevated; // when running as root
        std::uint32_t user;
    } cases[] = {
        {"nobody asked", std::nullopt, std::nullopt, false, 0},
        {"pkexec", "1000", std::nullopt, true, 1000},
        {"sudo", std::nullopt, "1001", true, 1001},
        {"pkexec first", "1000", "1001", true, 1000},
        {"root itself", "0", std::nullopt, false, 0},
        {"not a number", "12x", std::nullopt, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Both variables come from the case on each pass, nullopt for a variable the case leaves
        // out.
        testsupport::ScopedEnv pkexec("PKEXEC_UID", c.pkexec);
        testsupport::ScopedEnv sudo("SUDO_UID", c.sudo);
        std::uint32_t user = 0;
        const bool elevated = ElevatedOnBehalfOf(&user);
        EXPECT_EQ(elevated, c.elevated && ::geteuid() == 0);
        if (elevated) {
            EXPECT_EQ(user, c.user);
        }
    }
}

// Hands dir/tree to another uid and checks with lstat that the directories, the file and the
// symbolic link itself changed owner, while the file the link points to, outside the tree, keeps
// root as owner.
TEST(ProgramStart, GiveToUserHandsOverTheTreeButNoLinkTarget) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    testsupport::TempDir dir;
    testsupport::WriteFileOrFail(dir / "outside", "x");
    ASSERT_EQ(::mkdir((dir / "tree").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "tree/sub").c_str(), 0755), 0);
    testsupport::WriteFileOrFail(dir / "tree/sub/file", "y");
    ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "tree/link").c_str()), 0);

    constexpr std::uint32_t kUser = 65534;
    ASSERT_TRUE(GiveToUser(dir / "tree", kUser));
    for (const char* path : {"tree", "tree/sub", "tree/sub/file", "tree/link"}) {
        SCOPED_TRACE(path);
        struct stat info {};
        // lstat reads the link itself; stat would follow it to dir/outside.
        ASSERT_EQ(::lstat((dir / path).c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, kUser);
    }
    struct stat outside {};
    ASSERT_EQ(::stat((dir / "outside").c_str(), &outside), 0);
    // Still 0: GiveToUser must not follow tree/link to its target.
    EXPECT_EQ(outside.st_uid, 0u);
}

} // namespace
} // namespace platform
