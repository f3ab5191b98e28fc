// The system's side of the user-interface services here: without hooks, message boxes and the
// debugger output go to standard error.
#include "platform/ui.h"

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"

namespace {

// Sends standard error into a file for the lifetime of the object.
class StderrCapture {
public:
    // dir_ is declared before path_, so it is built first and path_ can be formed from it. O_TRUNC
    // starts the file empty, and O_APPEND puts every write at its end. After dup2, descriptor 2
    // refers to the file, so the opened descriptor is closed.
    StderrCapture() : path_(dir_ / "stderr.txt") {
        saved_ = dup(STDERR_FILENO);
        const int fd =
            open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    ~StderrCapture() { Restore(); }
    // Copying is forbidden because two objects would each restore from and close the same saved
    // descriptor.
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Standard error is restored first, so nothing more reaches the file while it is read. Later
    // calls and the destructor then find saved_ at -1 and do nothing.
    std::string Text() {
        Restore();
        return testsupport::ReadFileOrFail(path_);
    }

private:
    void Restore() {
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
        }
    }

    testsupport::TempDir dir_;
    std::string path_;
    int saved_ = -1;
};

class UiPosix : public ::testing::Test {
protected:
    // Removes any hook a test installed, so the next test sees the system's behaviour.
    void TearDown() override { platform::SetMessageBoxHook({}); }
};

TEST_F(UiPosix, WithoutHookTheBoxGoesToStandardErrorAndAnswersItsDefault) {
    struct Case {
        const char* name;
        std::uint32_t flags;
        int answer;
    };
    // Without a hook, the answer is the first button of each set: OK, Yes or Retry. The icon bits
    // change neither the answer nor the output, which is the caption, a colon and a space, the
    // text, and one line break.
    const Case cases[] = {
        {"OK", platform::kMbOk | platform::kMbIconInformation, platform::kIdOk},
        {"OK/Cancel", platform::kMbOkCancel | platform::kMbIconWarning, platform::kIdOk},
        {"Yes/No", platform::kMbYesNo | platform::kMbIconQuestion, platform::kIdYes},
        {"Yes/No/Cancel", platform::kMbYesNoCancel, platform::kIdYes},
        {"Retry/Cancel", platform::kMbRetryCancel | platform::kMbIconError, platform::kIdRetry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StderrCapture capture;
        EXPECT_EQ(platform::ShowMessageBox("Failed to access the temp directory.", "Quarn 4 Setup",
                                           c.flags),
                  c.answer);
        EXPECT_EQ(capture.Text(), "Quarn 4 Setup: Failed to access the temp directory.\n");
    }
}

TEST(DebugOutput, EachCallIsOneWholeLine) {
    StderrCapture capture;
    // The empty text must produce no line, and a text that already ends in a line break gets no
    // second one, so the first two lines read back are exactly "first" and "second".
    platform::WriteDebugOutput("");
    platform::WriteDebugOutput("first");
    platform::WriteDebugOutput("second\n");
    // 4 threads times 500 lines give 2000 lines of 302 bytes, and each must come back whole and
    // unmixed.
    constexpr int kThreads = 4;
    constexpr int kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Long lines: a text written in pieces would be torn apart by the other threads.
            const std::string body(300, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) {
                platform::WriteDebugOutput(std::to_string(t) + ":" + body);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::istringstream lines(capture.Text());
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "first");
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "second");
    int count[kThreads] = {};
    while (std::getline(lines, line)) {
        // The length is checked before line[0] is read, and the digit is range-checked before it
        // indexes count, so a stray line fails the test instead of overrunning.
        ASSERT_GE(line.size(), 2u);
        const int t = line[0] - '0';
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        ASSERT_EQ(line, std::to_string(t) + ":" + std::string(300, static_cast<char>('a' + t)));
        ++count[t];
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(count[t], kLines);
    }
}

TEST_F(UiPosix, ARemovedHookLeavesTheBoxToTheSystem) {
    // Installing a hook and then clearing it returns to the system path: the box is written out
    // and answers Retry, not the hook's Cancel.
    platform::SetMessageBoxHook(
        [](std::string_view, std::string_view, std::uint32_t) { return platform::kIdCancel; });
    platform::SetMessageBoxHook({});
    StderrCapture capture;
    EXPECT_EQ(platform::ShowMessageBox("Again", "Caption", platform::kMbRetryCancel),
              platform::kIdRetry);
    EXPECT_EQ(capture.Text(), "Caption: Again\n");
}

} // namespace
