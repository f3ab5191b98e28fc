// The application object on the offscreen platform: its name, the registered requests, the
// message boxes logged by icon (also those of the layers below, from any thread), and the start and
// end sequences with the exit code 1.
#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <new>

#include "confirmlegalsdlg.h"
#include "internetsettingsdlg.h"
#include "maindlg.h"
#include "platform/ui.h"
#include "qvaux/qvlogger.h"
#include "qvquarnsetup.h"
#include "qvquarnsetup/setupcontext.h"
#include "qvquarnsetup/uiinterface.h"
#include "runtime/messagecatalog.h"
#include "taskdialogbox.h"
#include "testsupport/logcapture.h"
#include "testsupport/testsupport.h"
#include "textbreaks.h"
#include "uitestsupport.h"

namespace {

// Throws as a failed allocation does. The start and end test installs this handler and compares
// addresses afterwards, so the function marks which new-handler is in force.
void NewHandlerOfTheTest() {
    throw std::bad_alloc();
}

// The lines of the message-box log, as "LEVEL text".
QStringList MessageBoxLines(testsupport::LogCapture& log) {
    // Turns each line DoMessageBox logged into "LEVEL text". A line like "[...] [ERROR] [...] ...
    // - Broken" gives "ERROR Broken": the level is the bracketed field after the first "] [", and
    // the text is everything after the first "- ".
    QStringList lines;
    for (const std::string& line : log.Take("CQVQuarnSetupApp::DoMessageBox")) {
        const QString text = QString::fromStdString(line).trimmed();
        const qsizetype levelStart = text.indexOf("] [") + 3;
        const QString level = text.mid(levelStart, text.indexOf(']', levelStart) - levelStart);
        lines << level + " " + text.mid(text.indexOf("- ") + 2);
    }
    return lines;
}

} // namespace

// Each test function runs between init and cleanup, so every test gets its own sandbox, a reset
// logger and the same message language.
class QvQuarnSetupAppTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void applicationNameAndRequests();
    void messageBoxesAreLoggedByIcon();
    void boxesOfTheLowerLayersAppearOnTheUserInterfaceThread();
    void aWordWiderThanTheBoxWraps();
    void startAndEndSequenceExitWithOne();
    void aRealRunWithoutPackageEndsWithExitCodeOne();
    void theProgramExitsWithOne();
    void f1OpensTheHelpArticleInEveryWindow();

private:
    // Made anew in init and destroyed last in cleanup, after the logger has been reset.
    std::unique_ptr<testsupport::Sandbox> sandbox_;
};

void QvQuarnSetupAppTest::initTestCase() {
    // Closing the last window a test opens must not make Qt quit the application.
    QApplication::setQuitOnLastWindowClosed(false);
    QuietOffscreenPlatform();
}

void QvQuarnSetupAppTest::init() {
    sandbox_ = std::make_unique<testsupport::Sandbox>();
    QvLogResetForTesting();
    // The language is set before every test so that the texts compared below, such as the "&Close"
    // label, come from one language in every run.
    GetMessageCatalog().SetLanguage('E');
}

void QvQuarnSetupAppTest::cleanup() {
    // Also done here because a failing check returns early from its test and would otherwise leave
    // the help key and the platform hooks in place for the next test.
    RemoveHelpKey();
    RemoveQtPlatformHooks();
    QvLogResetForTesting();
    sandbox_.reset();
}

void QvQuarnSetupAppTest::applicationNameAndRequests() {
    QCOMPARE(BuildAppName(4), std::string("Quarn 4 Setup"));
    QCOMPARE(TheApp().GetAppName(), std::string("Quarn 4 Setup"));
    // Both posted request types must be user event types and must differ, so that the receiver can
    // tell the two requests apart.
    QVERIFY(kMessageBoxEvent >= QEvent::User);
    QVERIFY(kUpdateTextAndProgressEvent >= QEvent::User);
    QVERIFY(kMessageBoxEvent != kUpdateTextAndProgressEvent);
    QVERIFY(QString::fromStdString(HelpArticleUrl()).endsWith("/hc/de/articles/7296036229021"));
}

