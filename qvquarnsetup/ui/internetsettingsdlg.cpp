/*
 * Builds the internet settings window from Qt widgets and leaves every decision to
 * InternetSettings::Rules. The constructor lays out the controls, lets the rules fill fields_, and
 * copies fields_ into the widgets. Each user action takes the same round trip: ReadFields copies
 * the widgets into fields_, a Rules method judges and may change them, ShowFields writes them
 * back, and EnableControls greys out what the working proxy mode rules out. Handle then shows any
 * message and moves the focus. Controls are named "control<id>", so Control(id) finds them by the
 * same ids the rules use for focus.
 */
#include "internetsettingsdlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "icons.h"
#include "qvquarnsetup.h"
#include "qvquarnsetup/dialogtexts.h"
#include "qvquarnsetup/setupcontext.h"
#include "qvquarnsetup/uiinterface.h"

namespace IS = InternetSettings;

namespace {

using dialogtexts::Window;

// The layout's text with that id, in the interface language.
QString Text(int id) {
    return QString::fromStdString(dialogtexts::Text(Window::eInternetSettings, id));
}

// A label's text as a screen reader should say it: without the mnemonic marker.
QString Spoken(const QString& text) {
    QString spoken = text;
    // For example "&Server\nname" becomes "Server name".
    spoken.remove(QLatin1Char('&'));
    spoken.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return spoken;
}

QRadioButton* MakeRadio(QWidget* parent, int id) {
    auto* button = new QRadioButton(Text(id), parent);
    // The object name carries the same id that picks the text, so Control and tests find the
    // button by that id.
    button->setObjectName(QStringLiteral("control%1").arg(id));
    button->setAccessibleName(Spoken(button->text()));
    return button;
}

// An explanation below a mode, indented like the mode's text.
QLabel* MakeHint(QWidget* parent, int id) {
    auto* label = new QLabel(Text(id), parent);
    label->setWordWrap(true);
    // The 20-pixel indent matches the left margin of the own-proxy grid in ProxyGroup, so hints
    // and fields line up under their radio text.
    label->setIndent(20);
    return label;
}

// A field's label; its text (without the mnemonic) also names the field for screen readers.
QLabel* MakeLabel(QWidget* parent, int id, QWidget* buddy) {
    auto* label = new QLabel(Text(id), parent);
    // Through the buddy, the label's mnemonic moves the focus to its field.
    label->setBuddy(buddy);
    buddy->setAccessibleName(Spoken(label->text()));
    return label;
}

QLineEdit* MakeEdit(QWidget* parent, int id) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QStringLiteral("control%1").arg(id));
    return edit;
}

void Wipe(QLineEdit* edit) {
    // Overwrite the field's text before dropping it, so the secret does not linger in its buffer.
    edit->setText(QString(edit->text().size(), QLatin1Char(' ')));
    edit->clear();
}

} // namespace

InternetSettingsDialog::InternetSettingsDialog(SetupContext& context, QWidget* parent)
    : QDialog(parent), rules_(context) {
    setObjectName(QStringLiteral("internetSettingsDialog"));
    setWindowTitle(QString::fromStdString(dialogtexts::Title(Window::eInternetSettings)));
    setWindowIcon(ApplicationIcon());
    // The order matters: the widgets must exist before Initialize fills fields_ and ShowFields
    // copies it in, and EnableControls reads the working proxy that the rules have just set up.
    BuildLayout();
    rules_.Initialize(fields_);
    ShowFields();
    EnableControls();
    // The OK text set in Buttons is replaced by the one the rules choose, and the accessible name
    // is refreshed to match it.
    ok_->setText(QString::fromStdString(rules_.OkButtonText()));
    ok_->setAccessibleName(Spoken(ok_->text()));
}

InternetSettingsDialog::~InternetSettingsDialog() {
    // This runs while the child line edits still exist, because QObject deletes children only
    // after this destructor body has finished.
    WipePasswords();
}

void InternetSettingsDialog::WipePasswords() {
    Wipe(password_);
    Wipe(repetition_);
}

