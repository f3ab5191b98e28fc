// Message box rules; the log lines carry the application's source name.
#include "qvquarnsetup/messageboxrules.h"

#include "qvaux/qvlogger.h"
#include "qvquarnsetup/uiinterface.h"

namespace messagebox {

namespace {

// A button layout with no name among MessageBoxFlags, handled by ButtonsOf below.
constexpr std::uint32_t kCancelTryContinue = 0x6;
// Bits 8 to 11 hold the index of the default button.
constexpr std::uint32_t kDefaultButtonMask = 0x00000F00;

} // namespace

Icon IconOf(std::uint32_t flags) {
    switch (flags & MessageBoxFlags::kIconMask) {
    case MessageBoxFlags::kIconError:
        return Icon::Error;
    case MessageBoxFlags::kIconQuestion:
        return Icon::Question;
    case MessageBoxFlags::kIconWarning:
        return Icon::Warning;
    case MessageBoxFlags::kIconInformation:
        return Icon::Information;
    default:
        return Icon::None;
    }
}

Icon ShownIconOf(std::uint32_t flags) {
    const Icon icon = IconOf(flags);
    const std::uint32_t buttons = flags & MessageBoxFlags::kButtonMask;
    // A Yes/No question without an icon of its own is shown with the question icon.
    if (icon == Icon::None &&
        (buttons == MessageBoxFlags::kYesNo || buttons == MessageBoxFlags::kYesNoCancel)) {
        return Icon::Question;
    }
    return icon;
}

std::uint32_t WithDefaultIcon(std::uint32_t flags) {
    // The icon bits proper; 0x80 is no icon of its own.
    constexpr std::uint32_t kIconBits = 0x70;
    // Flags with none of these bits set get the information icon added, and all other bits are
    // kept.
    return (flags & kIconBits) == 0 ? flags | MessageBoxFlags::kIconInformation : flags;
}

std::vector<int> ButtonsOf(std::uint32_t flags) {
    using namespace MessageBoxResult;
    switch (flags & MessageBoxFlags::kButtonMask) {
    case MessageBoxFlags::kOkCancel:
        return {kOk, kCancel};
    case MessageBoxFlags::kAbortRetryIgnore:
        return {kAbort, kRetry, kIgnore};
    case MessageBoxFlags::kYesNoCancel:
        return {kYes, kNo, kCancel};
    case MessageBoxFlags::kYesNo:
        return {kYes, kNo};
    case MessageBoxFlags::kRetryCancel:
        return {kRetry, kCancel};
    case kCancelTryContinue:
        return {kCancel, kAnswerTryAgain, kAnswerContinue};
    default:
        // Any unknown button layout shows a single OK.
        return {kOk};
    }
}

int DefaultAnswerOf(std::uint32_t flags) {
    const std::vector<int> buttons = ButtonsOf(flags);
    // Example: 0x100 selects index 1, the second button. An index past the last button falls back
    // to the first.
    const std::size_t index = (flags & kDefaultButtonMask) >> 8;
    return index < buttons.size() ? buttons[index] : buttons.front();
}

int EscapeAnswerOf(std::uint32_t flags) {
    const std::vector<int> buttons = ButtonsOf(flags);
    for (const int answer : buttons) {
        if (answer == MessageBoxResult::kCancel) {
            return answer;
        }
    }
    // 0 means Escape has no answer, which is the case with no Cancel button and more than one
    // button, as with Yes/No. A lone button, such as OK, is its own Escape answer.
    return buttons.size() == 1 ? buttons.front() : 0;
}

int AnswerWithoutUser(std::uint32_t flags) {
    // The order of choice is the Escape answer, else No, else the default button. Yes/No gives No,
    // and Abort/Retry/Ignore gives its default button.
    if (const int escape = EscapeAnswerOf(flags); escape != 0) {
        return escape;
    }
    for (const int answer : ButtonsOf(flags)) {
        if (answer == MessageBoxResult::kNo) {
            return answer;
        }
    }
    return DefaultAnswerOf(flags);
}

int LogLevelOf(std::uint32_t flags) {
    const std::uint32_t icon = flags & MessageBoxFlags::kIconMask;
    if (icon == MessageBoxFlags::kIconError) {
        return QVLOG_ERROR;
    }
    // The error level needs an exact match, while any icon sharing a bit with kIconWarning logs a
    // warning.
    if ((icon & MessageBoxFlags::kIconWarning) != 0) {
        return QVLOG_WARNING;
    }
    return QVLOG_INFO;
}

void LogMessageBox(std::string_view text, std::uint32_t flags) {
    const int level = LogLevelOf(flags);
    QVLOG_FN(level, "qvquarnsetup", "CQVQuarnSetupApp::DoMessageBox", text);
}

} // namespace messagebox
