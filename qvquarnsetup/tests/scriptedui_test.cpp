/*
 * Tests a ScriptedUi that sits in front of a ScriptedRun. Message boxes and waits for a user
 * decision are answered from a comma-separated script instead of reaching the run, and each answer
 * is reported to the run through OnScriptedMessageBox or OnScriptedDecision. All other calls pass
 * straight through. A script with a bad word is reported by IsValid, which also names that word.
 */
#include "qvquarnsetup/scriptedui.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvquarnsetup/setupcontext.h"

namespace {

// The run behind the script: records what reaches it.
class RecordingUi final : public ScriptedRun {
public:
    // Counts boxes that reached the run itself; with a script in front this must stay at zero.
    int ShowMessageBox(const std::string&, std::uint32_t, int) override {
        ++boxes;
        return 0;
    }
    void Close() override { closed = true; }
    void UpdateTextAndProgress(const std::string& text1, const std::string&, int) override {
        texts.push_back(text1);
    }
    void ShowState() override { ++states; }
    // Counts waits that reached the run; a scripted wait must be answered without calling this.
    void WaitForUserAction() override { ++waits; }
    void OnScriptedMessageBox(const std::string& text, std::uint32_t) override {
        scriptedBoxes.push_back(text);
    }
    // Every scripted or defaulted decision lands here, so the test reads a wait's answer from the
    // back of this list.
    void OnScriptedDecision(UserAction action) override { decisions.push_back(action); }

    int boxes = 0;
    int states = 0;
    int waits = 0;
    bool closed = false;
    std::vector<std::string> texts;
    std::vector<std::string> scriptedBoxes;
    std::vector<UserAction> decisions;
};

// One question of the controller: 'b' a message box with the flags, 'w' a wait for a decision.
struct Question {
    char kind;
    std::uint32_t flags;
};

// Box words and decision words are used in their own order: a question takes the next word of its
// kind and skips words of the other kind. When no word of its kind is left, it gets a default:
// cancel for a wait, yes for a yes/no box, ok for the warning box.
TEST(ScriptedUiTest, AnswersInOrderByKind) {
    struct Case {
        const char* script;
        std::vector<Question> questions;
        std::vector<int> answers; // box answer, or the UserAction value after a wait
    };
    constexpr auto kYesNo = MessageBoxFlags::kYesNo | MessageBoxFlags::kIconQuestion;
    constexpr auto kOk = MessageBoxFlags::kIconWarning;
    const int retry = static_cast<int>(UserAction::eRetry);
    const int cancel = static_cast<int>(UserAction::eCancel);
    const int present = static_cast<int>(UserAction::eUsePresentSetup);
    // "retry*2,present" shows a count repeating a word: four waits get retry, retry, present, then
    // cancel once the script is used up.
    const Case cases[] = {
        {"", {{'b', kOk}, {'w', 0}}, {MessageBoxResult::kOk, cancel}},
        {"retry*2,present",
         {{'w', 0}, {'w', 0}, {'w', 0}, {'w', 0}},
         {retry, retry, present, cancel}},
        {" no , retry ", {{'b', kYesNo}, {'w', 0}}, {MessageBoxResult::kNo, retry}},
        // A box meets a decision: the box gets its default, the decision waits for its question.
        {"retry", {{'b', kYesNo}, {'w', 0}}, {MessageBoxResult::kYes, retry}},
        {"yes", {{'w', 0}, {'b', kYesNo}}, {cancel, MessageBoxResult::kYes}},
        {"cancelbox,ok",
         {{'b', MessageBoxFlags::kOkCancel}, {'b', kOk}},
         {MessageBoxResult::kCancel, MessageBoxResult::kOk}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        RecordingUi run;
        ScriptedUi ui(run, c.script);
        ASSERT_TRUE(ui.IsValid());
        ASSERT_EQ(c.questions.size(), c.answers.size());
        for (std::size_t i = 0; i < c.questions.size(); ++i) {
            SCOPED_TRACE(i);
            if (c.questions[i].kind == 'b') {
                EXPECT_EQ(ui.ShowMessageBox("text", c.questions[i].flags), c.answers[i]);
            } else {
                ui.WaitForUserAction();
                // WaitForUserAction returns nothing, so the answer must have been reported to the
                // run.
                ASSERT_FALSE(run.decisions.empty());
                EXPECT_EQ(static_cast<int>(run.decisions.back()), c.answers[i]);
            }
        }
        // The script answered every question, and the run learnt of each answer.
        EXPECT_EQ(run.boxes, 0);
        EXPECT_EQ(run.waits, 0);
        // Defaulted answers are reported too, so each question adds exactly one entry across both
        // lists.
        EXPECT_EQ(run.scriptedBoxes.size() + run.decisions.size(), c.questions.size());
    }
}

// Only boxes and waits are scripted; status text, state display and closing reach the run
// unchanged.
TEST(ScriptedUiTest, EverythingElseReachesTheDialog) {
    RecordingUi run;
    ScriptedUi ui(run, "retry");
    ui.UpdateTextAndProgress("status", "", UiInterface::ProgressMarquee);
    ui.ShowState();
    ui.Close();
    EXPECT_EQ(run.texts, std::vector<std::string>{"status"});
    EXPECT_EQ(run.states, 1);
    EXPECT_TRUE(run.closed);
}

TEST(ScriptedUiTest, UnknownWordsAreReported) {
    // Rejected in turn: an unknown word, a zero count, a count that is not a number, a count too
    // large, and an empty count.
    const char* bad[] = {"retry,maybe", "retry*0", "retry*x", "retry*99999", "ok*"};
    for (const char* script : bad) {
        SCOPED_TRACE(script);
        RecordingUi run;
        ScriptedUi ui(run, script);
        std::string word;
        EXPECT_FALSE(ui.IsValid(&word));
        EXPECT_FALSE(word.empty());
    }
}

} // namespace
