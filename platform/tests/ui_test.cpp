/*
 * Tests the UI layer's two replaceable hooks. The message-box hook gets the text, caption and
 * flags, and its return value is what ShowMessageBox returns. The pump hook is called by
 * ProcessPendingMessages with the processing mode it was given. The fixture clears both hooks
 * after every test. The tests check four things: arguments reach the hook unchanged, a hook may
 * install its successor while it runs, hooks can be swapped while other threads call through them,
 * and ProcessPendingMessages with no pump hook does nothing the test can see.
 */
#include "platform/ui.h"

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr auto kPaintOnly = platform::MessageProcessing::PaintOnly;
constexpr auto kIncludeUser = platform::MessageProcessing::IncludeUser;

class Ui : public ::testing::Test {
protected:
    // An empty function removes a hook. Both are cleared because the tests' hooks capture locals
    // by reference, and those locals are gone once the test returns.
    void TearDown() override {
        platform::SetMessageBoxHook({});
        platform::SetMessagePumpHook({});
    }
};

TEST_F(Ui, HookShowsTheBox) {
    std::string seenText;
    std::string seenCaption;
    std::uint32_t seenFlags = 0;
    platform::SetMessageBoxHook(
        [&](std::string_view text, std::string_view caption, std::uint32_t flags) {
            seenText = text;
            seenCaption = caption;
            seenFlags = flags;
            return platform::kIdCancel;
        });
    // The flags are combined with a bitwise OR, and the hook must receive exactly that combined
    // value.
    EXPECT_EQ(platform::ShowMessageBox("Text", "Caption",
                                       platform::kMbRetryCancel | platform::kMbIconError),
              platform::kIdCancel);
    EXPECT_EQ(seenText, "Text");
    EXPECT_EQ(seenCaption, "Caption");
    EXPECT_EQ(seenFlags, platform::kMbRetryCancel | platform::kMbIconError);
}

// The outer hook replaces itself in the middle of its call and still answers kIdYes, so the hook
// that is running must stay alive until it returns. The second box shows that only the replacement
// answers from then on.
TEST_F(Ui, HookMayReplaceItselfWhileItsBoxIsOpen) {
    platform::SetMessageBoxHook([](std::string_view, std::string_view, std::uint32_t) {
        platform::SetMessageBoxHook(
            [](std::string_view, std::string_view, std::uint32_t) { return platform::kIdNo; });
        return platform::kIdYes;
    });
    EXPECT_EQ(platform::ShowMessageBox("t", "c", platform::kMbYesNo), platform::kIdYes);
    EXPECT_EQ(platform::ShowMessageBox("t", "c", platform::kMbYesNo), platform::kIdNo);
}

// Three threads show 2000 boxes each while a fourth thread keeps swapping both hooks. Every hook
// it installs answers kIdNo or kIdCancel, so any other answer is counted as an error.
TEST_F(Ui, HooksChangeSafelyWhileOtherThreadsShowBoxes) {
    // The first hook is in place before any box is shown.
    platform::SetMessageBoxHook(
        [](std::string_view, std::string_view, std::uint32_t) { return platform::kIdNo; });
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    std::atomic<int> unexpected{0};
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                const int answer = platform::ShowMessageBox("t", "c", platform::kMbYesNo);
                if (answer != platform::kIdNo && answer != platform::kIdCancel) {
                    ++unexpected;
                }
                // Alternating the mode makes the pump hook run in both modes while it is being
                // replaced.
                platform::ProcessPendingMessages(i % 2 == 0 ? kIncludeUser : kPaintOnly);
            }
        });
    }
    std::thread changer([&] {
        // The changer runs until every showing thread has finished, so replacements overlap the
        // whole run.
        for (int i = 0; !stop.load(); ++i) {
            const int answer = i % 2 ? platform::kIdNo : platform::kIdCancel;
            platform::SetMessageBoxHook(
                [answer](std::string_view, std::string_view, std::uint32_t) { return answer; });
            platform::SetMessagePumpHook([](platform::MessageProcessing) {});
        }
    });
    for (std::thread& thread : threads) {
        thread.join();
    }
    // stop is set only after all showing threads have joined.
    stop = true;
    changer.join();
    EXPECT_EQ(unexpected.load(), 0);
}

TEST_F(Ui, MessagePumpRunsTheHookOnly) {
    // The call with no hook installed must simply return. Once the hook is removed again, the
    // recorded calls stay at two.
    platform::ProcessPendingMessages(kIncludeUser); // no hook: nothing happens
    std::vector<platform::MessageProcessing> calls;
    platform::SetMessagePumpHook(
        [&](platform::MessageProcessing messages) { calls.push_back(messages); });
    platform::ProcessPendingMessages(kIncludeUser);
    platform::ProcessPendingMessages(kPaintOnly);
    EXPECT_EQ(calls, (std::vector<platform::MessageProcessing>{kIncludeUser, kPaintOnly}));
    platform::SetMessagePumpHook({});
    platform::ProcessPendingMessages(kIncludeUser);
    EXPECT_EQ(calls.size(), 2u);
}

} // namespace
