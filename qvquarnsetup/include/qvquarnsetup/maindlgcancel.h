// What a press of Cancel in the main dialog means in each controller state: whether the dialog
// asks, in which words, and which decision it hands to the controller. The dialog supplies the
// message box and the task dialog; the decisions live here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qvquarnsetup/setupcontext.h"

namespace maindlg {

// A command link of a task dialog: the first line of the text is the link, the line after the line
// feed its note.
struct TaskDialogButton {
    int id = 0;
    std::string text;
    bool elevation = false;

    friend bool operator==(const TaskDialogButton&, const TaskDialogButton&) = default;
};

struct TaskDialogRequest {
    std::string mainInstruction;
    std::string content;
    std::vector<TaskDialogButton> buttons; // in the order shown; the first is the default
    bool commonCancel = true;
};

// The answer of a task dialog closed by its common Cancel button, or of one that cannot be shown.
inline constexpr int kTaskDialogCancel = 2;

// Button ids of the cancel task dialogs.
inline constexpr int kButtonResumeDownload = 99;
inline constexpr int kButtonUsePresent = 100;
inline constexpr int kButtonExit = 101;

// The dialog's ways of asking; both run modally on the dialog's thread.
class CancelQuestions {
public:
    // A message box (Windows flags); returns the button pressed (MessageBoxResult).
    virtual int AskMessageBox(const std::string& text, std::uint32_t flags) = 0;
    // A task dialog; returns the id of the button that closed it, kTaskDialogCancel when it was
    // cancelled or cannot be shown.
    virtual int AskTaskDialog(const TaskDialogRequest& request) = 0;

protected:
    ~CancelQuestions() = default;
};

// The decision a press of Cancel means now. Asks what the state calls for; the answer that
// continues with the installed product's own package sets the uninstall mode.
UserAction ConfirmCancel(SetupContext& context, CancelQuestions& questions);

// Whether a decision stops what runs now (a copy, a download, a check): cancelling, and going on
// with the package at hand.
bool StopsWhatRuns(UserAction action);

// The status the dialog shows once a decision has stopped what runs.
std::string StoppingText();

// The box shown while a cancellation is already under way.
std::string CancellationUnderWayText();

} // namespace maindlg
