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

// Processes the pending messages of the calling thread's windows (paint messages, and the program's
// own messages when includeUserMessages is set). Without a hook it does nothing.
using MessagePumpHook = std::function<void(bool includeUserMessages)>;
void SetMessagePumpHook(MessagePumpHook hook);
void ProcessPendingMessages(bool includeUserMessages);

// The debugger output: standard error here.
void WriteDebugOutput(std::string_view text);

} // namespace platform