void InternetSettingsDialog::BuildLayout() {
    // The controls are created first because the group builders only place existing pointers, and
    // the keyboard order and connections need every control, including the buttons made in
    // Buttons.
    CreateControls();
    auto* usage = new QGroupBox(Text(IS::kUsageGroup), this);
    auto* usageLayout = new QVBoxLayout(usage);
    usageLayout->addWidget(online_);
    usageLayout->addWidget(offline_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(usage);
    // With stretch 1, spare height goes to the proxy group rather than to the usage box or the
    // buttons.
    layout->addWidget(ProxyGroup(), 1);
    layout->addWidget(Buttons());
    SetKeyboardOrder();
    ConnectControls();
}

void InternetSettingsDialog::CreateControls() {
    online_ = MakeRadio(this, IS::kUseInternet);
    offline_ = MakeRadio(this, IS::kOffline);
    noProxy_ = MakeRadio(this, IS::kNoProxy);
    systemProxy_ = MakeRadio(this, IS::kSystemProxy);
    ownProxy_ = MakeRadio(this, IS::kOwnProxy);
    http_ = MakeRadio(this, IS::kHttpProxy);
    socks_ = MakeRadio(this, IS::kSocksProxy);
    server_ = MakeEdit(this, IS::kServer);
    port_ = MakeEdit(this, IS::kPort);
    // The validator accepts empty text or up to five digits, so "99999" is allowed, since the
    // field itself does not check the numeric range.
    port_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), port_));
    // The width is six zeros plus 12 pixels for the frame and margins, which leaves room for any
    // five-digit entry.
    port_->setMaximumWidth(port_->fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 12);
    authentication_ = new QCheckBox(Text(IS::kAuthentication), this);
    authentication_->setObjectName(QStringLiteral("control%1").arg(IS::kAuthentication));
    authentication_->setAccessibleName(Spoken(authentication_->text()));
    user_ = MakeEdit(this, IS::kUser);
    password_ = MakeEdit(this, IS::kPassword);
    password_->setEchoMode(QLineEdit::Password);
    repetition_ = MakeEdit(this, IS::kRepetition);
    repetition_->setEchoMode(QLineEdit::Password);

    // The three modes and the two proxy types are groups of their own.
    auto* modes = new QButtonGroup(this);
    // After layout, all five radios sit in the proxy group box, where Qt's auto-exclusivity would
    // make them a single group. The two QButtonGroups split them, while online_ and offline_ are
    // the only radios in the usage box.
    for (QRadioButton* button : {noProxy_, systemProxy_, ownProxy_}) {
        modes->addButton(button);
    }
    auto* types = new QButtonGroup(this);
    types->addButton(http_);
    types->addButton(socks_);
}

QWidget* InternetSettingsDialog::ProxyGroup() {
    auto* own = new QGridLayout;
    // The 20-pixel left margin indents the own-proxy fields under their radio button.
    own->setContentsMargins(20, 0, 0, 0);
    auto* typeRow = new QHBoxLayout;
    typeRow->addWidget(http_);
    typeRow->addWidget(socks_);
    typeRow->addStretch(1);
    // The HTTP and SOCKS row spans both grid columns, above the label and field pairs.
    own->addLayout(typeRow, 0, 0, 1, 2);
    own->addWidget(MakeLabel(this, IS::kServerLabel, server_), 1, 0);
    own->addWidget(server_, 1, 1);
    own->addWidget(MakeLabel(this, IS::kPortLabel, port_), 2, 0);
    own->addWidget(port_, 2, 1, Qt::AlignLeft);

    auto* modes = new QVBoxLayout;
    modes->addWidget(noProxy_);
    modes->addWidget(MakeHint(this, IS::kNoProxyHint));
    modes->addWidget(systemProxy_);
    modes->addWidget(MakeHint(this, IS::kSystemProxyHint));
    modes->addWidget(ownProxy_);
    modes->addLayout(own);
    modes->addStretch(1);

    auto* login = new QGridLayout;
    auto* loginHint = new QLabel(Text(IS::kAuthenticationHint), this);
    loginHint->setWordWrap(true);
    login->addWidget(loginHint, 0, 0, 1, 2);
    login->addWidget(authentication_, 1, 0, 1, 2);
    login->addWidget(MakeLabel(this, IS::kUserLabel, user_), 2, 0);
    login->addWidget(user_, 2, 1);
    login->addWidget(MakeLabel(this, IS::kPasswordLabel, password_), 3, 0);
    login->addWidget(password_, 3, 1);
    login->addWidget(MakeLabel(this, IS::kRepetitionLabel, repetition_), 4, 0);
    login->addWidget(repetition_, 4, 1);
    // Row 5 is empty and takes the spare height, so the login rows stay at the top.
    login->setRowStretch(5, 1);

    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Sunken);

    auto* proxy = new QGroupBox(Text(IS::kProxyGroup), this);
    auto* proxyLayout = new QHBoxLayout(proxy);
    // Equal stretch gives the modes and the login half the width each, on either side of the
    // vertical line.
    proxyLayout->addLayout(modes, 1);
    proxyLayout->addWidget(separator);
    proxyLayout->addLayout(login, 1);
    return proxy;
}

