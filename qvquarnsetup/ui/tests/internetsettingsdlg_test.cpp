// The internet settings dialog on the offscreen platform: its controls follow the rules, and each
// refusal shows its message and keeps the dialog open.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <memory>

#include "internetsettingsdlg.h"
#include "platform/registry.h"
#include "qvquarnsetup/setupcontext.h"
#include "runtime/messagecatalog.h"
#include "runtime/quarnruntime.h"
#include "runtime/qvrt.h"
#include "testsupport/registryvalues.h"
#include "testsupport/testsupport.h"
#include "uitestsupport.h"

namespace {

namespace IS = InternetSettings;

// qobject_cast returns null when the control with that id is not a T.
template <typename T>
T* Get(InternetSettingsDialog& dialog, int id) {
    return qobject_cast<T*>(dialog.Control(id));
}

QString Catalog(std::uint16_t id) {
    return QString::fromStdString(FormatCatalogText(id));
}

} // namespace

class InternetSettingsDialogTest final : public QObject {
    Q_OBJECT

private slots:
    // ProxyEnable 0 under the current user's Internet Settings makes the machine look as if it has
    // no system proxy. The system-mode test relies on this.
    void init() {
        sandbox_ = std::make_unique<testsupport::Sandbox>();
        StartRuntime(QuarnRuntime::kSourceCurrentKey);
        testsupport::PutDword(platform::registry::RootKey::CurrentUser,
                              "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                              "ProxyEnable", 0);
    }
    // The runtime is released before the sandbox that holds its settings is removed.
    void cleanup() {
        ReleaseRuntime();
        sandbox_.reset();
    }

    void systemModeWithoutWindowsProxy();
    void refusedEntriesKeepTheDialogOpen();
    void offlineNeedsAPackage();
    void ownProxyIsTaken();
    void useButtonWithoutInstallation();
    void longNamesShowTheirBeginning();

private:
    std::unique_ptr<testsupport::Sandbox> sandbox_;
};

// The saved mode is the system proxy, but the system has none. The dialog opens with no proxy
// chosen and shows no message. A later click on the system proxy shows kTextNoSystemProxy and
// falls back to no proxy, with the port still empty.
void InternetSettingsDialogTest::systemModeWithoutWindowsProxy() {
    SetupContext context;
    context.proxy.mode = eProxyModeSystem;
    ModalAnswerer answerer({{QStringLiteral("answer1")}});
    InternetSettingsDialog dialog(context);
    QVERIFY(Get<QRadioButton>(dialog, IS::kNoProxy)->isChecked());
    QVERIFY(answerer.Seen().empty()); // no message at the opening
    QVERIFY(!Get<QCheckBox>(dialog, IS::kAuthentication)->isEnabled());
    // The greyed fields show no proxy at all, not a port 0.
    QVERIFY(!Get<QLineEdit>(dialog, IS::kPort)->isEnabled());
    QCOMPARE(Get<QLineEdit>(dialog, IS::kPort)->text(), QString());
    Get<QRadioButton>(dialog, IS::kSystemProxy)->click();
    QCOMPARE(answerer.Seen().size(), std::size_t{1});
    QCOMPARE(answerer.Seen()[0].text, Catalog(IS::kTextNoSystemProxy));
    QVERIFY(Get<QRadioButton>(dialog, IS::kNoProxy)->isChecked());
    QCOMPARE(Get<QLineEdit>(dialog, IS::kPort)->text(), QString());
}

// A saved name longer than its field opens showing its beginning.
void InternetSettingsDialogTest::longNamesShowTheirBeginning() {
    SetupContext context;
    context.proxy.mode = eProxyModeOwn;
    context.proxy.type = eProxyTypeHttp;
    // Host and user are each over 120 characters long, far wider than their fields.
    context.proxy.host = "proxy-" + std::string(120, 'x') + ".example";
    context.proxy.port = 3128;
    context.proxy.user = "user-" + std::string(120, 'y');
    InternetSettingsDialog dialog(context);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    for (const int id : {IS::kServer, IS::kUser}) {
        auto* edit = Get<QLineEdit>(dialog, id);
        // The text must overflow the field; otherwise the cursor check would prove nothing.
        QVERIFY(edit->fontMetrics().horizontalAdvance(edit->text()) > edit->width());
        // Where the cursor shows: at the field's left end, not scrolled to the right one.
        const QRect cursor = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        QVERIFY2(cursor.x() < edit->width() / 4, qPrintable(QString::number(cursor.x())));
        QCOMPARE(edit->cursorPosition(), 0);
    }
}

// Port 0 is refused with kTextEnterPort, and the focus moves to the port field. Passwords that
// differ only in case, "Secret" and "secret", are refused: the repetition is cleared and the
// password is kept.
void InternetSettingsDialogTest::refusedEntriesKeepTheDialogOpen() {
    SetupContext context;
    InternetSettingsDialog dialog(context);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    Get<QRadioButton>(dialog, IS::kOwnProxy)->click();
    QVERIFY(Get<QLineEdit>(dialog, IS::kServer)->isEnabled());
    Get<QLineEdit>(dialog, IS::kServer)->setText(QStringLiteral("proxy.example"));
    Get<QLineEdit>(dialog, IS::kPort)->setText(QStringLiteral("0"));
    {
        // Each answerer lives in its own block, so each click's messages are counted by a fresh
        // answerer.
        ModalAnswerer answerer({{QStringLiteral("answer1")}});
        // Control 1 is the button that takes the entries.
        Get<QPushButton>(dialog, 1)->click();
        QCOMPARE(answerer.Seen().size(), std::size_t{1});
        QCOMPARE(answerer.Seen()[0].text, Catalog(IS::kTextEnterPort));
    }
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.focusWidget(), dialog.Control(IS::kPort));

