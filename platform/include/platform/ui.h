// The few user-interface services the layers below the dialogs need: message boxes, keeping a
// waiting window alive, and the debugger output. The user interface installs its hooks at start;
// without them a message box goes to standard error and answers with its default button.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace platform {

// Message box flags and answers, with the values of the system's message box.
inline constexpr std::uint32_t kMbOk = 0x0;
inline constexpr std::uint32_t kMbOkCancel = 0x1;
inline constexpr std::uint32_t kMbYesNoCancel = 0x3;
inline constexpr std::uint32_t kMbYesNo = 0x4;
inline constexpr std::uint32_t kMbRetryCancel = 0x5;
inline constexpr std::uint32_t kMbButtonMask = 0xF;
inline constexpr std::uint32_t kMbIconError = 0x10;
inline constexpr std::uint32_t kMbIconQuestion = 0x20;
inline constexpr std::uint32_t kMbIconWarning = 0x30;
inline constexpr std::uint32_t kMbIconInformation = 0x40;
inline constexpr std::uint32_t kMbIconMask = 0xF0;

inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdRetry = 4;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

using MessageBoxHook =
    std::function<int(std::string_view text, std::string_view caption, std::uint32_t flags)>;
// Installs (or, with an empty hook, removes) the message box of the user interface.
void SetMessageBoxHook(MessageBoxHook hook);
// Shows a modal message box and returns the answer (kIdOk, kIdYes, ...).
int ShowMessageBox(std::string_view text, std::string_view caption, std::uint32_t flags);

enum class MessageProcessing {
    PaintOnly,   // only repaint the waiting thread's windows
    IncludeUser, // also deliver the program's own messages
};

// Processes the pending messages of the calling thread's windows, as `messages` says. Without a
// hook it does nothing.
using MessagePumpHook = std::function<void(MessageProcessing messages)>;
void SetMessagePumpHook(MessagePumpHook hook);
void ProcessPendingMessages(MessageProcessing messages);

// The debugger output (on POSIX: standard error).
void WriteDebugOutput(std::string_view text);

} // namespace platform
