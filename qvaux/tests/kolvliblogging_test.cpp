// The log lines of the thread, registry and file helpers.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "qvaux/kolvlibsystemregistry.h"
#include "qvaux/kolvlibsystemthreads.h"
#include "qvaux/kolvlibutilitiesfiles.h"
#include "qvaux/qvlogger.h"
#include "qvaux/strformat.h"
#include "testsupport/logcapture.h"
#include "testsupport/testsupport.h"

namespace {

namespace Threads = CKOLVLib::System::Threads;
namespace reg = platform::registry;

// Each test starts from a freshly reset logger with a capture installed and a fixed clock, then
// reads the captured lines back through Messages.
class HelperLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        QvLogResetForTesting();
        log_.emplace();
        platform::SystemTime fixed;
        // The fixed clock is what gives the rename line its day-and-time suffix, so the expected
        // text can be written out in full.
        ASSERT_TRUE(platform::ToSystemTime({2024, 3, 5, 14, 3, 7, 0, 0}, &fixed));
        platform::SetClockOverride({}, [fixed] { return fixed; });
    }
    // The capture goes before the logger is reset, and the clock override is cleared after it.
    void TearDown() override {
        log_.reset();
        QvLogResetForTesting();
        platform::ClearClockOverride();
    }

    // The messages of the lines with that level, source and function that contain `part`, in
    // order (the log writer's own thread is started and named through the same helpers).
    std::vector<std::string> Messages(const char* level, const char* source, const char* function,
                                      const std::string& part) {
        // For level "ERROR" and source "kolvlibsystemregistry", head is "] [ERROR]
        // [kolvlibsystemregistry] [". The tail marks where the message text begins.
        const std::string head = std::string("] [") + level + "] [" + source + "] [";
        const std::string tail = std::string("] [") + function + ",s] - ";
        std::vector<std::string> messages;
        for (const std::string& line : log_->Lines()) {
            // The search for part starts at the tail, so part can only match the function field or
            // the message, not the timestamp or the level. An empty part matches every line with
            // that head and tail.
            const std::size_t at = line.find(tail);
            if (line.find(head) != std::string::npos && at != std::string::npos &&
                line.find(part, at) != std::string::npos) {
                std::string message = line.substr(at + tail.size());
                // Logged lines may end in "\r\n", which is dropped so the expected strings need
                // not carry it.
                if (message.size() >= 2 && message.compare(message.size() - 2, 2, "\r\n") == 0) {
                    message.resize(message.size() - 2);
                }
                messages.push_back(message);
            }
        }
        return messages;
    }

    testsupport::Sandbox sandbox_;
    // Installed once the logger is reset, removed before it is reset again.
    std::optional<testsupport::LogCapture> log_;
};

// This is the thread body for BeginThread; it ignores its argument, and 7 is only its return
// value.
std::uint32_t ReturnSeven(void*) {
    return 7;
}

// The low 32 bits of the Thread object's address are what the log lines print as the handle with
// %x.
unsigned HandleNumber(const void* object) {
    return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(object) & 0xFFFFFFFFu);
}

// With a handle out-parameter, the start line also names the "Original handle";
// ThreadLinesFollowTheLevel checks the form without it.
TEST_F(HelperLogTest, ThreadStartRenameAndEnd) {
    // DEBUG1 is more detailed than DEBUG2 here: at DEBUG1 both the DEBUG2 start and end lines and
    // the DEBUG1 rename line are written.
    QvLogSetOverrideLevel(QVLOG_DEBUG1);
    platform::Handle handle;
    std::shared_ptr<platform::Thread> thread;
    ASSERT_TRUE(Threads::BeginThread({"Test::Log", "test", 7}, &ReturnSeven, nullptr,
                                     Threads::kThreadPriorityNormal, 0, 0, nullptr, &thread,
                                     &handle));
    // The thread must have finished before the checks, or its "is ending" line could still be
    // missing.
    ASSERT_TRUE(Threads::WaitForHandle(handle, 0, Threads::MessageProcessing::PaintOnly));
    const unsigned number = HandleNumber(thread.get());

    // The creator suffix "Test::Log [7]" comes from the first argument of BeginThread. The
    // expected vector holds exactly one start line.
    EXPECT_EQ(Messages("DEBUG2", "kolvlibsystemthreads", "CKOLVLib::System::Threads::BeginThread",
                       "Test::Log"),
              std::vector<std::string>{StrFormat("Thread ID %u, handle %x started. Original "
                                                 "handle: %x\r\nCreator: Test::Log [7]",
                                                 thread->Id(), number, number)});
    EXPECT_EQ(Messages("DEBUG1", "kolvlibsystemthreads",
                       "CKOLVLib::System::Threads::SetThreadDescription", "Test::Log"),
              std::vector<std::string>{StrFormat(
                  "Renamed thread by handle %x to: QVH/Test::Log [7] [05.14:03:07]", number)});
    // The part ends in a blank so that an ID such as 12 does not also match the lines of thread
    // 123.
    EXPECT_EQ(Messages("DEBUG2", "kolvlibsystemthreads", "CKOLVLib::System::Threads::ThreadFunc",
                       StrFormat("Thread ID %u ", thread->Id())),
              std::vector<std::string>{StrFormat("Thread ID %u is ending.", thread->Id())});
}

