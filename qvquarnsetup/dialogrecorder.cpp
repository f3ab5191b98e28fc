/*
 * Numbers and names pictures of the setup's windows and keeps the list of those written. A state
 * change waits in waiting_ until the next status, window or Flush, and is then pictured through
 * the main window's render. Every picture goes through Take, which advances the number only when
 * the render succeeded.
 */
#include "qvquarnsetup/dialogrecorder.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "qvaux/kolvlibutilitiesfiles.h"
#include "qvaux/qvlogger.h"

namespace Files = CKOLVLib::Utilities::Files;

std::optional<std::string> DialogRecorder::FolderFromEnvironment() {
    const char* folder = std::getenv(std::string(kEnvironmentName).c_str());
    if (folder == nullptr || *folder == '\0') {
        return std::nullopt;
    }
    return std::string(folder);
}

DialogRecorder::DialogRecorder(std::string folder, Render mainWindow)
    : folder_(Files::WithBackslash(std::move(folder))), mainWindow_(std::move(mainWindow)) {
    // A failure is only logged; the recorder is built all the same.
    if (!Files::CreateDirectoryPath(folder_)) {
        QVLOG(QVLOG_WARNING, "dialogrecorder",
              "The folder for the pictures of the dialogs cannot be created: " + folder_);
    }
}

std::string DialogRecorder::FileName(int number, std::string_view what) {
    char prefix[16];
    // Three digits with leading zeros keep the names sorted in run order, for example 7 gives
    // "007-"; 1000 and above simply grow longer.
    std::snprintf(prefix, sizeof(prefix), "%03d-", number);
    return prefix + std::string(what) + ".png";
}

void DialogRecorder::OnState(ControllerState state) {
    Flush();
    // Any state still waiting was flushed just before, so a new state never overwrites a picture
    // not yet taken.
    waiting_ = state;
}

void DialogRecorder::OnStatus() {
    Flush();
}

void DialogRecorder::Flush() {
    // std::exchange clears waiting_ as it reads it, so each state is pictured at most once however
    // many events follow.
    if (const std::optional<ControllerState> state = std::exchange(waiting_, std::nullopt)) {
        Take("main-" + Name(*state), mainWindow_);
    }
}

void DialogRecorder::OnWindow(std::string_view kind, const Render& render) {
    Flush();
    Take(kind, render);
}

void DialogRecorder::Take(std::string_view what, const Render& render) {
    const std::string path = folder_ + FileName(next_, what);
    if (!render(path)) {
        // A hidden window was not seen; the number goes to the next picture.
        return;
    }
    ++next_;
    written_.push_back(path);
}
