// The controller's view of the main dialog. The worker thread calls it; the dialog implements it
// on the user-interface thread. Nothing here touches a window directly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct SetupContext;
enum class LegalsAnswer : std::int32_t;

// Windows message-box flags and answers, as the controller passes and receives them.
namespace MessageBoxFlags {
inline constexpr std::uint32_t kOk = 0x00000000;
inline constexpr std::uint32_t kOkCancel = 0x00000001;
inline constexpr std::uint32_t kAbortRetryIgnore = 0x00000002;
inline constexpr std::uint32_t kYesNoCancel = 0x00000003;
inline constexpr std::uint32_t kYesNo = 0x00000004;
inline constexpr std::uint32_t kRetryCancel = 0x00000005;
inline constexpr std::uint32_t kButtonMask = 0x0000000F;
inline constexpr std::uint32_t kIconError = 0x00000010; // also "hand", "stop"
inline constexpr std::uint32_t kIconQuestion = 0x00000020;
inline constexpr std::uint32_t kIconWarning = 0x00000030; // also "exclamation"
inline constexpr std::uint32_t kIconInformation = 0x00000040;
inline constexpr std::uint32_t kIconMask = 0x000000F0;
inline constexpr std::uint32_t kDefaultButton2 = 0x00000100;
} // namespace MessageBoxFlags

namespace MessageBoxResult {
inline constexpr int kOk = 1;
inline constexpr int kCancel = 2;
inline constexpr int kAbort = 3;
inline constexpr int kRetry = 4;
inline constexpr int kIgnore = 5;
inline constexpr int kYes = 6;
inline constexpr int kNo = 7;
} // namespace MessageBoxResult

class UiInterface {
public:
    // Leaves the respective status text unchanged; an empty text clears it.
    static constexpr std::string_view TextUnchanged = "---";
    // Progress values besides 0..1000 (thousandths of the bar).
    static constexpr int ProgressMarquee = -1;
    static constexpr int ProgressHidden = -2;
    static constexpr int ProgressUnchanged = -3;
    static constexpr int ProgressMaximum = 1000;

    // Shows a message box (with the information icon when `flags` holds none) on the
    // user-interface thread, the main dialog shown and in front; blocks until the user answers
    // and returns the button pressed (MessageBoxResult). `reserved` is always 0.
    virtual int ShowMessageBox(const std::string& text, std::uint32_t flags, int reserved = 0) = 0;
    // Marks the dialog as closing and asks it to close; returns at once.
    virtual void Close() = 0;
    // Stores the texts and the progress under the dialog's lock and asks the dialog to show the
    // latest stored values; returns at once.
    virtual void UpdateTextAndProgress(const std::string& text1, const std::string& text2,
                                       int progress) = 0;
    // Shows, hides, enables and labels the dialog's controls for SetupContext::state; runs
    // synchronously (the change has taken effect when it returns).
    virtual void ShowState() = 0;
    // Blocks until the user has decided: returns when the decision event is signalled while
    // SetupContext::userAction is not eCancelQuestionOpen.
    virtual void WaitForUserAction() = 0;

protected:
    ~UiInterface() = default;
};

// Runs the legal agreement dialog for the controller (on the thread that owns the widgets) and
// returns the user's answer.
class ILegalsConfirmation {
public:
    virtual LegalsAnswer ConfirmLegals(const SetupContext& context) = 0;

protected:
    ~ILegalsConfirmation() = default;
};
