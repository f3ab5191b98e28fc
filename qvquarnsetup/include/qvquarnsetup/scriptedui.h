// Unattended runs: answers the controller's questions from a script instead of the user, while
// the dialog still shows every text, state and progress. Used by the end-to-end runs and by a demo
// without anybody at the screen; the program takes the script from QUARN_UI_SCRIPT.
//
// The script is a comma-separated list of answers, taken in order by the questions that fit them:
//   retry, cancel, present   decisions in a failure state (present: go on with the package that
//                            is already on the computer)
//   ok, yes, no, cancelbox   answers of message boxes
//   <answer>*N               the answer N times
// A question whose kind does not fit the next answer gets its default and leaves the answer for
// the next question: a message box its default button, a failure state "cancel". Every answer
// given is logged, and the run behind the script learns of it: a decision reaches the controller
// exactly as the user's would.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "qvquarnsetup/setupcontext.h"
#include "qvquarnsetup/uiinterface.h"

// The run behind a script: shows what the controller shows, and takes the script's answers.
class ScriptedRun : public UiInterface {
public:
    // A message box the script answered instead of the user.
    virtual void OnScriptedMessageBox(const std::string& text, std::uint32_t flags) = 0;
    // The script's decision in a failure state, to hand to the controller as the user's.
    virtual void OnScriptedDecision(UserAction action) = 0;

protected:
    ~ScriptedRun() = default;
};

class ScriptedUi final : public UiInterface {
public:
    // The environment variable that holds the script.
    static constexpr std::string_view kEnvironmentName = "QUARN_UI_SCRIPT";
    // The script of this process; nullopt when none is set.
    static std::optional<std::string> ScriptFromEnvironment();

    // `run` must outlive this object.
    ScriptedUi(ScriptedRun& run, std::string_view script);

    // False (with the offending word) when the script holds a word it does not know.
    bool IsValid(std::string* badWord = nullptr) const;

    int ShowMessageBox(const std::string& text, std::uint32_t flags, int reserved = 0) override;
    void Close() override;
    void UpdateTextAndProgress(const std::string& text1, const std::string& text2,
                               int progress) override;
    void ShowState() override;
    void WaitForUserAction() override;

private:
    enum class Kind { eDecision, eBoxAnswer };
    struct Answer {
        Kind kind;
        int value; // UserAction or MessageBoxResult
        std::string word;
    };
    std::optional<Answer> Take(Kind kind);

    ScriptedRun& run_;
    std::mutex mutex_;
    std::deque<Answer> answers_;
    std::string badWord_;
};
