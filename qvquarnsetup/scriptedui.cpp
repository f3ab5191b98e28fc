/*
 * Turns a comma-separated answer script into a queue of answers and plays them back in place of a
 * user. Message boxes take box answers and decision waits take decisions, and every call is still
 * passed on to the ScriptedRun so the dialog keeps updating. The constructor parses the script
 * once, and IsValid reports the first item it rejected. Take pops the head of the queue under
 * mutex_ only when the head's kind matches the request, so an answer given out of order is left in
 * place and the caller uses its fallback.
 */
#include "qvquarnsetup/scriptedui.h"

#include <charconv>
#include <cstdlib>

#include "qvaux/qvlogger.h"
#include "qvquarnsetup/messageboxrules.h"

namespace {

// Repetitions beyond this are a typing error, not a plan.
constexpr int kMaximumRepetitions = 10000;

// One script word: decision says whether value is a UserAction for WaitForUserAction or a message
// box result for ShowMessageBox.
struct Word {
    std::string_view word;
    bool decision;
    int value;
};

// Words are matched exactly, so "cancel" is a decision while "cancelbox" answers a box.
constexpr Word kWords[] = {
    {"retry", true, static_cast<int>(UserAction::eRetry)},
    {"cancel", true, static_cast<int>(UserAction::eCancel)},
    {"present", true, static_cast<int>(UserAction::eUsePresentSetup)},
    {"ok", false, MessageBoxResult::kOk},
    {"yes", false, MessageBoxResult::kYes},
    {"no", false, MessageBoxResult::kNo},
    {"cancelbox", false, MessageBoxResult::kCancel},
};

// Strips only spaces and tabs from both ends; other whitespace stays part of the word.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

// Gives nullopt only when the variable is absent; a set variable is returned as it is.
std::optional<std::string> ScriptedUi::ScriptFromEnvironment() {
    const char* script = std::getenv(std::string(kEnvironmentName).c_str());
    if (script == nullptr) {
        return std::nullopt;
    }
    return std::string(script);
}

ScriptedUi::ScriptedUi(ScriptedRun& run, std::string_view script) : run_(run) {
    // Parsing stops at the first bad item. For "yes*2, retry" the queue gets two box answers with
    // kYes and then one eRetry decision.
    while (!script.empty() && badWord_.empty()) {
        const std::size_t comma = script.find(',');
        std::string_view item = Trim(script.substr(0, comma));
        script = comma == std::string_view::npos ? std::string_view() : script.substr(comma + 1);
        // Empty items such as ",," or a trailing comma are skipped.
        if (item.empty()) {
            continue;
        }
        int count = 1;
        if (const std::size_t star = item.find('*'); star != std::string_view::npos) {
            const std::string_view digits = Trim(item.substr(star + 1));
            const auto [end, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), count);
            // The repeat count must be all digits and between 1 and kMaximumRepetitions, so
            // "ok*0", "ok*x" and "ok*3x" each make the item bad.
            if (error != std::errc() || end != digits.data() + digits.size() || count < 1 ||
                count > kMaximumRepetitions) {
                badWord_ = std::string(item);
                break;
            }
            item = Trim(item.substr(0, star));
        }
        bool known = false;
        for (const Word& word : kWords) {
            if (word.word == item) {
                known = true;
                for (int i = 0; i < count; ++i) {
                    answers_.push_back({word.decision ? Kind::eDecision : Kind::eBoxAnswer,
                                        word.value, std::string(word.word)});
                }
            }
        }
        // An unknown word also ends the loop, because the loop runs only while badWord_ is empty.
        if (!known) {
            badWord_ = std::string(item);
        }
    }
}

bool ScriptedUi::IsValid(std::string* badWord) const {
    if (badWord != nullptr) {
        *badWord = badWord_;
    }
    return badWord_.empty();
}

std::optional<ScriptedUi::Answer> ScriptedUi::Take(Kind kind) {
    std::lock_guard lock(mutex_);
    // A head of the other kind stays queued for the call that wants it.
    if (answers_.empty() || answers_.front().kind != kind) {
        return std::nullopt;
    }
    Answer answer = answers_.front();
    answers_.pop_front();
    return answer;
}

int ScriptedUi::ShowMessageBox(const std::string& text, std::uint32_t flags, int) {
    messagebox::LogMessageBox(text, flags);
    const std::optional<Answer> answer = Take(Kind::eBoxAnswer);
    // Without a matching answer, the box gets the default answer for its flags.
    const int result = answer ? answer->value : messagebox::DefaultAnswerOf(flags);
    QvLog(QVLOG_INFO, "scriptedui", __LINE__, "ScriptedUi::ShowMessageBox",
          "Scripted answer to the message box: " + std::to_string(result));
    // Passed on so the run can record the box as it would have been shown.
    run_.OnScriptedMessageBox(text, flags);
    return result;
}

void ScriptedUi::Close() {
    run_.Close();
}

void ScriptedUi::UpdateTextAndProgress(const std::string& text1, const std::string& text2,
                                       int progress) {
    run_.UpdateTextAndProgress(text1, text2, progress);
}

void ScriptedUi::ShowState() {
    run_.ShowState();
}

void ScriptedUi::WaitForUserAction() {
    const std::optional<Answer> answer = Take(Kind::eDecision);
    // A script with no decision left ends the wait with eCancel.
    const auto action = answer ? static_cast<UserAction>(answer->value) : UserAction::eCancel;
    QvLog(QVLOG_INFO, "scriptedui", __LINE__, "ScriptedUi::WaitForUserAction",
          std::string("Scripted decision: ") + std::string(Name(action)));
    run_.OnScriptedDecision(action);
}
