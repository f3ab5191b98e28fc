/*
 * Implements the setup's single main window as a Qt dialog that displays and forwards. SetupRun
 * drives it through Show and Ask methods and through posted events, and every user command, close
 * and end goes back to the run. Requests from other threads arrive as custom events posted to the
 * dialog, so the run's handlers execute on the user-interface thread. DoModal sets the texts,
 * starts the run and spins its own event loop until done() quits it. Sizes come from dialog units
 * of the dialog font; the width is fixed and the height follows the texts.
 */
#include "maindlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "confirmlegalsdlg.h"
#include "dialogrecording.h"
#include "dialogunits.h"
#include "icons.h"
#include "internetsettingsdlg.h"
#include "qtmessagebox.h"
#include "qvquarnsetup.h"
#include "taskdialogbox.h"
#include "textbreaks.h"

namespace {

using dialogtexts::Window;

// The run's tasks for the user-interface thread (the state's look, the agreement, a picture).
const QEvent::Type kRunTaskEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Dialog units of the layout: the dialog is 355 units wide, the text area 72 units high.
constexpr int kDialogWidth = 355;
// With a font averaging 7 pixels per character, one horizontal unit is 7/4 = 1.75 pixels, so this
// margin is 21 pixels and the 355-unit width is 621 pixels.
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
    // For example "Retry" becomes "&Retry" and so takes Alt+R, while a text that already contains
    // '&' is kept as it is.
    return qtext.contains('&') ? qtext : QStringLiteral("&") + qtext;
}

QString ControlName(int id) {
    return QStringLiteral("control%1").arg(id);
}

} // namespace

CMainDlg::CMainDlg(SetupRun& run, QWidget* parent)
    : QDialog(parent), run_(run), icon_(ApplicationIcon()) {
    setObjectName("mainDialog");
    // Only the title, system menu, minimize and close box are requested; without a maximize hint
    // there is no maximize box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    CreateControls();
    // AttachView comes after CreateControls, so every control the run's calls reach already
    // exists.
    run_.AttachView(*this);
}

CMainDlg::~CMainDlg() {
    // The run's worker is stopped before the dialog's child widgets are torn down.
    run_.StopWorker();
}

