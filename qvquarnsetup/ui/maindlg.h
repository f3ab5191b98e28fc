// The setup's main dialog: a status text, a progress bar and a detail text, and the buttons Retry,
// Cancel (Close after a failure) and Internet Settings. It is the view of a SetupRun: it shows on
// the user-interface thread what the run hands it and passes the user's commands on; the run
// decides what they mean.
#pragma once

#include <QDialog>
#include <QIcon>

#include <functional>
#include <string>

#include "qvquarnsetup/dialogtexts.h"
#include "qvquarnsetup/setupapplication.h"
#include "qvquarnsetup/setuprun.h"

class QEventLoop;
class QLabel;
class QProgressBar;
class QPushButton;

class CMainDlg final : public QDialog, public MainDialog, private MainDialogView {
    Q_OBJECT

public:
    // Opens the internet settings for the run record, modally, with the dialog as parent.
    using InternetSettingsHook = std::function<void(SetupContext& context, QWidget* parent)>;

    // `run` must outlive the dialog.
    explicit CMainDlg(SetupRun& run, QWidget* parent = nullptr);
    // Stops the worker if the application has not (a worker still running then keeps the process
    // from ending cleanly; the application does not destroy a dialog whose worker runs).
    ~CMainDlg() override;

    // The dialog's initialisation: icon, title, texts, then the run's start.
    void OnInitDialog();
    // Initialises and shows the dialog and runs it until it ends. Hiding the dialog (while another
    // window is in front) does not end the run.
    int DoModal();
    void RunModal() override { DoModal(); }

    // The user's commands.
    void OnRetryButton();
    void OnCancelButton();
    void OnInternetSettingsButton();

    SetupRun& Run() { return run_; }
    SetupContext& Context() { return run_.Context(); }
    void SetInternetSettingsHook(InternetSettingsHook hook) {
        internetSettingsHook_ = std::move(hook);
    }
    bool IsClosing() const { return run_.IsClosing(); }
    bool HasEnded() const { return run_.HasEnded(); }
    bool ProgressLayout() const { return run_.Shown().ProgressLayout(); }
    bool RetryHasShield() const { return retryShield_; }

    // Control ids of the dialog layout, kept as object names for tests and tools.
    static constexpr int kIdInternetSettings = maindlg::kIdInternetSettings;
    static constexpr int kIdProgress = maindlg::kIdProgress;
    static constexpr int kIdRetry = maindlg::kIdRetry;
    static constexpr int kIdCancel = maindlg::kIdCancel;
    static constexpr int kIdMainText = maindlg::kIdMainText;
    static constexpr int kIdDetailText = maindlg::kIdDetailText;

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void done(int result) override;

private:
    void CreateControls();
    // Shows a status text, a word too wide for the text area breakable anywhere; whether one was.
    bool ShowText(QLabel* label, const std::string& text);
    void FitHeightToTexts();
    void SetRetryShield(bool on);

    // MainDialogView
    bool OnDialogThread() const override;
    void PostStatusRequest() override;
    void PostMessageBoxRequest() override;
    void PostCloseRequest() override;
    void PostTaskRequest() override;
    void ShowStatus(const maindlg::StatusChanges& changes) override;
    void ShowLook(const maindlg::StateLook& look) override;
    int AskMessageBoxInFront(const std::string& text, std::uint32_t flags) override;
    LegalsAnswer AskLegals(const SetupContext& context) override;
    void EndDialog() override;
    bool RecordDialog(const std::string& path) override;
    bool RecordMessageBox(const std::string& text, std::uint32_t flags,
                          const std::string& path) override;
    int AskMessageBox(const std::string& text, std::uint32_t flags) override;
    int AskTaskDialog(const maindlg::TaskDialogRequest& request) override;

    SetupRun& run_;
    InternetSettingsHook internetSettingsHook_;

    QIcon icon_;
    QEventLoop* modalLoop_ = nullptr;

    QLabel* mainText_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* detailText_ = nullptr;
    QPushButton* internetSettings_ = nullptr;
    QPushButton* retry_ = nullptr;
    QPushButton* cancel_ = nullptr;
    bool retryShield_ = false;
};
