// The setup's main dialog: a status text, a progress bar and a detail text, and the buttons Retry,
// Cancel (Close after a failure) and Internet Settings. The controller drives it from the worker
// thread through UiInterface; the dialog shows on the user-interface thread and hands the user's
// decisions back through SetupContext.
#pragma once

#include <QDialog>
#include <QIcon>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "legalsconfirmation.h"
#include "platform/sync.h"
#include "qvquarnsetup.h"
#include "qvquarnsetup/maindlgcancel.h"
#include "qvquarnsetup/maindlgstatus.h"
#include "qvquarnsetup/setupcontext.h"
#include "qvquarnsetup/uiinterface.h"

class QEventLoop;
class QLabel;
class QProgressBar;
class QPushButton;
class ControllerThread;
class ScriptedUi;

class CMainDlg final : public QDialog, public UiInterface, private maindlg::CancelQuestions {
    Q_OBJECT

public:
    // Opens the internet settings for the run record, modally, with the dialog as parent.
    using InternetSettingsHook = std::function<void(SetupContext& context, QWidget* parent)>;

    // `commandLine` is read into the run record by OnInitDialog.
    CMainDlg(std::string commandLine, WorkerMode workerMode, QWidget* parent = nullptr);
    // Stops the worker if StopWorker has not (a worker still running then keeps the process from
    // ending cleanly; the application does not destroy a dialog whose worker runs).
    ~CMainDlg() override;

    // The dialog's initialisation: icon, title, bar range, button texts, the first status, the
    // command line into the run record, and the worker.
    void OnInitDialog();
    // Initialises and shows the dialog and runs it until it ends. Hiding the dialog (while another
    // window is in front) does not end the run.
    int DoModal();
    // Asks the worker to stop and waits for it (at most ControllerThread::kStopTimeoutMs).
    WorkerEnd StopWorker();

    // UiInterface, called by the worker.
    int ShowMessageBox(const std::string& text, std::uint32_t flags, int reserved = 0) override;
    void Close() override;
    void UpdateTextAndProgress(const std::string& text1, const std::string& text2,
                               int progress) override;
    void ShowState() override;
    void WaitForUserAction() override;

    // Hands a decision to the worker.
    void SetUserAction(UserAction action);
    // The decision a press of Cancel means now, after asking the user where the state calls for it.
    UserAction ConfirmCancel();

    // The user's commands.
    void OnRetryButton();
    void OnCancelButton();
    void OnInternetSettingsButton();
    // The window-close request (close box, Alt+F4, Esc, or the controller's Close).
    void OnClose();

    SetupContext& Context() { return context_; }
    ILegalsConfirmation& Legals() { return *legals_; }
    void SetInternetSettingsHook(InternetSettingsHook hook) {
        internetSettingsHook_ = std::move(hook);
    }
    bool IsClosing() const { return closing_; }
    bool HasEnded() const { return ended_; }
    bool ProgressLayout() const { return shown_.ProgressLayout(); }
    bool RetryHasShield() const { return retryShield_; }

    // Control ids of the dialog layout, kept as object names for tests and tools.
    static constexpr int kIdInternetSettings = 1004;
    static constexpr int kIdProgress = 1033;
    static constexpr int kIdRetry = 1034;
    static constexpr int kIdCancel = 1035;
    static constexpr int kIdMainText = 1036;
    static constexpr int kIdDetailText = 1037;

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void done(int result) override;

private:
    void CreateControls();
    // What the controller talks to: the dialog, or the answer script in front of it.
    UiInterface& ControllerUi();
    void OnMessageBoxRequest();
    void OnUpdateTextAndProgressRequest();
    void ApplyStatusChanges(const maindlg::StatusChanges& changes);
    // Shows a status text, a word too wide for the text area breakable anywhere; whether one was.
    bool ShowText(QLabel* label, const std::string& text);
    void FitHeightToTexts();
    void ApplyState(ControllerState state);
    void SetRetryShield(bool on);
    // Releases a worker that waits for the dialog once nobody can answer any more.
    void ReleaseWaitingWorker();

    // CancelQuestions: the dialog's message box and task dialog.
    int AskMessageBox(const std::string& text, std::uint32_t flags) override;
    int AskTaskDialog(const maindlg::TaskDialogRequest& request) override;

    SetupContext context_;
    const std::string commandLine_;
    const WorkerMode workerMode_;
    std::atomic<bool> closing_{false};
    // The modal run is over; requests that still arrive are answered without the user.
    std::atomic<bool> ended_{false};
    std::unique_ptr<UiLegalsConfirmation> legals_;
    std::unique_ptr<ScriptedUi> scriptedUi_;
    std::unique_ptr<ControllerThread> worker_;
    InternetSettingsHook internetSettingsHook_;

    QIcon icon_;
    QEventLoop* modalLoop_ = nullptr;

    // Message-box hand-over.
    std::string messageBoxText_;
    std::uint32_t messageBoxFlags_ = 0;
    platform::Event messageBoxDone_{platform::ResetMode::Auto, false};
    int messageBoxResult_ = MessageBoxResult::kOk;

    // Text and progress hand-over, and what is on screen.
    maindlg::StatusHandover status_;
    maindlg::StatusDisplay shown_;

    platform::Event userActionEvent_{platform::ResetMode::Auto, false};

    QLabel* mainText_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* detailText_ = nullptr;
    QPushButton* internetSettings_ = nullptr;
    QPushButton* retry_ = nullptr;
    QPushButton* cancel_ = nullptr;
    bool retryShield_ = false;
};