void CMainDlg::CreateControls() {
    // The units are measured from this dialog's own font, so the whole layout scales with it.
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
    mainText_->setObjectName(ControlName(kIdMainText));
    mainText_->setTextFormat(Qt::PlainText);
    mainText_->setWordWrap(true);
    mainText_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    mainText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    textLayout->addWidget(mainText_);

    progress_ = new QProgressBar(textArea);
    progress_->setObjectName(ControlName(kIdProgress));
    progress_->setTextVisible(false);
    progress_->setFixedHeight(units.Y(kBarHeight));
    // The real range is set here; ShowStatus switches to 0..0 for the busy animation and back
    // again.
    progress_->setRange(0, UiInterface::ProgressMaximum);
    textLayout->addWidget(progress_);

    detailText_ = new QLabel(textArea);
    detailText_->setObjectName(ControlName(kIdDetailText));
    detailText_->setTextFormat(Qt::PlainText);
    detailText_->setWordWrap(true);
    detailText_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    textLayout->addWidget(detailText_);
    textLayout->addStretch(1);
    layout->addWidget(textArea, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(units.X(6));
    internetSettings_ = new QPushButton(this);
    internetSettings_->setObjectName(ControlName(kIdInternetSettings));
    internetSettings_->setMinimumSize(units.X(kInternetSettingsWidth), units.Y(kButtonHeight));
    retry_ = new QPushButton(this);
    retry_->setObjectName(ControlName(kIdRetry));
    retry_->setMinimumSize(units.X(kRetryWidth), units.Y(kButtonHeight));
    cancel_ = new QPushButton(this);
    cancel_->setObjectName(ControlName(kIdCancel));
    cancel_->setMinimumSize(units.X(kCancelWidth), units.Y(kButtonHeight));
    buttons->addWidget(internetSettings_);
    buttons->addStretch(1);
    buttons->addWidget(retry_);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);

    // As the layout starts: only Cancel can be used.
    internetSettings_->hide();
    internetSettings_->setEnabled(false);
    retry_->hide();
    retry_->setEnabled(false);

    // Keyboard order follows the reading order; Tab never stops on a text.
    setTabOrder(internetSettings_, retry_);
    setTabOrder(retry_, cancel_);

    connect(retry_, &QPushButton::clicked, this, [this] { OnRetryButton(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { OnCancelButton(); });
    connect(internetSettings_, &QPushButton::clicked, this, [this] { OnInternetSettingsButton(); });
}

void CMainDlg::OnInitDialog() {
    setWindowIcon(icon_);
    setWindowTitle(FromText(dialogtexts::Title(Window::eMain)));
    setAccessibleName(windowTitle());
    progress_->setRange(0, UiInterface::ProgressMaximum);
    const std::pair<QWidget*, int> unnamed[] = {
        {progress_, kIdProgress}, {mainText_, kIdMainText}, {detailText_, kIdDetailText}};
    // The bar and the two labels have no visible caption, so their screen-reader names come from
    // the catalog.
    for (const auto& [control, id] : unnamed) {
        control->setAccessibleName(FromText(dialogtexts::AccessibleName(Window::eMain, id)));
    }
    const std::pair<QPushButton*, int> buttons[] = {
        {internetSettings_, kIdInternetSettings}, {retry_, kIdRetry}, {cancel_, kIdCancel}};
    for (const auto& [button, id] : buttons) {
        button->setText(WithMnemonic(dialogtexts::Text(Window::eMain, id)));
    }
    // The focus starts on Cancel, the only button that can be used at first.
    cancel_->setFocus();

    // The run starts only after the texts and names are set, so its first status lands on a
    // finished dialog.
    run_.Start();
    if (run_.IsRecording()) {
        new WindowRecording(run_, *this); // a child: it goes with the dialog
    }
}

int CMainDlg::DoModal() {
    OnInitDialog();
    show();
    raise();
    activateWindow();
    // The run may already have ended during Start; done() then found no loop to quit, so entering
    // one now would never return.
    if (!run_.HasEnded()) {
        QEventLoop loop;
        modalLoop_ = &loop;
        loop.exec(QEventLoop::DialogExec);
        // The pointer is cleared so that a later done() does not quit a loop that no longer
        // exists.
        modalLoop_ = nullptr;
    }
    // The result is what done() set, for example Rejected from EndDialog.
    return result();
}

// ---- the run's requests ----

bool CMainDlg::OnDialogThread() const {
    return OnUiThread();
}

void CMainDlg::PostStatusRequest() {
    // The event is posted rather than sent, so any thread may call this; Qt delivers it on the
    // dialog's thread, where event() passes it to the run. The event carries no data.
    QCoreApplication::postEvent(this, new QEvent(kUpdateTextAndProgressEvent));
}

void CMainDlg::PostMessageBoxRequest() {
    QCoreApplication::postEvent(this, new QEvent(kMessageBoxEvent));
}

void CMainDlg::PostCloseRequest() {
    // A window-close request like the close box's; closeEvent hands it to the run.
    QCoreApplication::postEvent(this, new QCloseEvent);
}

void CMainDlg::PostTaskRequest() {
    QCoreApplication::postEvent(this, new QEvent(kRunTaskEvent));
}

bool CMainDlg::event(QEvent* event) {
    // The custom types are consumed here and never reach QDialog::event.
    if (event->type() == kMessageBoxEvent) {
        run_.OnMessageBoxRequest();
        return true;
    }
    if (event->type() == kUpdateTextAndProgressEvent) {
        run_.OnStatusRequest();
        return true;
    }
    if (event->type() == kRunTaskEvent) {
        run_.OnTaskRequest();
        return true;
    }
    return QDialog::event(event);
}

int CMainDlg::AskMessageBoxInFront(const std::string& text, std::uint32_t flags) {
    // The dialog may be hidden while another window was in front.
    show();
    raise();
    activateWindow();
    return TheApp().DoMessageBox(text, flags, this);
}

LegalsAnswer CMainDlg::AskLegals(const SetupContext& context) {
    return RunConfirmLegalsDialog(context, this);
}

void CMainDlg::EndDialog() {
    // Ending goes through done(), so the run is told and the private loop quits.
    done(QDialog::Rejected);
}

bool CMainDlg::RecordDialog(const std::string& path) {
    return SaveWindowPicture(*this, path);
}

bool CMainDlg::RecordMessageBox(const std::string& text, std::uint32_t flags,
                                const std::string& path) {
    return SaveQtMessageBoxPicture(this, text, TheApp().GetAppName(), flags, path);
}

// ---- status ----

void CMainDlg::ShowStatus(const maindlg::StatusChanges& changes) {
    if (changes.mainText) {
        // Break marks must not reach the clipboard: a text that needs them cannot be selected.
        const bool broken = ShowText(mainText_, *changes.mainText);
        mainText_->setTextInteractionFlags(broken ? Qt::NoTextInteraction
                                                  : Qt::TextSelectableByMouse);
        // The detail label is asked to repaint whenever the main text changes.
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
        // The bar shows a value only inside its range, so leaving the marquee restores
        // 0..ProgressMaximum before setValue.
        if (changes.leaveMarquee) {
            progress_->setRange(0, UiInterface::ProgressMaximum);
            progress_->show();
        }
        // Out-of-range positions are pinned, so -5 shows as 0 and anything above the maximum shows
        // as full.
        progress_->setValue(std::clamp(changes.position, 0, UiInterface::ProgressMaximum));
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
    // This runs after every change, since any text, the bar's visibility or the layout can change
    // the height needed.
    FitHeightToTexts();
}

bool CMainDlg::ShowText(QLabel* label, const std::string& text) {
    // BreakableAnywhere may add break marks so that a long text without spaces still wraps; a
    // result that differs from the input means marks were added.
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
    // This is the height the whole layout needs with the labels wrapped at this width. A result of
    // 0 leaves the height alone, and setFixedHeight keeps the user from resizing the dialog.
    const int needed = layout()->totalHeightForWidth(width());
    if (needed > 0 && needed != height()) {
        setFixedHeight(needed);
    }
}

// ---- states ----

namespace {

// Both shown states look the same here; the shield icon is handled separately by the caller.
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

void CMainDlg::ShowLook(const maindlg::StateLook& look) {
    ApplyButton(internetSettings_, look.internetSettings);
    ApplyButton(retry_, look.retry);
    // Only a shown Retry button has its shield set or cleared; Unchanged and Hidden keep the last
    // one.
    if (look.retry == maindlg::ButtonChange::ShownEnabled ||
        look.retry == maindlg::ButtonChange::ShownEnabledWithShield) {
        SetRetryShield(look.retry == maindlg::ButtonChange::ShownEnabledWithShield);
    }
    if (look.cancelLabel != maindlg::CancelLabel::Unchanged) {
        cancel_->setText(WithMnemonic(maindlg::CancelLabelText(look.cancelLabel)));
    }
    if (look.cancelEnabled != maindlg::EnableChange::Unchanged) {
        // Any value other than Enabled disables the button.
        cancel_->setEnabled(look.cancelEnabled == maindlg::EnableChange::Enabled);
    }
    switch (look.window) {
    case maindlg::WindowChange::Unchanged:
        break;
    case maindlg::WindowChange::Hidden:
        // Hiding leaves the private loop running, and main has turned off quitting on the last
        // closed window.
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
    // The screen-reader description carries the elevation note only while the shield is shown.
    retry_->setAccessibleDescription(on ? FromText(dialogtexts::ElevationNote()) : QString());
}

// ---- the user's commands ----

void CMainDlg::OnRetryButton() {
    run_.OnRetry();
}

void CMainDlg::OnCancelButton() {
    run_.OnCancel();
}

void CMainDlg::OnInternetSettingsButton() {
    if (internetSettingsHook_) {
        // A hook, when set, is called instead of the real dialog, with the same context and
        // parent.
        internetSettingsHook_(run_.Context(), this);
    } else {
        (void)RunInternetSettingsDialog(run_.Context(), this);
    }
}

int CMainDlg::AskMessageBox(const std::string& text, std::uint32_t flags) {
    return TheApp().DoMessageBox(text, flags, this);
}

int CMainDlg::AskTaskDialog(const maindlg::TaskDialogRequest& request) {
    // The task dialog is configured completely before Show, which returns the id of the button the
    // user chose.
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
    // Ending is done() alone; what a close request means is the run's to say.
    event->ignore();
    // The event is ignored so Qt does not close the window; the run decides, and ends through
    // done() if it wants to.
    run_.OnCloseRequest();
}

void CMainDlg::reject() {
    // Esc: a close request like the close box, never an end without asking.
    run_.OnCloseRequest();
}

void CMainDlg::done(int result) {
    // The run learns of the end before QDialog::done sets the result and hides the window; then
    // the private loop is quit so DoModal can return result().
    run_.OnDialogEnded();
    QDialog::done(result);
    if (modalLoop_ != nullptr) {
        modalLoop_->quit();
    }
}
