/*
 * Coordinates one setup run between the dialog's thread and a worker ControllerThread. Start
 * parses the command line, optionally starts a DialogRecorder, and then starts the worker with
 * this object or a ScriptedUi as its UI. Worker-side calls such as message boxes, state changes
 * and the agreement are handed to the dialog thread through posted requests, and the worker blocks
 * on messageBoxDone_ or taskDone_ until they are handled. User commands set context_.userAction
 * and signal userActionEvent_. Once ended_ is set by the dialog ending or by StopWorker, calls are
 * answered without a user and waiting workers are released.
 */
#include "qvquarnsetup/setuprun.h"

#include <optional>
#include <utility>

#include "maincontroller_messages.h"
#include "qvaux/qvlogger.h"
#include "qvquarnsetup/commandline.h"
#include "qvquarnsetup/controllerthread.h"
#include "qvquarnsetup/messageboxrules.h"
#include "runtime/messagecatalog.h"

SetupRun::SetupRun(std::string commandLine, WorkerMode workerMode)
    : commandLine_(std::move(commandLine)), workerMode_(workerMode) {}

// Stopping here keeps the worker from waiting on a dialog that no longer exists.
SetupRun::~SetupRun() {
    StopWorker();
}

// view_ may still be null at this point; UpdateTextAndProgress only posts the status when a view
// exists.
void SetupRun::Start() {
    UpdateTextAndProgress(LoadCatalogText(SetupTexts::kCheckingSetupFile), "", ProgressMarquee);
    ParseCommandLine(context_, commandLine_);
    if (const std::optional<std::string> folder = DialogRecorder::FolderFromEnvironment()) {
        recorder_ = std::make_unique<DialogRecorder>(
            *folder, [this](const std::string& path) { return view_->RecordDialog(path); });
        // The window as it opens, with its first status.
        recorder_->OnState(context_.state);
    }
    // If the thread fails to start, the run goes on without a controller.
    if (workerMode_ == WorkerMode::eRunController) {
        worker_ = std::make_unique<ControllerThread>(context_, ControllerUi(), *this);
        if (!worker_->Start()) {
            QVLOG(QVLOG_ERROR, "setuprun", "The worker thread could not be started.");
            worker_.reset();
        }
    }
}

// An invalid script is only logged, and the run falls back to this object's interactive UI.
UiInterface& SetupRun::ControllerUi() {
    // An unattended run answers from its script; the dialog still shows everything.
    if (const std::optional<std::string> script = ScriptedUi::ScriptFromEnvironment()) {
        auto scripted = std::make_unique<ScriptedUi>(*this, *script);
        std::string badWord;
        if (scripted->IsValid(&badWord)) {
            // scriptedUi_ owns the scripted UI, so the returned reference stays valid while the
            // worker uses it.
            scriptedUi_ = std::move(scripted);
            return *scriptedUi_;
        }
        QVLOG(QVLOG_WARNING, "setuprun",
              "The answer script is not used, it holds an unknown word: " + badWord);
    }
    return *this;
}

WorkerEnd SetupRun::StopWorker() {
    // ended_ is set first so that any UI call the worker makes while stopping is answered without
    // a user.
    ended_ = true;
    ReleaseWaitingWorker();
    if (!worker_) {
        return WorkerEnd::eStopped;
    }
    if (worker_->Stop(ControllerThread::kStopTimeoutMs) ==
        ControllerThread::StopResult::eTimedOut) {
        // The thread cannot be killed; it keeps what it uses, so it is let go, not destroyed.
        (void)worker_.release();
        return WorkerEnd::eStillRunning;
    }
    worker_.reset();
    return WorkerEnd::eStopped;
}

void SetupRun::ReleaseWaitingWorker() {
    // A dialog that ends without the controller asking for it leaves a worker waiting for a
    // decision nobody can make any more: it is told to cancel.
    if (!closing_) {
        // A close requested by the controller keeps the action it already has.
        context_.userAction = UserAction::eCancel;
        context_.cancelRequested = 1;
    }
    userActionEvent_.Set();
}

// ---- UiInterface ----

int SetupRun::ShowMessageBox(const std::string& text, std::uint32_t flags, int) {
    flags = messagebox::WithDefaultIcon(flags);
    // After the end, the box is only logged and answered by rule.
    if (ended_) {
        messagebox::LogMessageBox(text, flags);
        return messagebox::AnswerWithoutUser(flags);
    }
    {
        std::lock_guard lock(messageBoxLock_);
        messageBoxText_ = text;
        messageBoxFlags_ = flags;
    }
    if (view_->OnDialogThread()) {
        OnMessageBoxRequest();
    } else {
        // Reset before posting so an earlier Set cannot release this wait before
        // OnMessageBoxRequest has stored the answer.
        messageBoxDone_.Reset();
        view_->PostMessageBoxRequest();
        (void)messageBoxDone_.Wait(platform::kInfinite);
    }
    std::lock_guard lock(messageBoxLock_);
    return messageBoxResult_;
}

void SetupRun::Close() {
    // Marks the close as requested by the controller, so OnCloseRequest ends the dialog instead of
    // asking about cancelling.
    closing_ = true;
    view_->PostCloseRequest();
}

void SetupRun::UpdateTextAndProgress(const std::string& text1, const std::string& text2,
                                     int progress) {
    // The status is stored even without a view and is shown on the next status request.
    status_.Store(text1, text2, progress);
    if (view_ != nullptr) {
        view_->PostStatusRequest();
    }
}