QWidget* InternetSettingsDialog::Buttons() {
    auto* buttons = new QDialogButtonBox(this);
    // The catalog's OK and Cancel ids double as object-name ids, so Control and a focus in an
    // outcome reach these buttons like any field.
    ok_ = buttons->addButton(Text(dialogtexts::kIdOk), QDialogButtonBox::AcceptRole);
    ok_->setObjectName(QStringLiteral("control%1").arg(dialogtexts::kIdOk));
    ok_->setAccessibleName(Spoken(ok_->text()));
    // As the default button, OK is clicked when Enter is pressed in a line edit.
    static_cast<QPushButton*>(ok_)->setDefault(true);
    cancel_ = buttons->addButton(Text(dialogtexts::kIdCancel), QDialogButtonBox::RejectRole);
    cancel_->setObjectName(QStringLiteral("control%1").arg(dialogtexts::kIdCancel));
    cancel_->setAccessibleName(Spoken(cancel_->text()));
    return buttons;
}

void InternetSettingsDialog::SetKeyboardOrder() {
    // The order of the controls as they stand, then the login, then the buttons.
    QWidget* order[] = {online_, offline_,  noProxy_,    systemProxy_, ownProxy_,
                        http_,   socks_,    server_,     port_,        authentication_,
                        user_,   password_, repetition_, ok_,          cancel_};
    // Each control is chained to the next, so 15 controls give 14 setTabOrder calls.
    for (std::size_t i = 1; i < std::size(order); ++i) {
        setTabOrder(order[i - 1], order[i]);
    }
}

