// Pictures of the setup's windows as the user sees them, for runs nobody watches (a demo without a
// display, an end-to-end run): the main window at each state change, and every message box,
// question and dialog in front of it, numbered in the order they appeared. The recorder decides
// when a picture is taken and what it is called; the view renders it on the dialog's thread, which
// is the only thread that uses the recorder.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qvquarnsetup/setupcontext.h"

class DialogRecorder {
public:
    // The environment variable naming the folder the pictures go to.
    static constexpr std::string_view kEnvironmentName = "QUARN_RECORD_DIALOGS";
    // The folder of this process; nullopt when none is named.
    static std::optional<std::string> FolderFromEnvironment();

    // Writes a PNG picture to the path; false when there is nothing to see (a hidden window) or
    // the file cannot be written.
    using Render = std::function<bool(const std::string& path)>;

    // Pictures of the main window come from `mainWindow`. The folder is created when missing.
    DialogRecorder(std::string folder, Render mainWindow);

    // The main window has taken on the look of a state. Its picture waits for the state's first
    // status, which the controller shows right after it enters a state.
    void OnState(ControllerState state);
    // The main window shows a new status: a state picture that waits for it is taken.
    void OnStatus();
    // A state picture that still waits is taken now: the status the state shows came before it
    // (a failure waiting for the user) or does not come (the window ends).
    void Flush();
    // A window in front of the main one ("messagebox", "taskdialog", "agreement", ...); a state
    // picture that still waits is taken first.
    void OnWindow(std::string_view kind, const Render& render);

    // The paths written so far, in order.
    const std::vector<std::string>& Written() const { return written_; }

    // "007-main-eDownloadingMsi.png": the number in the order of the run, and what is pictured.
    static std::string FileName(int number, std::string_view what);

private:
    void Take(std::string_view what, const Render& render);

    std::string folder_;
    Render mainWindow_;
    std::optional<ControllerState> waiting_;
    int next_ = 1;
    std::vector<std::string> written_;
};
