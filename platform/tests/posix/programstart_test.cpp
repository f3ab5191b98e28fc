#include "platform/programstart.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/error.h"
#include "platform/handle.h"
#include "platform/posix/elevation.h"
#include "testsupport/testsupport.h"

namespace platform {
namespace {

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

TEST(ProgramStart, ArgumentsReachTheProgramUnchangedAndOutputGoesToTheFile) {
    testsupport::TempDir dir;
    ProgramStart start;
    start.arguments = {"printf", "%s|%s", "a b;$(id)", "*"};
    start.outputFile = dir / "out";
    ASSERT_EQ(RunToEnd(start), 0);
    EXPECT_EQ(testsupport::ReadFileOrFail(dir / "out"), "a b;$(id)|*");

    start.arguments = {"sh", "-c", "exit 7"};
    start.outputFile.clear();
    EXPECT_EQ(RunToEnd(start), 7);

    start.arguments = {"pwd"};
    start.directory = dir.Path();
    start.outputFile = dir / "pwd";
    ASSERT_EQ(RunToEnd(start), 0);
    EXPECT_EQ(testsupport::ReadFileOrFail(dir / "pwd"),
              dir.Path().substr(0, dir.Path().size() - 1) + "\n");
}

TEST(ProgramStart, AProgramThatCannotStartFailsTheCall) {
    std::shared_ptr<Process> process;
    ProgramStart start;
    start.arguments = {"quarn-no-such-program-here"};
    EXPECT_FALSE(StartProgram(start, &process));
    EXPECT_EQ(GetLastError(), static_cast<ErrorCode>(ENOENT));
    EXPECT_FALSE(process);
    start.arguments.clear();
    EXPECT_FALSE(StartProgram(start, &process));
}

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
        ASSERT_EQ(::lstat((dir / path).c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, kUser);
    }
    struct stat outside {};
    ASSERT_EQ(::stat((dir / "outside").c_str(), &outside), 0);
    EXPECT_EQ(outside.st_uid, 0u);
}

} // namespace
} // namespace platform
