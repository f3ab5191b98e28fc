// The installer's Windows Installer exit codes survive the 8 bits the system keeps of an exit code.
#include <memory>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/programstart.h"

namespace {

TEST(InstallerExitCodeTest, LowBitsReadBackAsTheInstallersCodes) {
    struct Case {
        std::uint32_t lowBits;
        std::uint32_t code;
    };
    const Case cases[] = {
        {0, 0},      {66, 1602},  {67, 1603}, {82, 1618}, {103, 1639},
        {105, 1641}, {194, 3010}, {1, 1},     {137, 137}, // ended by SIGKILL: no installer code
        {255, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lowBits);
        EXPECT_EQ(platform::WindowsInstallerExitCode(c.lowBits), c.code);
    }
}

TEST(InstallerExitCodeTest, StartedInstallerReportsItsCode) {
    struct Case {
        platform::ExitCodes kind;
        const char* exitStatus;
        std::uint32_t expected;
    };
    const Case cases[] = {{platform::ExitCodes::WindowsInstaller, "67", 1603},
                          {platform::ExitCodes::WindowsInstaller, "194", 3010},
                          {platform::ExitCodes::Plain, "67", 67}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exitStatus);
        platform::ProgramStart start;
        start.arguments = {"/bin/sh", "-c", std::string("exit ") + c.exitStatus};
        start.exitCodes = c.kind;
        std::shared_ptr<platform::Process> process;
        ASSERT_TRUE(platform::StartProgram(start, &process));
        ASSERT_EQ(process->Wait(platform::kInfinite), platform::WaitResult::Signaled);
        std::uint32_t code = 0;
        ASSERT_TRUE(process->GetExitCode(&code));
        EXPECT_EQ(code, c.expected);
    }
}

} // namespace