void QvQuarnSetupAppTest::messageBoxesAreLoggedByIcon() {
    // INFO is let through so that the information box and the box without an icon each leave a
    // line in the capture.
    QvLogSetOverrideLevel(QVLOG_INFO);
    testsupport::LogCapture log;
    // Each row holds the box text and flags, the button the answerer presses, the result
    // DoMessageBox must return and the icon the shown box must have.
    struct Box {
        const char* text;
        std::uint32_t flags;
        const char* answer;
        int expected;
        int icon;
    } const boxes[] = {
        {"Broken", MessageBoxFlags::kIconError, "answer1", MessageBoxResult::kOk,
         QMessageBox::Critical},
        {"Careful", MessageBoxFlags::kIconWarning | MessageBoxFlags::kRetryCancel, "answer4",
         MessageBoxResult::kRetry, QMessageBox::Warning},
        {"Sure?", MessageBoxFlags::kIconQuestion | MessageBoxFlags::kYesNo, "answer7",
         MessageBoxResult::kNo, QMessageBox::Question},
        {"Done", MessageBoxFlags::kIconInformation, "answer1", MessageBoxResult::kOk,
         QMessageBox::Information},
        {"Plain", MessageBoxFlags::kOkCancel, "answer2", MessageBoxResult::kCancel,
         QMessageBox::NoIcon},
    };
    for (const Box& box : boxes) {
        // One answer per box. Done proves the box appeared and was answered, and the front of Seen
        // is that box.
        ModalAnswerer answerer({{box.answer}});
        QCOMPARE(TheApp().DoMessageBox(box.text, box.flags, nullptr), box.expected);
        QVERIFY(answerer.Done());
        QCOMPARE(answerer.Seen().front().icon, box.icon);
    }
    // The level follows the icon: an error gives ERROR, a warning or a question gives WARNING, and
    // information or no icon gives INFO.
    QCOMPARE(MessageBoxLines(log), QStringList({"ERROR Broken", "WARNING Careful", "WARNING Sure?",
                                                "INFO Done", "INFO Plain"}));
}

void QvQuarnSetupAppTest::boxesOfTheLowerLayersAppearOnTheUserInterfaceThread() {
    QvLogSetOverrideLevel(QVLOG_INFO);
    testsupport::LogCapture log;
    // With the hooks in place, platform::ShowMessageBox ends up in DoMessageBox, as the log line
    // checked below shows. Cleanup removes the hooks.
    InstallQtPlatformHooks();
    ModalAnswerer answerer({{"answer6"}});
    int answer = 0;
    // The box is requested from another thread. WaitProcessingEvents keeps this thread's events
    // flowing in the meantime, so the box is shown here and the answerer's timer can press
    // "answer6", which comes back as kIdYes.
    WorkerThread worker([&] {
        answer = platform::ShowMessageBox("Assertion failed", "Velmora Assertion Failed",
                                          platform::kMbYesNo | platform::kMbIconError);
    });
    QVERIFY(worker.WaitProcessingEvents());
    QCOMPARE(answer, platform::kIdYes);
    QVERIFY(answerer.Done());
    QCOMPARE(MessageBoxLines(log), QStringList({"ERROR Assertion failed"}));
}

// A path with a folder name wider than any box wraps inside the name: nothing of it is cut off.
void QvQuarnSetupAppTest::aWordWiderThanTheBoxWraps() {
    // The folder name has 160 characters and is wider than any box, so only breaks inside the word
    // can make it fit.
    const std::string path = "/home/anna/" + std::string(160, 'q') + "/quarn.msi";
    const QString text =
        QString::fromStdString("The setup file could not be saved.\n\nPath:\n" + path);
    bool fits = false;
    QString shown;
    // Checked while the box is open. The label's minimum width must fit into its width, so no
    // unbreakable piece sticks out. Its height must cover what the text needs at that width, so no
    // line is cut off.
    ModalAnswerer answerer({{"answer1", [&] {
                                 auto* box =
                                     qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                                 auto* label = box->findChild<QLabel*>("qt_msgbox_label");
                                 shown = box->text();
                                 fits = label->minimumSizeHint().width() <= label->width() &&
                                        label->height() >= label->heightForWidth(label->width());
                             }}});
    TheApp().DoMessageBox(text.toStdString(), MessageBoxFlags::kIconError, nullptr);
    QVERIFY(answerer.Done());
    QVERIFY(fits);
    // The shown text may differ from the given text only by the inserted break opportunities.
    QCOMPARE(WithoutBreakOpportunities(shown), text);
}