void SetupRun::ShowState() {
    if (ended_) {
        return;
    }
    // The state is copied now, because context_.state may change before the dialog thread runs the
    // task.
    const ControllerState state = context_.state;
    RunOnDialogThread([this, state] { ApplyState(state); });
}

void SetupRun::WaitForUserAction() {
    FlushRecording();
    // Only signals that arrive after this point count.
    userActionEvent_.Reset();
    do {
        if (ended_) {
            return;
        }
        (void)userActionEvent_.Wait(platform::kInfinite);
    } while (context_.userAction == UserAction::eCancelQuestionOpen && !ended_);
}

// ---- the answer script ----

void SetupRun::OnScriptedMessageBox(const std::string& text, std::uint32_t flags) {
    if (!recorder_ || ended_) {
        return;
    }
    // The box as the user would have seen it in front of the dialog.
    const std::uint32_t shownFlags = messagebox::WithDefaultIcon(flags);
    // Capturing by reference is sound because RunOnDialogThread returns only after the task has
    // run.
    RunOnDialogThread([&] {
        RecordWindow("messagebox", [&](const std::string& path) {
            return view_->RecordMessageBox(text, shownFlags, path);
        });
    });
}

void SetupRun::OnScriptedDecision(UserAction action) {
    FlushRecording();
    SetUserAction(action);
}

// ---- the agreement ----

LegalsAnswer SetupRun::ConfirmLegals(const SetupContext& context) {
    // Declined is the answer when the dialog has already ended.
    LegalsAnswer answer = LegalsAnswer::eDeclined;
    if (!ended_) {
        // The dialog may have ended while the task waited for its thread.
        RunOnDialogThread([&] {
            if (!ended_) {
                answer = view_->AskLegals(context);
            }
        });
    }
    return answer;
}

// ---- on the dialog's thread ----

void SetupRun::OnStatusRequest() {
    view_->ShowStatus(shown_.Show(status_.Pending()));
    if (recorder_) {
        recorder_->OnStatus();
    }
}

void SetupRun::OnMessageBoxRequest() {
    std::string text;
    std::uint32_t flags = 0;
    {
        std::lock_guard lock(messageBoxLock_);
        text = messageBoxText_;
        flags = messageBoxFlags_;
    }
    const int answer =
        ended_ ? messagebox::AnswerWithoutUser(flags) : view_->AskMessageBoxInFront(text, flags);
    {
        std::lock_guard lock(messageBoxLock_);
        messageBoxResult_ = answer;
    }
    messageBoxDone_.Set();
}

void SetupRun::RunOnDialogThread(const std::function<void()>& task) {
    if (view_->OnDialogThread()) {
        task();
        return;
    }
    std::unique_lock lock(taskLock_);
    // The task is passed by address; the wait on taskRan_ keeps it alive until OnTaskRequest has
    // run it.
    task_ = &task;
    taskRan_ = false;
    lock.unlock();
    view_->PostTaskRequest();
    lock.lock();
    taskDone_.wait(lock, [this] { return taskRan_; });
}

void SetupRun::OnTaskRequest() {
    const std::function<void()>* task = nullptr;
    {
        std::lock_guard lock(taskLock_);
        // Clearing the slot makes a repeated or stale request do nothing.
        task = std::exchange(task_, nullptr);
    }
    if (task == nullptr) {
        return;
    }
    (*task)();
    {
        std::lock_guard lock(taskLock_);
        taskRan_ = true;
    }
    taskDone_.notify_all();
}

void SetupRun::ApplyState(ControllerState state) {
    if (ended_) {
        return;
    }
    view_->ShowLook(maindlg::LookOfState(state));
    if (recorder_) {
        recorder_->OnState(state);
    }
}

void SetupRun::FlushRecording() {
    if (!recorder_ || ended_) {
        return;
    }
    RunOnDialogThread([this] {
        if (!ended_) {
            recorder_->Flush();
        }
    });
}

void SetupRun::RecordWindow(std::string_view kind, const DialogRecorder::Render& render) {
    if (recorder_) {
        recorder_->OnWindow(kind, render);
    }
}

void SetupRun::OnCloseRequest() {
    if (ended_) {
        return;
    }
    if (closing_) {
        // A close the controller asked for ends the dialog; any other close is treated as a cancel
        // that asks the user first.
        view_->EndDialog();
        return;
    }
    OnCancel();
}

void SetupRun::OnDialogEnded() {
    // Flushes before ended_ is set, because FlushRecording does nothing once the run has ended.
    if (recorder_ && !ended_) {
        recorder_->Flush();
    }
    ended_ = true;
    ReleaseWaitingWorker();
}

// ---- the user's commands ----

void SetupRun::SetUserAction(UserAction action) {
    context_.userAction = action;
    // Actions that stop the running step also raise cancelRequested and show the stopping text
    // before the worker is woken.
    if (maindlg::StopsWhatRuns(action)) {
        context_.cancelRequested = 1;
        UpdateTextAndProgress(maindlg::StoppingText(), "", ProgressMarquee);
    }
    userActionEvent_.Set();
}

UserAction SetupRun::ConfirmCancel() {
    return maindlg::ConfirmCancel(context_, *view_);
}

void SetupRun::OnRetry() {
    SetUserAction(UserAction::eRetry);
}

void SetupRun::OnCancel() {
    // The worker holds still while the user is asked.
    SetUserAction(UserAction::eCancelQuestionOpen);
    // The worker was woken by eCancelQuestionOpen and waits again; the answer set here ends that
    // wait.
    SetUserAction(ConfirmCancel());
}
