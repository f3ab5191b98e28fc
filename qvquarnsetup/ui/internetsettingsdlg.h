// The internet settings dialog: online or offline, and the proxy (none, the Windows Internet
// options' one, or one entered here, with an optional login). It only shows and asks; the rules
// behind it are InternetSettings::Rules.
#pragma once

#include <QDialog>

#include <memory>

#include "qvquarnsetup/internetsettings.h"

class QAbstractButton;
class QCheckBox;
class QLineEdit;
class QRadioButton;
struct SetupContext;

class InternetSettingsDialog final : public QDialog {
    Q_OBJECT

public:
    InternetSettingsDialog(SetupContext& context, QWidget* parent = nullptr);
    // Wipes the password fields.
    ~InternetSettingsDialog() override;

    void RefreshProxyFields(bool withMessage);
    void EnableControls();
    void OnOK();

    // The control with that id (1020-1032, 1 OK, 2 Cancel), for tests and screenshots.
    QWidget* Control(int id) const;

private:
    void BuildLayout();
    void CreateControls();
    QWidget* ProxyGroup();
    QWidget* Buttons();
    void SetKeyboardOrder();
    void ConnectControls();
    void ReadFields();
    void ShowFields();
    // Shows the outcome's message and moves the focus; true when there was none.
    bool Handle(const InternetSettings::Outcome& outcome);
    void WipePasswords();

    InternetSettings::Rules rules_;
    InternetSettings::Fields fields_;
    QRadioButton* online_ = nullptr;
    QRadioButton* offline_ = nullptr;
    QRadioButton* noProxy_ = nullptr;
    QRadioButton* systemProxy_ = nullptr;
    QRadioButton* ownProxy_ = nullptr;
    QRadioButton* http_ = nullptr;
    QRadioButton* socks_ = nullptr;
    QLineEdit* server_ = nullptr;
    QLineEdit* port_ = nullptr;
    QCheckBox* authentication_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* repetition_ = nullptr;
    QAbstractButton* ok_ = nullptr;
    QAbstractButton* cancel_ = nullptr;
};

// Runs the internet settings dialog modally on the user-interface thread; it may change the run
// record's online choice and proxy.
int RunInternetSettingsDialog(SetupContext& context, QWidget* parent);
