#include "maindlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "dialogunits.h"
#include "icons.h"
#include "qvaux/qvlogger.h"
#include "qvquarnsetup/commandline.h"
#include "qvquarnsetup/controllerthread.h"
#include "qvquarnsetup/maindlgstates.h"
#include "qvquarnsetup/messageboxrules.h"
#include "qvquarnsetup/scriptedui.h"
#include "runtime/messagecatalog.h"
#include "taskdialogbox.h"
#include "textbreaks.h"

namespace {

// Catalog texts of the dialog.
constexpr std::uint16_t kTextInternetSettings = 16881;  // "&Internet Settings..."
constexpr std::uint16_t kTextRetry = 11112;             // "Retry"
constexpr std::uint16_t kTextCheckingSetupFile = 16876; // "Checking setup file..."
constexpr std::uint16_t kTextStopping = 9681;           // "Stopping operation..."

// Dialog units of the layout: the dialog is 355 units wide, the text area 72 units high.
constexpr int kDialogWidth = 355;
constexpr int kMargin = 12;
constexpr int kTextAreaHeight = 72;
constexpr int kBarHeight = 12;
constexpr int kButtonHeight = 18;
constexpr int kInternetSettingsWidth = 96;
constexpr int kRetryWidth = 90;
constexpr int kCancelWidth = 66;

QString FromText(const std::string& text) {
    return QString::fromStdString(text);
}

// A button text with a mnemonic: the catalog gives some without one.
QString WithMnemonic(const std::string& text) {
    const QString qtext = FromText(text);
    return qtext.contains('&') ? qtext : QStringLiteral("&") + qtext;
}

// Names for assistive technology where the catalog has no text.
QString AccessibleText(const char* german, const char* english) {
    return QString::fromUtf8(GetMessageCatalog().GetLanguage() == 'E' ? english : german);
}

} // namespace

CMainDlg::CMainDlg(std::string commandLine, WorkerMode workerMode, QWidget* parent)
    : QDialog(parent), commandLine_(std::move(commandLine)), workerMode_(workerMode),
      legals_(std::make_unique<UiLegalsConfirmation>(this, ended_)), icon_(ApplicationIcon()) {
    setObjectName("mainDialog");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    CreateControls();
}

CMainDlg::~CMainDlg() {
    StopWorker();
}

