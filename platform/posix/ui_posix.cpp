#include "platform/ui.h"

#include <cerrno>
#include <string>

#include <unistd.h>

#include "ui_internal.h"

namespace platform {

namespace {

// Answers of the button sets that have no constant of their own here.
constexpr int kIdAbort = 3;
constexpr std::uint32_t kMbAbortRetryIgnore = 0x2;
constexpr std::uint32_t kMbCancelTryContinue = 0x6;

// One write call for the whole text, so that lines of different threads stay whole.
void WriteToStandardError(std::string_view text) {
    while (!text.empty()) {
        const ssize_t done = write(STDERR_FILENO, text.data(), text.size());
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(done));
    }
}

// The first button of the set, which is the default one.
int DefaultAnswer(std::uint32_t flags) {
    switch (flags & kMbButtonMask) {
    case kMbYesNo:
    case kMbYesNoCancel:
        return kIdYes;
    case kMbRetryCancel:
        return kIdRetry;
    case kMbAbortRetryIgnore:
        return kIdAbort;
    case kMbCancelTryContinue:
        return kIdCancel;
    default:
        return kIdOk;
    }
}

} // namespace

int SystemMessageBox(std::string_view text, std::string_view caption, std::uint32_t flags) {
    std::string line;
    line.reserve(caption.size() + text.size() + 3);
    line.append(caption).append(": ").append(text).append("\n");
    WriteToStandardError(line);
    return DefaultAnswer(flags);
}

void WriteDebugOutput(std::string_view text) {
    if (text.empty()) {
        return;
    }
    // Each call is a line of its own in the output.
    if (text.back() == '\n') {
        WriteToStandardError(text);
        return;
    }
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text).append("\n");
    WriteToStandardError(line);
}

} // namespace platform
