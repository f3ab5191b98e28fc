// One setup run apart from any toolkit: the run record, the worker thread that runs the controller
// on it, the answer script of an unattended run, what the user's commands and a closed window
// mean, the pictures of a recorded run, and the end of the dialog. A toolkit's main dialog is the
// run's view: it shows what the run hands it and passes on what the user does; the run decides.
//
// The controller talks to the run (through the answer script when there is one) as its
// UiInterface; the run hands what is to be shown to the view's thread and waits there where the
// controller must wait.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/sync.h"
#include "qvquarnsetup/dialogrecorder.h"
#include "qvquarnsetup/maindlgcancel.h"
#include "qvquarnsetup/maindlgstates.h"
#include "qvquarnsetup/maindlgstatus.h"
#include "qvquarnsetup/scriptedui.h"
#include "qvquarnsetup/setupcontext.h"
#include "qvquarnsetup/uiinterface.h"

class ControllerThread;

// Whether the run starts the worker thread that runs the controller (tests of a view run without).
enum class WorkerMode { eRunController, eNone };

// How the worker ended; one that did not stop in time still runs and still uses the run and its
// view, which must then stay alive until the process ends.
enum class WorkerEnd { eStopped, eStillRunning };

// What a toolkit's main dialog does for the run. The first group is called from any thread; the
// rest only on the dialog's thread.
class MainDialogView : public maindlg::CancelQuestions {
public:
    // Whether the caller runs on the dialog's thread.
    virtual bool OnDialogThread() const = 0;
    // Ask the dialog's thread to call SetupRun::OnStatusRequest, OnMessageBoxRequest,
    // OnCloseRequest or OnTaskRequest; each returns at once. The run does any waiting itself.
    virtual void PostStatusRequest() = 0;
    virtual void PostMessageBoxRequest() = 0;
    virtual void PostCloseRequest() = 0;
    virtual void PostTaskRequest() = 0;

    // Shows the changes on the status texts and the bar.
    virtual void ShowStatus(const maindlg::StatusChanges& changes) = 0;
    // Gives the window and its buttons the look of a state.
    virtual void ShowLook(const maindlg::StateLook& look) = 0;
    // Shows the dialog (it may be hidden) in front, then asks with a message box (Windows flags);
    // the answer (MessageBoxResult).
    virtual int AskMessageBoxInFront(const std::string& text, std::uint32_t flags) = 0;
    // Runs the agreement dialog; the user's answer.
    virtual LegalsAnswer AskLegals(const SetupContext& context) = 0;
    // Ends the dialog's modal run; the view calls SetupRun::OnDialogEnded when it has ended.
    virtual void EndDialog() = 0;

    // Pictures of a recorded run (DialogRecorder::Render): the dialog as it is now, and the message
    // box the answer script answered, as it would have looked in front of the dialog.
    virtual bool RecordDialog(const std::string& path) = 0;
    virtual bool RecordMessageBox(const std::string& text, std::uint32_t flags,
                                  const std::string& path) = 0;

protected:
    ~MainDialogView() = default;
};

class SetupRun final : public ScriptedRun, public ILegalsConfirmation {
public:
    // `commandLine` is read into the run record by Start.
    SetupRun(std::string commandLine, WorkerMode workerMode);
    // Stops the worker if StopWorker has not.
    ~SetupRun();
    SetupRun(const SetupRun&) = delete;
    SetupRun& operator=(const SetupRun&) = delete;

    // The view shows and asks for this run; it is attached before Start and stays while a worker
    // runs.
    void AttachView(MainDialogView& view) { view_ = &view; }

    // The dialog's initialisation: the first status, the command line into the run record, the
    // recording when one is asked for, and the worker with the answer script when one is set.
    void Start();
    // Asks the worker to stop and waits for it (at most ControllerThread::kStopTimeoutMs); the
    // dialog counts as ended.
    WorkerEnd StopWorker();

    // UiInterface, called by the worker.
    int ShowMessageBox(const std::string& text, std::uint32_t flags, int reserved = 0) override;
    void Close() override;
    void UpdateTextAndProgress(const std::string& text1, const std::string& text2,
                               int progress) override;
    void ShowState() override;
    void WaitForUserAction() override;
    // ScriptedRun: the script answers in the user's place.
    void OnScriptedMessageBox(const std::string& text, std::uint32_t flags) override;
    void OnScriptedDecision(UserAction action) override;
    // ILegalsConfirmation: the agreement dialog on the view's thread; declined once the dialog
    // has ended.
    LegalsAnswer ConfirmLegals(const SetupContext& context) override;

    // The view's posted requests, on the dialog's thread.
    void OnStatusRequest();
    void OnMessageBoxRequest();
    void OnTaskRequest();
    // A window-close request (close box, Alt+F4, Esc, or the controller's Close): it ends the
    // dialog once the controller asked to close, and asks like Cancel otherwise.
    void OnCloseRequest();
    // The user's commands.
    void OnRetry();
    void OnCancel();
    // The dialog has ended, whatever ended it: requests that still arrive are answered without
    // the user, and a worker that waits for a decision is told to cancel.
    void OnDialogEnded();

    // Hands a decision to the worker; a decision that stops what runs also says so on the screen.
    void SetUserAction(UserAction action);
    // The decision a press of Cancel means now, after asking the user where the state calls for it.
    UserAction ConfirmCancel();

    // A window in front of the dialog has appeared (a message box, a question, a dialog): its
    // picture when the run is recorded.
    void RecordWindow(std::string_view kind, const DialogRecorder::Render& render);
    bool IsRecording() const { return recorder_ != nullptr; }

    SetupContext& Context() { return context_; }
    bool IsClosing() const { return closing_; }
    bool HasEnded() const { return ended_; }
    const maindlg::StatusDisplay& Shown() const { return shown_; }

private:
    // What the controller talks to: the run, or the answer script in front of it.
    UiInterface& ControllerUi();
    // Runs `task` on the dialog's thread and returns once it has run. The worker's hand-overs all
    // pass through the run's own locks, so each is ordered without relying on the toolkit's queue.
    void RunOnDialogThread(const std::function<void()>& task);
    void ApplyState(ControllerState state);
    // Takes a state picture that waits for a status before the worker waits for the user.
    void FlushRecording();
    void ReleaseWaitingWorker();

    SetupContext context_;
    const std::string commandLine_;
    const WorkerMode workerMode_;
    MainDialogView* view_ = nullptr;
    std::atomic<bool> closing_{false};
    // The modal run is over; requests that still arrive are answered without the user.
    std::atomic<bool> ended_{false};
    std::unique_ptr<ScriptedUi> scriptedUi_;
    std::unique_ptr<DialogRecorder> recorder_;
    std::unique_ptr<ControllerThread> worker_;

    // Message-box hand-over, guarded by its lock.
    std::mutex messageBoxLock_;
    std::string messageBoxText_;
    std::uint32_t messageBoxFlags_ = 0;
    int messageBoxResult_ = MessageBoxResult::kOk;
    platform::Event messageBoxDone_{platform::ResetMode::Auto, false};

    // The task handed to the dialog's thread (one at a time: only the worker hands tasks over).
    std::mutex taskLock_;
    std::condition_variable taskDone_;
    const std::function<void()>* task_ = nullptr;
    bool taskRan_ = false;

    // Text and progress hand-over, and what is on screen.
    maindlg::StatusHandover status_;
    maindlg::StatusDisplay shown_;

    platform::Event userActionEvent_{platform::ResetMode::Auto, false};
};