void QvQuarnSetupAppTest::startAndEndSequenceExitWithOne() {
    testsupport::LogCapture log;
    // Set before the application object exists. The check after ExitInstance proves that the run
    // put this same handler back.
    std::set_new_handler(&NewHandlerOfTheTest);
    CQVQuarnSetupApp app;
    app.SetWorkerMode(WorkerMode::eNone);

    // The controller's end: Close from another thread once the dialog runs.
    std::unique_ptr<WorkerThread> worker;
    CMainDlg* seenDialog = nullptr;
    bool sawTitle = false;
    // Fires 50 ms later, inside the modal run that InitInstance starts. It finds the main dialog
    // and records whether it is visible with the application name as its title. It then calls
    // Close, from another thread, on what the dialog's Run returns, as the controller would.
    QTimer::singleShot(50, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<CMainDlg*>(widget); dialog != nullptr) {
                seenDialog = dialog;
                sawTitle = dialog->isVisible() && dialog->windowTitle() == "Quarn 4 Setup";
                // Kept in the outer pointer so the thread outlives the timer's lambda. The
                // WorkerThread destructor at the test's end waits for the thread and joins it.
                worker = std::make_unique<WorkerThread>([dialog] { dialog->Run().Close(); });
            }
        }
    });
    // InitInstance returns only after the dialog has closed, and it returns false.
    QVERIFY(!app.InitInstance("/LOGLEVEL:DEBUG2 /OFFLINE:1"));
    QVERIFY(seenDialog != nullptr);
    QVERIFY(sawTitle);
    QCOMPARE(app.GetWorkerEnd(), WorkerEnd::eStopped);
    QCOMPARE(app.ExitInstance(), 1);
    // The allocation-failure handler in force before the start is back.
    QVERIFY(std::get_new_handler() == &NewHandlerOfTheTest);
    // Null restores the standard behaviour, in which a failed new throws std::bad_alloc without
    // calling any handler.
    std::set_new_handler(nullptr);
    // The start logged the development key at INFO, as the override demands.
    QVERIFY(log.Contains("development signing key"));
}

// A user who dismisses every box and closes the dialog after a failure.
class DismissingUser {
public:
    // Acts every 20 ms on the user-interface thread, from inside whatever modal loop is running at
    // the time.
    DismissingUser() {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Act(); });
        timer_.start();
    }
    QStringList boxes;

private:
    void Act() {
        if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr) {
            // Each modal window is handled once. A window that was already answered, or is not yet
            // visible, is skipped on this tick.
            if (modal == lastModal_ || !modal->isVisible()) {
                return;
            }
            lastModal_ = modal;
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                boxes << box->text();
            }
            // The first of these buttons that the window has is clicked. A window with none of
            // them stays open.
            for (const char* name : {"answer2", "answer7", "answer1", "commonCancel"}) {
                if (auto* button = modal->findChild<QAbstractButton*>(name)) {
                    button->click();
                    return;
                }
            }
            return;
        }
        // When no modal window is open, the main dialog's "control1035" button is clicked once it
        // is visible, enabled and labelled "&Close".
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<CMainDlg*>(widget);
            auto* close =
                dialog != nullptr ? dialog->findChild<QPushButton*>("control1035") : nullptr;
            if (close != nullptr && dialog->isVisible() && close->isEnabled() &&
                close->text() == "&Close") {
                close->click();
            }
        }
    }

    // QPointer becomes null when the window is destroyed, so a later window at the same address is
    // not mistaken for the one already answered.
    QPointer<QWidget> lastModal_;
    QTimer timer_;
};

void QvQuarnSetupAppTest::aRealRunWithoutPackageEndsWithExitCodeOne() {
    testsupport::LogCapture log;
    CQVQuarnSetupApp app;
    // Created before InitInstance so that its timer is already running when the run's windows
    // appear.
    DismissingUser user;
    // Offline on a computer without installation and without package: the run reports that it
    // cannot install and ends.
    QVERIFY(!app.InitInstance("/OFFLINE:1"));
    QCOMPARE(app.GetWorkerEnd(), WorkerEnd::eStopped);
    QCOMPARE(app.ExitInstance(), 1);
    // At least one box was shown and dismissed during the run.
    QVERIFY(!user.boxes.isEmpty());
    QVERIFY(log.Contains("[ERROR] [qvquarnsetup]"));
}