    Get<QLineEdit>(dialog, IS::kPort)->setText(QStringLiteral("3128"));
    // Ticking authentication moves the focus to the user field.
    Get<QCheckBox>(dialog, IS::kAuthentication)->click();
    QCOMPARE(dialog.focusWidget(), dialog.Control(IS::kUser));
    Get<QLineEdit>(dialog, IS::kUser)->setText(QStringLiteral("alice"));
    Get<QLineEdit>(dialog, IS::kPassword)->setText(QStringLiteral("Secret"));
    Get<QLineEdit>(dialog, IS::kRepetition)->setText(QStringLiteral("secret"));
    {
        ModalAnswerer answerer({{QStringLiteral("answer1")}});
        Get<QPushButton>(dialog, 1)->click();
        QCOMPARE(answerer.Seen()[0].text, Catalog(IS::kTextPasswordsDiffer));
    }
    QVERIFY(dialog.isVisible());
    QVERIFY(Get<QLineEdit>(dialog, IS::kRepetition)->text().isEmpty());
    QCOMPARE(Get<QLineEdit>(dialog, IS::kPassword)->text(), QStringLiteral("Secret"));
    // Refused entries never reach the context, so the mode stays at its default.
    QCOMPARE(context.proxy.mode, eProxyModeNone); // nothing taken yet
}

// Offline is refused with kTextOfflineNotPossible while no package is present, and the choice
// stays at using the internet. A second dialog built after a package id is set allows offline.
void InternetSettingsDialogTest::offlineNeedsAPackage() {
    SetupContext context;
    ModalAnswerer answerer({{QStringLiteral("answer1")}});
    InternetSettingsDialog dialog(context);
    Get<QRadioButton>(dialog, IS::kOffline)->click();
    QCOMPARE(answerer.Seen().size(), std::size_t{1});
    QCOMPARE(answerer.Seen()[0].text, Catalog(IS::kTextOfflineNotPossible));
    QVERIFY(Get<QRadioButton>(dialog, IS::kUseInternet)->isChecked());

    context.presentPackage.packageId = "2026.1";
    InternetSettingsDialog withPackage(context);
    Get<QRadioButton>(withPackage, IS::kOffline)->click();
    QVERIFY(Get<QRadioButton>(withPackage, IS::kOffline)->isChecked());
}

// The spaces around the server name are trimmed. The proxy is only written to the context once the
// dialog has been accepted.
void InternetSettingsDialogTest::ownProxyIsTaken() {
    SetupContext context;
    InternetSettingsDialog dialog(context);
    Get<QRadioButton>(dialog, IS::kOwnProxy)->click();
    Get<QRadioButton>(dialog, IS::kSocksProxy)->click();
    Get<QLineEdit>(dialog, IS::kServer)->setText(QStringLiteral(" socks.example "));
    Get<QLineEdit>(dialog, IS::kPort)->setText(QStringLiteral("1080"));
    Get<QPushButton>(dialog, 1)->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(context.proxy.mode, eProxyModeOwn);
    QCOMPARE(context.proxy.type, eProxyTypeSocks);
    QCOMPARE(context.proxy.host, std::string("socks.example"));
    QCOMPARE(context.proxy.port, 1080);
}

// Without a data directory the button reads kTextUse. Once a data directory is set, it shows
// another text.
void InternetSettingsDialogTest::useButtonWithoutInstallation() {
    SetupContext context;
    InternetSettingsDialog without(context);
    QCOMPARE(Get<QPushButton>(without, 1)->text(), Catalog(IS::kTextUse));
    context.dataDirectory = sandbox_->Root();
    InternetSettingsDialog with(context);
    QVERIFY(Get<QPushButton>(with, 1)->text() != Catalog(IS::kTextUse));
}

QTEST_MAIN(InternetSettingsDialogTest)
#include "internetsettingsdlg_test.moc"