void CMainDlg::CreateControls() {
    const DialogUnits units(fontMetrics());
    setFixedWidth(units.X(kDialogWidth));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(units.X(kMargin), units.Y(kMargin), units.X(kMargin),
                               units.Y(kMargin));
    layout->setSpacing(units.Y(6));

    // The text area: the main text above the bar and the detail text, or alone and left-aligned
    // when there is no bar.
    auto* textArea = new QWidget(this);
    textArea->setMinimumHeight(units.Y(kTextAreaHeight));
    auto* textLayout = new QVBoxLayout(textArea);
    textLayout->setContentsMargins(0, 0, 0, 0);
    textLayout->setSpacing(units.Y(6));

    mainText_ = new QLabel(textArea);
    mainText_->setObjectName(QStringLiteral("control%1").arg(kIdMainText));
    mainText_->setTextFormat(Qt::PlainText);
    mainText_->setWordWrap(true);
    mainText_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    mainText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    mainText_->setText("Static");
    textLayout->addWidget(mainText_);

    progress_ = new QProgressBar(textArea);
    progress_->setObjectName(QStringLiteral("control%1").arg(kIdProgress));
    progress_->setTextVisible(false);
    progress_->setFixedHeight(units.Y(kBarHeight));
    progress_->setRange(0, ProgressMaximum);
    textLayout->addWidget(progress_);

    detailText_ = new QLabel(textArea);
    detailText_->setObjectName(QStringLiteral("control%1").arg(kIdDetailText));
    detailText_->setTextFormat(Qt::PlainText);
    detailText_->setWordWrap(true);
    detailText_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    detailText_->setText("Static");
    textLayout->addWidget(detailText_);
    textLayout->addStretch(1);
    layout->addWidget(textArea, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(units.X(6));
    internetSettings_ = new QPushButton(this);
    internetSettings_->setObjectName(QStringLiteral("control%1").arg(kIdInternetSettings));
    internetSettings_->setMinimumSize(units.X(kInternetSettingsWidth), units.Y(kButtonHeight));
    retry_ = new QPushButton(this);
    retry_->setObjectName(QStringLiteral("control%1").arg(kIdRetry));
    retry_->setMinimumSize(units.X(kRetryWidth), units.Y(kButtonHeight));
    cancel_ = new QPushButton(this);
    cancel_->setObjectName(QStringLiteral("control%1").arg(kIdCancel));
    cancel_->setMinimumSize(units.X(kCancelWidth), units.Y(kButtonHeight));
    buttons->addWidget(internetSettings_);
    buttons->addStretch(1);
    buttons->addWidget(retry_);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);

    // As the layout starts: only Cancel can be used.
    internetSettings_->setText("&Interneteinstellungen...");
    internetSettings_->hide();
    internetSettings_->setEnabled(false);
    retry_->setText("&Erneut versuchen");
    retry_->hide();
    retry_->setEnabled(false);
    cancel_->setText("&Abbrechen");

    // Keyboard order follows the reading order; Tab never stops on a text.
    setTabOrder(internetSettings_, retry_);
    setTabOrder(retry_, cancel_);

    connect(retry_, &QPushButton::clicked, this, [this] { OnRetryButton(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { OnCancelButton(); });
    connect(internetSettings_, &QPushButton::clicked, this, [this] { OnInternetSettingsButton(); });
}

void CMainDlg::OnInitDialog() {
    setWindowIcon(icon_);
    setWindowTitle(FromText(TheApp().GetAppName()));
    setAccessibleName(windowTitle());
    progress_->setRange(0, ProgressMaximum);
    progress_->setAccessibleName(AccessibleText("Fortschritt", "Progress"));
    mainText_->setAccessibleName(AccessibleText("Status", "Status"));
    detailText_->setAccessibleName(AccessibleText("Einzelheiten", "Details"));

    internetSettings_->setText(WithMnemonic(LoadCatalogText(kTextInternetSettings)));
    retry_->setText(WithMnemonic(LoadCatalogText(kTextRetry)));
    cancel_->setText(WithMnemonic(LoadCatalogText(maindlg::kTextCancel)));
    cancel_->setFocus();

    UpdateTextAndProgress(LoadCatalogText(kTextCheckingSetupFile), "", ProgressMarquee);

    ParseCommandLine(context_, commandLine_);
    if (workerMode_ == WorkerMode::eRunController) {
        worker_ = std::make_unique<ControllerThread>(context_, ControllerUi(), *legals_);
        if (!worker_->Start()) {
            QVLOG(QVLOG_ERROR, "maindlg", "The worker thread could not be started.");
            worker_.reset();
        }
    }
}

UiInterface& CMainDlg::ControllerUi() {
    // An unattended run answers from its script; the dialog still shows everything.
    if (const std::optional<std::string> script = ScriptedUi::ScriptFromEnvironment()) {
        auto scripted = std::make_unique<ScriptedUi>(*this, context_, *script);
        std::string badWord;
        if (scripted->IsValid(&badWord)) {
            scriptedUi_ = std::move(scripted);
            return *scriptedUi_;
        }
        QVLOG(QVLOG_WARNING, "maindlg",
              "The answer script is not used, it holds an unknown word: " + badWord);
    }
    return *this;
}

int CMainDlg::DoModal() {
    OnInitDialog();
    show();
    raise();
    activateWindow();
    if (!ended_) {
        QEventLoop loop;
        modalLoop_ = &loop;
        loop.exec(QEventLoop::DialogExec);
        modalLoop_ = nullptr;
    }
    return result();
}

WorkerEnd CMainDlg::StopWorker() {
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

void CMainDlg::ReleaseWaitingWorker() {
    // A dialog that ends without the controller asking for it leaves a worker waiting for a
    // decision nobody can make any more: it is told to cancel.
    if (!closing_) {
        context_.userAction = UserAction::eCancel;
        context_.cancelRequested = 1;
    }
    userActionEvent_.Set();
}

// ---- UiInterface ----

int CMainDlg::ShowMessageBox(const std::string& text, std::uint32_t flags, int) {
    // The icon bits proper (0x70); a box without any gets the information icon.
    constexpr std::uint32_t kIconBits = 0x70;
    if ((flags & kIconBits) == 0) {
        flags |= MessageBoxFlags::kIconInformation;
    }
    if (ended_) {
        messagebox::LogMessageBox(text, flags);
        return messagebox::AnswerWithoutUser(flags);
    }
    messageBoxText_ = text;
    messageBoxFlags_ = flags;
    if (OnUiThread()) {
        OnMessageBoxRequest();
        return messageBoxResult_;
    }
    messageBoxDone_.Reset();
    QCoreApplication::postEvent(this, new QEvent(kMessageBoxEvent));
    (void)messageBoxDone_.Wait(platform::kInfinite);
    return messageBoxResult_;
}

void CMainDlg::Close() {
    closing_ = true;
    QMetaObject::invokeMethod(
        this, [this] { OnClose(); }, Qt::QueuedConnection);
}

void CMainDlg::UpdateTextAndProgress(const std::string& text1, const std::string& text2,
                                     int progress) {
    status_.Store(text1, text2, progress);
    QCoreApplication::postEvent(this, new QEvent(kUpdateTextAndProgressEvent));
}

void CMainDlg::ShowState() {
    const ControllerState state = context_.state;
    if (OnUiThread()) {
        ApplyState(state);
        return;
    }
    if (ended_) {
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, state] { ApplyState(state); }, Qt::BlockingQueuedConnection);
}

void CMainDlg::WaitForUserAction() {
    userActionEvent_.Reset();
    do {
        if (ended_) {
            return;
        }
        (void)userActionEvent_.Wait(platform::kInfinite);
    } while (context_.userAction == UserAction::eCancelQuestionOpen && !ended_);
}

// ---- the two requests ----

bool CMainDlg::event(QEvent* event) {
    if (event->type() == kMessageBoxEvent) {
        OnMessageBoxRequest();
        return true;
    }
    if (event->type() == kUpdateTextAndProgressEvent) {
        OnUpdateTextAndProgressRequest();
        return true;
    }
    return QDialog::event(event);
}

void CMainDlg::OnMessageBoxRequest() {
    if (ended_) {
        messageBoxResult_ = messagebox::AnswerWithoutUser(messageBoxFlags_);
    } else {
        // The dialog may be hidden while another window was in front.
        show();
        raise();
        activateWindow();
        messageBoxResult_ = TheApp().DoMessageBox(messageBoxText_, messageBoxFlags_, this);
    }
    messageBoxDone_.Set();
}

void CMainDlg::OnUpdateTextAndProgressRequest() {
    ApplyStatusChanges(shown_.Show(status_.Pending()));
}

void CMainDlg::ApplyStatusChanges(const maindlg::StatusChanges& changes) {
    if (changes.mainText) {
        // Break marks must not reach the clipboard: a text that needs them cannot be selected.
        const bool broken = ShowText(mainText_, *changes.mainText);
        mainText_->setTextInteractionFlags(broken ? Qt::NoTextInteraction
                                                  : Qt::TextSelectableByMouse);
        detailText_->update();
    }
    if (changes.detailText) {
        ShowText(detailText_, *changes.detailText);
    }
    switch (changes.bar) {
    case maindlg::BarChange::None:
        break;
    case maindlg::BarChange::StartMarquee:
        progress_->setRange(0, 0); // an empty range runs the busy animation
        progress_->show();
        break;
    case maindlg::BarChange::Hide:
        progress_->hide();
        break;
    case maindlg::BarChange::SetPosition:
        if (changes.leaveMarquee) {
            progress_->setRange(0, ProgressMaximum);
            progress_->show();
        }
        progress_->setValue(std::clamp(changes.position, 0, ProgressMaximum));
        break;
    }
    switch (changes.layout) {
    case maindlg::LayoutChange::None:
        break;
    case maindlg::LayoutChange::TextOnly:
        detailText_->hide();
        mainText_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        break;
    case maindlg::LayoutChange::Progress:
        mainText_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        detailText_->show();
        break;
    }
    FitHeightToTexts();
}

bool CMainDlg::ShowText(QLabel* label, const std::string& text) {
    const QString full = FromText(text);
    const QMargins margins = layout()->contentsMargins();
    const QString shown =
        BreakableAnywhere(full, label->fontMetrics(), width() - margins.left() - margins.right());
    label->setText(shown);
    return shown != full;
}

void CMainDlg::FitHeightToTexts() {
    // The width is fixed; a long explanation makes the dialog taller instead of running under the
    // buttons, and a short one gives the room back.
    // The cached sizes of the text area are stale until its posted layout request runs.
    QWidget* textArea = mainText_->parentWidget();
    textArea->layout()->invalidate();
    textArea->updateGeometry();
    const int needed = layout()->totalHeightForWidth(width());
    if (needed > 0 && needed != height()) {
        setFixedHeight(needed);
    }
}

// ---- states ----

namespace {

void ApplyButton(QPushButton* button, maindlg::ButtonChange change) {
    switch (change) {
    case maindlg::ButtonChange::Unchanged:
        return;
    case maindlg::ButtonChange::HiddenDisabled:
        button->hide();
        button->setEnabled(false);
        return;
    case maindlg::ButtonChange::ShownEnabled:
    case maindlg::ButtonChange::ShownEnabledWithShield:
        button->show();
        button->setEnabled(true);
        return;
    }
}

} // namespace

void CMainDlg::ApplyState(ControllerState state) {
    if (ended_) {
        return;
    }
    const maindlg::StateLook look = maindlg::LookOfState(state);
    ApplyButton(internetSettings_, look.internetSettings);
    ApplyButton(retry_, look.retry);
    if (look.retry == maindlg::ButtonChange::ShownEnabled ||
        look.retry == maindlg::ButtonChange::ShownEnabledWithShield) {
        SetRetryShield(look.retry == maindlg::ButtonChange::ShownEnabledWithShield);
    }
    switch (look.cancelLabel) {
    case maindlg::CancelLabel::Unchanged:
        break;
    case maindlg::CancelLabel::Cancel:
        cancel_->setText(WithMnemonic(LoadCatalogText(maindlg::kTextCancel)));
        break;
    case maindlg::CancelLabel::Close:
        cancel_->setText(WithMnemonic(LoadCatalogText(maindlg::kTextClose)));
        break;
    }
    if (look.cancelEnabled != maindlg::EnableChange::Unchanged) {
        cancel_->setEnabled(look.cancelEnabled == maindlg::EnableChange::Enabled);
    }
    switch (look.window) {
    case maindlg::WindowChange::Unchanged:
        break;
    case maindlg::WindowChange::Hidden:
        hide();
        break;
    case maindlg::WindowChange::Shown:
        show();
        raise();
        activateWindow();
        break;
    }
}

void CMainDlg::SetRetryShield(bool on) {
    retryShield_ = on;
    retry_->setIcon(on ? ElevationShieldIcon() : QIcon());
    retry_->setAccessibleDescription(
        on ? AccessibleText("Erfordert Administratorrechte", "Requires administrator rights")
           : QString());
}

// ---- the user's commands ----

void CMainDlg::SetUserAction(UserAction action) {
    context_.userAction = action;
    if (action == UserAction::eCancel || action == UserAction::eUsePresentSetup) {
        context_.cancelRequested = 1;
        UpdateTextAndProgress(LoadCatalogText(kTextStopping), "", ProgressMarquee);
    }
    userActionEvent_.Set();
}

UserAction CMainDlg::ConfirmCancel() {
    return maindlg::ConfirmCancel(context_, *this);
}

void CMainDlg::OnRetryButton() {
    SetUserAction(UserAction::eRetry);
}

void CMainDlg::OnCancelButton() {
    // The worker holds still while the user is asked.
    SetUserAction(UserAction::eCancelQuestionOpen);
    SetUserAction(ConfirmCancel());
}

void CMainDlg::OnInternetSettingsButton() {
    if (internetSettingsHook_) {
        internetSettingsHook_(context_, this);
    } else {
        (void)RunInternetSettingsDialog(context_, this);
    }
}

void CMainDlg::OnClose() {
    if (ended_) {
        return;
    }
    if (closing_) {
        done(QDialog::Rejected);
        return;
    }
    OnCancelButton();
}

int CMainDlg::AskMessageBox(const std::string& text, std::uint32_t flags) {
    return TheApp().DoMessageBox(text, flags, this);
}

int CMainDlg::AskTaskDialog(const maindlg::TaskDialogRequest& request) {
    TaskDialogBox box;
    box.SetParent(this);
    box.SetMainIcon(icon_);
    box.SetMainInstruction(request.mainInstruction);
    box.SetContent(request.content);
    box.SetCommonCancel(request.commonCancel);
    for (const maindlg::TaskDialogButton& button : request.buttons) {
        box.AddButton(button.id, button.text, button.elevation);
    }
    return box.Show();
}

// ---- window events ----

void CMainDlg::closeEvent(QCloseEvent* event) {
    // Ending is done() alone; the close box asks like Cancel unless the controller asked to close.
    event->ignore();
    OnClose();
}

void CMainDlg::reject() {
    // Esc: the same question as the Cancel button, never an end without asking.
    OnClose();
}

void CMainDlg::done(int result) {
    ended_ = true;
    ReleaseWaitingWorker();
    QDialog::done(result);
    if (modalLoop_ != nullptr) {
        modalLoop_->quit();
    }
}