// The program itself, unattended: an offline run without package answers its error box from the
// script, ends, and exits with 1, also with options that reach the installer.
void QvQuarnSetupAppTest::theProgramExitsWithOne() {
    const QString program =
        QString::fromStdString(testsupport::BinaryDir()) + "qvquarnsetup/ui/QuarnSetup";
    // Without the built program the test is skipped, not failed.
    if (!QFile::exists(program)) {
        QSKIP("QuarnSetup is not built (QUARN_TEST_BINARY_DIR)");
    }
    const struct {
        const char* script;
        QStringList arguments;
    } runs[] = {
        {"ok", {"/OFFLINE:1"}},
        {"ok", {"/OFFLINE:1", "/LOGLEVEL:DEBUG1", "DATADIR=/nowhere"}},
    };
    for (const auto& run : runs) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The child process takes its answers to the boxes from the named script, because no
        // answerer runs inside it.
        environment.insert("QUARN_UI_SCRIPT", run.script);
        // The child process also gets the offscreen platform, so it opens no windows on a real
        // screen.
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(environment);
        process.start(program, run.arguments);
        // A run that hangs fails after 60 seconds instead of blocking the test.
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
    }
}

// A browser stand-in that records the address it is given.
class HelpRecorder {
public:
    // Members are built in declaration order: first the folder, then the record path inside it,
    // then QUARN_OPEN_URL, which points at the script for the recorder's lifetime.
    HelpRecorder() : browser_("QUARN_OPEN_URL", folder_ / "browser") {
        // The script writes its first argument to the record file without a newline, so the file's
        // content compares equal to the address.
        testsupport::WriteFileOrFail(folder_ / "browser",
                                     "#!/bin/sh\nprintf '%s' \"$1\" > '" + record_ + "'\n");
        // Owner read, write and execute permissions, so that the script can be run.
        QVERIFY(QFile::setPermissions(QString::fromStdString(folder_ / "browser"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    // Presses F1 where the window has its keyboard focus; the help article must open.
    void PressF1In(QWidget* window) {
        QVERIFY(window != nullptr);
        // The record of an earlier press is removed first, so only this press can make the check
        // pass.
        QFile::remove(QString::fromStdString(record_));
        // F1 goes where a real keystroke would go: to the focused widget, or to the window itself
        // when nothing in it has focus.
        QWidget* focus = window->focusWidget() != nullptr ? window->focusWidget() : window;
        QTest::keyClick(focus, Qt::Key_F1);
        // The record appears only after the script has run, so the check polls for it. On failure,
        // the window's object name tells which window did not open the article.
        QTRY_VERIFY2(QFile::exists(QString::fromStdString(record_)),
                     qPrintable(window->objectName()));
        QTRY_COMPARE(testsupport::ReadFileOrFail(record_), HelpArticleUrl());
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

private:
    testsupport::TempDir folder_;
    const std::string record_ = folder_ / "address";
    testsupport::ScopedEnv browser_;
};

void QvQuarnSetupAppTest::f1OpensTheHelpArticleInEveryWindow() {
    HelpRecorder help;
    InstallHelpKey();

    SetupRun run("", WorkerMode::eNone);
    CMainDlg dialog(run);
    dialog.OnInitDialog();
    dialog.show();
    help.PressF1In(&dialog);

    SetupContext context;
    ConfirmLegalsDialog legals(context);
    QVERIFY(legals.LoadTexts());
    legals.show();
    help.PressF1In(&legals);

    InternetSettingsDialog settings(context);
    settings.show();
    help.PressF1In(&settings);

    // The modal windows: a message box and a task dialog in front of the main dialog.
    const auto pressF1InTheModalWindow = [&help] {
        help.PressF1In(QApplication::activeModalWidget());
    };
    {
        ModalAnswerer answerer({{"answer1", pressF1InTheModalWindow}});
        TheApp().DoMessageBox("Broken", MessageBoxFlags::kIconError, &dialog);
        QVERIFY(answerer.Done());
    }
    {
        // The link added with id 100 is named "commandLink100", and pressing it makes Show return
        // 100.
        ModalAnswerer answerer({{"commandLink100", pressF1InTheModalWindow}});
        TaskDialogBox box;
        box.SetParent(&dialog);
        box.AddButton(100, "Setup fortsetzen");
        QCOMPARE(box.Show(), 100);
        QVERIFY(answerer.Done());
    }
    // Removed here before the dialogs on the stack are destroyed. Cleanup removes it again for
    // runs that failed earlier.
    RemoveHelpKey();
}

QTEST_MAIN(QvQuarnSetupAppTest)
#include "qvquarnsetup_test.moc"