// At DEBUG2 only the start line is written, because the rename line is logged at DEBUG1. At INFO
// neither line is written.
TEST_F(HelperLogTest, ThreadLinesFollowTheLevel) {
    struct Case {
        int level;
        std::size_t startLines;
        std::size_t renameLines;
    };
    // Each case lists the level, then the expected number of start lines, then rename lines.
    const Case cases[] = {{QVLOG_DEBUG2, 1, 0}, {QVLOG_INFO, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        QvLogSetOverrideLevel(c.level);
        std::shared_ptr<platform::Thread> thread;
        ASSERT_TRUE(Threads::BeginThread({"Test::Level", "test", 8}, &ReturnSeven, nullptr,
                                         Threads::kThreadPriorityNormal, 0, 0, nullptr, &thread,
                                         nullptr));
        ASSERT_TRUE(Threads::WaitForHandle(thread, 0, Threads::MessageProcessing::PaintOnly));
        const std::vector<std::string> started =
            Messages("DEBUG2", "kolvlibsystemthreads", "CKOLVLib::System::Threads::BeginThread",
                     "Test::Level");
        ASSERT_EQ(started.size(), c.startLines);
        if (!started.empty()) {
            EXPECT_EQ(started[0], StrFormat("Thread ID %u, handle %x started.\r\nCreator: "
                                            "Test::Level [8]",
                                            thread->Id(), HandleNumber(thread.get())));
        }
        EXPECT_EQ(Messages("DEBUG1", "kolvlibsystemthreads",
                           "CKOLVLib::System::Threads::SetThreadDescription", "Test::Level")
                      .size(),
                  c.renameLines);
        // Clearing the capture keeps one case's lines from being counted in the next.
        log_->Clear();
    }
}

// The parent key is created first, so that creation fails on the "Bad\x01Name" component.
TEST_F(HelperLogTest, RegistryKeyThatCannotBeCreated) {
    QvLogSetOverrideLevel(QVLOG_INFO);
    reg::Key parent;
    ASSERT_EQ(reg::Key::Create(reg::RootKey::CurrentUser, "Software\\Velmora", reg::View::Default,
                               &parent),
              0u);
    EXPECT_FALSE(CKOLVLib::System::Registry::OpenOrCreateKey(reg::RootKey::CurrentUser,
                                                             "Software\\Velmora\\Bad\x01Name\\X"));
    // The error names only the failing component and the path above it; the "X" below it does not
    // appear. Exactly one ERROR line passes at INFO.
    EXPECT_EQ(Messages("ERROR", "kolvlibsystemregistry",
                       "CKOLVLib::System::Registry::OpenOrCreateKey", ""),
              std::vector<std::string>{"Failed to create registry key Bad\x01Name of "
                                       "Software\\Velmora. Error: 22 (Invalid argument)"});
}

// The path lies under a directory that does not exist, so both writes fail.
TEST_F(HelperLogTest, FileErrorsOnlyAtDetailedLevels) {
    testsupport::TempDir dir;
    const std::string path = dir / "missing/file";
    QvLogSetOverrideLevel(QVLOG_INFO);
    // At INFO this failure leaves no line, which is why only one message is expected below.
    EXPECT_FALSE(CKOLVLib::Utilities::Files::WriteTextFile(
        path, "x", CKOLVLib::Utilities::Files::WriteMode::Replace));
    QvLogSetOverrideLevel(QVLOG_DEBUG2);
    EXPECT_FALSE(CKOLVLib::Utilities::Files::WriteTextFile(
        path, "x", CKOLVLib::Utilities::Files::WriteMode::Append));
    // The log line comes from WriteFile, not WriteTextFile, and it is the single Append attempt
    // made at DEBUG2.
    EXPECT_EQ(
        Messages("DEBUG2", "kolvlibutilitiesfiles", "CKOLVLib::Utilities::Files::WriteFile", ""),
        std::vector<std::string>{"No such file or directory: " + path});
}

} // namespace