void InternetSettingsDialog::ConnectControls() {
    // clicked is used instead of toggled throughout, because setChecked in ShowFields emits no
    // clicked and writing the fields back never re-enters these handlers.
    for (QRadioButton* button : {noProxy_, systemProxy_, ownProxy_}) {
        connect(button, &QRadioButton::clicked, this, [this] { RefreshProxyFields(true); });
    }
    // Changing the proxy type only changes which controls are enabled; the rules are not asked.
    connect(http_, &QRadioButton::clicked, this, &InternetSettingsDialog::EnableControls);
    connect(socks_, &QRadioButton::clicked, this, &InternetSettingsDialog::EnableControls);
    connect(authentication_, &QCheckBox::clicked, this, [this] {
        EnableControls();
        if (authentication_->isChecked()) {
            user_->setFocus();
        }
    });
    // Only offline is handed to the rules; a click on online_ just moves the check, which the next
    // ReadFields picks up.
    connect(offline_, &QRadioButton::clicked, this, [this] {
        ReadFields();
        Handle(rules_.OnOfflineClicked(fields_));
        ShowFields();
    });
    connect(ok_, &QAbstractButton::clicked, this, &InternetSettingsDialog::OnOK);
    connect(cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
}

void InternetSettingsDialog::ReadFields() {
    fields_.offline = offline_->isChecked();
    // The mode falls back to eProxyModeNone when neither the own nor the system radio is checked.
    fields_.mode = ownProxy_->isChecked()      ? eProxyModeOwn
                   : systemProxy_->isChecked() ? eProxyModeSystem
                                               : eProxyModeNone;
    // socks false stands for HTTP, since the two radios form one exclusive group.
    fields_.socks = socks_->isChecked();
    fields_.server = server_->text().toStdString();
    fields_.port = port_->text().toStdString();
    fields_.authentication = authentication_->isChecked();
    fields_.user = user_->text().toStdString();
    fields_.password = password_->text().toStdString();
    fields_.repetition = repetition_->text().toStdString();
}

// Checking the chosen radio unchecks its partners, so each exclusive group ends up matching
// fields_ exactly.
void InternetSettingsDialog::ShowFields() {
    (fields_.offline ? offline_ : online_)->setChecked(true);
    (fields_.mode == eProxyModeOwn      ? ownProxy_
     : fields_.mode == eProxyModeSystem ? systemProxy_
                                        : noProxy_)
        ->setChecked(true);
    (fields_.socks ? socks_ : http_)->setChecked(true);
    // A long name shows its beginning, not the end where setting a text leaves the cursor.
    server_->setText(QString::fromStdString(fields_.server));
    server_->setCursorPosition(0);
    port_->setText(QString::fromStdString(fields_.port));
    authentication_->setChecked(fields_.authentication);
    user_->setText(QString::fromStdString(fields_.user));
    user_->setCursorPosition(0);
    // The passwords are written back as well, so a refresh keeps what was typed unless the rules
    // cleared it in fields_.
    password_->setText(QString::fromStdString(fields_.password));
    repetition_->setText(QString::fromStdString(fields_.repetition));
}

void InternetSettingsDialog::RefreshProxyFields(bool withMessage) {
    ReadFields();
    // The outcome is held until the fields are shown and enabled, so the message appears over the
    // updated dialog and the focus lands on a control that is already enabled.
    const IS::Outcome outcome = rules_.RefreshProxyFields(fields_, withMessage);
    ShowFields();
    EnableControls();
    Handle(outcome);
}

void InternetSettingsDialog::EnableControls() {
    const IS::Enabling enabling =
        IS::EnableControls(rules_.WorkingProxy().mode, authentication_->isChecked());
    for (QWidget* widget : {static_cast<QWidget*>(http_), static_cast<QWidget*>(socks_),
                            static_cast<QWidget*>(server_), static_cast<QWidget*>(port_)}) {
        widget->setEnabled(enabling.typeServerPort);
    }
    authentication_->setEnabled(enabling.authentication);
    for (QLineEdit* edit : {user_, password_, repetition_}) {
        edit->setEnabled(enabling.credentials);
    }
}

bool InternetSettingsDialog::Handle(const IS::Outcome& outcome) {
    // A message id of 0 means there is nothing to report and no focus change.
    if (outcome.message == 0) {
        return true;
    }
    // The message box is modal, so clearing the repetition and moving the focus happen after the
    // user has closed it.
    TheApp().DoMessageBox(IS::MessageText(outcome), MessageBoxFlags::kIconInformation, this);
    if (outcome.clearRepetition) {
        Wipe(repetition_);
    }
    // An id that Control does not know yields null, and the focus then stays where it is.
    if (QWidget* focus = Control(outcome.focus)) {
        focus->setFocus();
    }
    return false;
}

void InternetSettingsDialog::OnOK() {
    ReadFields();
    const IS::Outcome outcome = rules_.OnOK(fields_);
    // Only an accepted outcome ends the dialog with QDialog::Accepted; otherwise the dialog stays
    // open and the outcome's message is shown.
    if (outcome.accepted) {
        accept();
        return;
    }
    Handle(outcome);
}

QWidget* InternetSettingsDialog::Control(int id) const {
    switch (id) {
    case IS::kUseInternet:
        return online_;
    case IS::kOffline:
        return offline_;
    case IS::kNoProxy:
        return noProxy_;
    case IS::kSystemProxy:
        return systemProxy_;
    case IS::kOwnProxy:
        return ownProxy_;
    case IS::kHttpProxy:
        return http_;
    case IS::kSocksProxy:
        return socks_;
    case IS::kServer:
        return server_;
    case IS::kPort:
        return port_;
    case IS::kAuthentication:
        return authentication_;
    case IS::kUser:
        return user_;
    case IS::kPassword:
        return password_;
    case IS::kRepetition:
        return repetition_;
    case dialogtexts::kIdOk:
        return ok_;
    case dialogtexts::kIdCancel:
        return cancel_;
    // This also covers a focus id of 0 in an outcome: no control is returned.
    default:
        return nullptr;
    }
}

int RunInternetSettingsDialog(SetupContext& context, QWidget* parent) {
    // The dialog lives on the stack, so its destructor wipes the passwords as soon as exec returns
    // QDialog::Accepted or Rejected.
    InternetSettingsDialog dialog(context, parent);
    return dialog.exec();
}
