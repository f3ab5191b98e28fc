#include "platform/ui.h"

#include <string>

#include <windows.h>

#include "text_internal.h"
#include "ui_internal.h"

namespace platform {

int SystemMessageBox(std::string_view text, std::string_view caption, std::uint32_t flags) {
    const std::wstring wideText = win32::NarrowToWideForDisplay(text);
    const std::wstring wideCaption = win32::NarrowToWideForDisplay(caption);
    // No owner window: the box is modal for the whole task, as a box of the program's start is.
    return ::MessageBoxW(nullptr, wideText.c_str(), wideCaption.c_str(),
                         flags | MB_TASKMODAL | MB_SETFOREGROUND);
}

void WriteDebugOutput(std::string_view text) {
    if (text.empty()) {
        return;
    }
    // Each call is a line of its own in the debugger's output.
    std::wstring line = win32::NarrowToWideForDisplay(text);
    if (line.empty() || line.back() != L'\n') {
        line += L'\n';
    }
    ::OutputDebugStringW(line.c_str());
}

} // namespace platform
