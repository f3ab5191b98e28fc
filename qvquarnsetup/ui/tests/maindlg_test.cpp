// The main dialog on the offscreen platform: the per-state look, the status texts and the bar, the
// cancel questions answered as a user would, and the worker's blocking calls from a thread of its
// own.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <QDir>
#include <QImage>

#include <memory>

#include "maindlg.h"
#include "qvaux/qvlogger.h"
#include "qvquarnsetup.h"
#include "runtime/messagecatalog.h"
#include "testsupport/testsupport.h"
#include "textbreaks.h"
#include "uitestsupport.h"

// Drives the setup's main dialog under Qt Test on the offscreen platform and checks, state by
// state, what the user would see and what the worker is told. Each test starts from a fresh
// SetupRun and CMainDlg built in init with English texts. It then acts either directly on the GUI
// thread or, through WorkerThread, from a second thread whose blocking calls the GUI thread serves
// while WaitProcessingEvents keeps handling events. ModalAnswerer answers each modal box that
// opens with the next scripted button name and records its text, icon, links and parent
// visibility, so cancel questions are decided without a person. Controls are found by the object
// name "control" plus their id. The three enum metatype declarations let the data-driven tests
// carry these enums in QTest columns.
Q_DECLARE_METATYPE(ControllerState)
Q_DECLARE_METATYPE(UserAction)
Q_DECLARE_METATYPE(UninstallMode)

namespace {

// Short names for the UiInterface progress markers: a running bar (shown as maximum 0 on the
// QProgressBar, as the tests check), a hidden bar that switches to the text layout, and a value
// that leaves the bar as it is.
constexpr int kMarquee = UiInterface::ProgressMarquee;
constexpr int kHidden = UiInterface::ProgressHidden;
constexpr int kUnchanged = UiInterface::ProgressUnchanged;
// The text marker that leaves a label as it is; the tests pass it for either the main or the
// detail text.
const std::string kKeep(UiInterface::TextUnchanged);

template <typename T>
T* Control(CMainDlg& dialog, int id) {
    T* control = dialog.findChild<T*>(QStringLiteral("control%1").arg(id));
    if (control == nullptr) {
        qFatal("no control %d", id);
    }
    return control;
}

// Records the main text each time a text-and-progress request arrives, before it is handled.
class UpdateRequestWatcher final : public QObject {
public:
    // As an event filter on the dialog it sees each event sent to the dialog before CMainDlg's own
    // handling. It keeps a reference, so it must not outlive the dialog.
    explicit UpdateRequestWatcher(CMainDlg& dialog) : dialog_(dialog) {
        dialog.installEventFilter(this);
    }
    QStringList textsWhenRequested;

protected:
    // Returning false lets every event, the watched one included, go on to the dialog. The label
    // text is therefore read as it was before this request is applied.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == kUpdateTextAndProgressEvent) {
            textsWhenRequested << Control<QLabel>(dialog_, CMainDlg::kIdMainText)->text();
        }
        return false;
    }

private:
    CMainDlg& dialog_;
};

} // namespace

// Each private slot is a Qt Test case, run in declaration order with init before it and cleanup
// after it. A slot ending in _data feeds rows to the slot of the same name.
class MainDlgTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void initialisationShowsTheFirstStatusAndReadsTheCommandLine();
    void everyStateHasItsLook_data();
    void everyStateHasItsLook();
    void textMarkerAndUnchangedProgressKeepWhatIsShown();
    void hiddenBarSwitchesToTheTextLayoutAndBack();
    void twoQuickUpdatesShowOnlyTheSecond();
    void pressingCancelDecidesByState_data();
    void pressingCancelDecidesByState();
    void cancelQuestionHoldsTheWaitingWorker();
    void cancelWhileCancellingOnlyAsksForPatience();
    void closeBoxInStateTwelveAsksNothing();
    void escapeAsksLikeCancel();
    void messageBoxRequestWhileHiddenShowsTheDialogFirst();
    void retryWakesTheWaitingWorker();
    void internetSettingsButtonRunsTheHook();
    void closeEndsTheModalRun();
    void germanTextsAndMnemonics();
    void everyControlHasAnAccessibleName();
    void theRunningBarRunsOnBehindAFailureBox();
    void aWordWiderThanTheDialogWraps();
    void aRecordedRunPicturesWhatTheUserSees();

private:
    // Applies a state as the worker does: from a thread of its own, blocking until it took effect.
    void ShowStateFromWorker(ControllerState state);

    // Made anew by init for each test. The dialog is built on it, which is why cleanup resets the
    // dialog first.
    std::unique_ptr<SetupRun> run_;
    std::unique_ptr<CMainDlg> dialog_;
    // The catalog language saved once in initTestCase and put back after each test, since init
    // forces English and one test switches to German.
    char language_ = '-';
};

void MainDlgTest::initTestCase() {
    // Without this, hiding or closing a tested dialog could end the application event loop that
    // later tests still need.
    QApplication::setQuitOnLastWindowClosed(false);
    QuietOffscreenPlatform();
    language_ = GetMessageCatalog().GetLanguage();
}

void MainDlgTest::init() {
    // English is set before the run and the dialog are built, so every text checked below comes
    // from that catalog. The tests then make the worker's calls themselves, either on WorkerThread
    // or directly.
    GetMessageCatalog().SetLanguage('E');
    run_ = std::make_unique<SetupRun>("/OFFLINE:1 DATADIR=/x", WorkerMode::eNone);
    dialog_ = std::make_unique<CMainDlg>(*run_);
    // OnInitDialog sets the first status before show. processEvents lets the show and any pending
    // update take effect before a test reads the controls.
    dialog_->OnInitDialog();
    dialog_->show();
    QCoreApplication::processEvents();
}

void MainDlgTest::cleanup() {
    // The dialog goes before the run it was built on, then the saved language is restored.
    dialog_.reset();
    run_.reset();
    GetMessageCatalog().SetLanguage(language_);
}

void MainDlgTest::ShowStateFromWorker(ControllerState state) {
    // The state is set first. ShowState then runs on a second thread while WaitProcessingEvents
    // keeps the GUI thread serving it. A failing QVERIFY here records the failure and returns from
    // this helper only.
    dialog_->Context().state = state;
    WorkerThread worker([this] { run_->ShowState(); });
    QVERIFY(worker.WaitProcessingEvents());
}

void MainDlgTest::initialisationShowsTheFirstStatusAndReadsTheCommandLine() {
    CMainDlg& dialog = *dialog_;
    // Worked example: the command line "/OFFLINE:1 DATADIR=/x" comes back as offline set and
    // commandLine " DATADIR=/x". The offline switch is taken out, and the rest is kept with its
    // leading space.
    QCOMPARE(dialog.windowTitle(), QString("Quarn 4 Setup"));
    QCOMPARE(Control<QLabel>(dialog, CMainDlg::kIdMainText)->text(),
             QString("Checking setup file..."));
    QCOMPARE(Control<QLabel>(dialog, CMainDlg::kIdDetailText)->text(), QString());
    auto* bar = Control<QProgressBar>(dialog, CMainDlg::kIdProgress);
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->maximum(), 0); // running
    // Retry and the settings button start hidden. Cancel carries its mnemonic ampersand.
    QVERIFY(Control<QPushButton>(dialog, CMainDlg::kIdRetry)->isHidden());
    QVERIFY(Control<QPushButton>(dialog, CMainDlg::kIdInternetSettings)->isHidden());
    QCOMPARE(Control<QPushButton>(dialog, CMainDlg::kIdCancel)->text(), QString("&Cancel"));
    QVERIFY(dialog.Context().offline);
    QCOMPARE(dialog.Context().commandLine, std::string(" DATADIR=/x"));
}

// The look after the state, starting from state 4's (every button shown) so that the unchanged
// ones can be seen to stay.
void MainDlgTest::everyStateHasItsLook_data() {
    // Columns: the state to apply and whether the dialog is hidden before it. Then the expected
    // window visibility, whether settings and Retry are shown (each also enabled exactly when
    // shown), the Cancel text and enabled flag, and whether Retry carries the shield.
    QTest::addColumn<ControllerState>("state");
    QTest::addColumn<bool>("startHidden");
    QTest::addColumn<bool>("windowVisible");
    QTest::addColumn<bool>("settingsShown");
    QTest::addColumn<bool>("retryShown");
    QTest::addColumn<QString>("cancelText");
    QTest::addColumn<bool>("cancelEnabled");
    QTest::addColumn<bool>("shield");

    using S = ControllerState;
    const QString cancel = "&Cancel";
    const QString close = "&Close";
    // Rows 1 and 14 end with the window hidden. Rows 2 and 13 start hidden and expect the window
    // back. Only row 12 disables Cancel, and only row 13 expects the shield.
    QTest::newRow("0 working") << S::eWorkingOnSomething << false << true << false << false
                               << cancel << true << false;
    QTest::newRow("1 agreement asked") << S::eRequestingLegalsConfirmation << false << false << true
                                       << true << close << false << false;
    QTest::newRow("2 agreement done")
        << S::eFinishedLegalsConfirmation << true << true << true << true << close << true << false;
    QTest::newRow("3 checking") << S::eGettingOnlineVersionInfo << false << true << false << false
                                << cancel << true << false;
    QTest::newRow("4 check failed") << S::eFailedToGetOnlineVersionInfo << false << true << true
                                    << true << close << true << false;
    QTest::newRow("5 windows refused")
        << S::eWindowsIsBlacklisted << false << true << false << false << cancel << true << false;
    QTest::newRow("6 downloading")
        << S::eDownloadingMsi << false << true << false << false << cancel << true << false;
    QTest::newRow("7 download failed")
        << S::eFailedToDownloadMsi << false << true << true << true << close << true << false;
    QTest::newRow("8 preparing") << S::ePreparingFileToExecute << false << true << false << false
                                 << cancel << true << false;
    QTest::newRow("9 preparation failed") << S::eFailedToPrepareFileToExecute << false << true
                                          << true << true << close << true << false;
    QTest::newRow("10 validating") << S::eValidatingFileToExecute << false << true << false << false
                                   << cancel << true << false;
    QTest::newRow("11 saving") << S::eSavingMsiToDataDir << false << true << false << false
                               << cancel << true << false;
    QTest::newRow("12 starting installer")
        << S::eStartingMsiExec << false << true << false << false << cancel << false << false;
    QTest::newRow("13 installer failed")
        << S::eFailedToStartMsiExec << true << true << true << true << close << true << true;
    QTest::newRow("14 installer running")
        << S::eMsiExecRunning << false << false << true << true << close << false << false;
}

void MainDlgTest::everyStateHasItsLook() {
    QFETCH(ControllerState, state);
    QFETCH(bool, startHidden);
    QFETCH(bool, windowVisible);
    QFETCH(bool, settingsShown);
    QFETCH(bool, retryShown);
    QFETCH(QString, cancelText);
    QFETCH(bool, cancelEnabled);
    QFETCH(bool, shield);

    CMainDlg& dialog = *dialog_;
    ShowStateFromWorker(ControllerState::eFailedToGetOnlineVersionInfo);
    // hide() runs on the GUI thread between the two states, so a row can check whether its own
    // state brings the window back.
    if (startHidden) {
        dialog.hide();
    }

    // What the worker sees right after the call: the change has taken effect.
    dialog.Context().state = state;
    // Read in the worker right after ShowState returns. A late update would show here as a
    // mismatch even if the final look below matched.
    bool visibleAfterCall = false;
    bool retryShownAfterCall = false;
    WorkerThread worker([&] {
        dialog.Run().ShowState();
        visibleAfterCall = dialog.isVisible();
        retryShownAfterCall = !Control<QPushButton>(dialog, CMainDlg::kIdRetry)->isHidden();
    });
    QVERIFY(worker.WaitProcessingEvents());
    QCOMPARE(visibleAfterCall, windowVisible);
    QCOMPARE(retryShownAfterCall, retryShown);

    // Once the worker has ended, the same look is checked again on the GUI thread, with enabled
    // tied to shown for both buttons.
    QCOMPARE(dialog.isVisible(), windowVisible);
    auto* settings = Control<QPushButton>(dialog, CMainDlg::kIdInternetSettings);
    auto* retry = Control<QPushButton>(dialog, CMainDlg::kIdRetry);
    auto* cancelButton = Control<QPushButton>(dialog, CMainDlg::kIdCancel);
    QCOMPARE(!settings->isHidden(), settingsShown);
    QCOMPARE(settings->isEnabled(), settingsShown);
    QCOMPARE(!retry->isHidden(), retryShown);
    QCOMPARE(retry->isEnabled(), retryShown);
    QCOMPARE(cancelButton->text(), cancelText);
    QCOMPARE(cancelButton->isEnabled(), cancelEnabled);
    // The shield is checked twice: once as the dialog's own flag and once as an icon actually set
    // on Retry.
    QCOMPARE(dialog.RetryHasShield(), shield);
    QCOMPARE(!retry->icon().isNull(), shield);
}

void MainDlgTest::textMarkerAndUnchangedProgressKeepWhatIsShown() {
    CMainDlg& dialog = *dialog_;
    auto* mainText = Control<QLabel>(dialog, CMainDlg::kIdMainText);
    auto* detailText = Control<QLabel>(dialog, CMainDlg::kIdDetailText);
    auto* bar = Control<QProgressBar>(dialog, CMainDlg::kIdProgress);

    // Positions are on a scale of 1000, so 250 puts the bar at a quarter.
    dialog.Run().UpdateTextAndProgress("Loading setup file", "1 MB of 40 MB", 250);
    // Updates reach the dialog as events, so each call is followed by processEvents before the
    // controls are read.
    QCoreApplication::processEvents();
    QCOMPARE(mainText->text(), QString("Loading setup file"));
    QCOMPARE(bar->maximum(), 1000);
    QCOMPARE(bar->value(), 250);

    // "---" keeps the main text; the detail and the bar change.
    dialog.Run().UpdateTextAndProgress(kKeep, "2 MB of 40 MB", 500);
    QCoreApplication::processEvents();
    QCOMPARE(mainText->text(), QString("Loading setup file"));
    QCOMPARE(detailText->text(), QString("2 MB of 40 MB"));
    QCOMPARE(bar->value(), 500);

    // ProgressUnchanged changes only the texts.
    dialog.Run().UpdateTextAndProgress("Validating setup file", kKeep, kUnchanged);
    QCoreApplication::processEvents();
    QCOMPARE(mainText->text(), QString("Validating setup file"));
    QCOMPARE(detailText->text(), QString("2 MB of 40 MB"));
    QCOMPARE(bar->value(), 500);
    QVERIFY(bar->isVisible());

    // An empty text clears; a running bar after a position.
    dialog.Run().UpdateTextAndProgress(kKeep, "", kMarquee);
    QCoreApplication::processEvents();
    QCOMPARE(detailText->text(), QString());
    // Maximum 0 is Qt's busy-indicator bar, which is how the running marker shows here even right
    // after a position.
    QCOMPARE(bar->maximum(), 0);
}

void MainDlgTest::hiddenBarSwitchesToTheTextLayoutAndBack() {
    CMainDlg& dialog = *dialog_;
    auto* mainText = Control<QLabel>(dialog, CMainDlg::kIdMainText);
    auto* detailText = Control<QLabel>(dialog, CMainDlg::kIdDetailText);
    auto* bar = Control<QProgressBar>(dialog, CMainDlg::kIdProgress);

    // A position gives the progress layout, with the main text centred.
    dialog.Run().UpdateTextAndProgress("Loading setup file", "1 MB of 40 MB", 300);
    QCoreApplication::processEvents();
    QVERIFY(dialog.ProgressLayout());
    QVERIFY(mainText->alignment() & Qt::AlignHCenter);

    // kHidden switches to the text layout: the bar and the detail go, and the multi-line failure
    // text is left-aligned.
    dialog.Run().UpdateTextAndProgress("Failed to download the updated setup.\n\nReason: time-out",
                                       "", kHidden);
    QCoreApplication::processEvents();
    QVERIFY(!dialog.ProgressLayout());
    QVERIFY(!bar->isVisible());
    QVERIFY(!detailText->isVisible());
    QVERIFY(mainText->alignment() & Qt::AlignLeft);

    // A position after a hidden bar brings back the bar, the detail and the centring. It shows the
    // new value 400 of 1000 and the detail given in this same call.
    dialog.Run().UpdateTextAndProgress("Loading setup file", "3 MB of 40 MB", 400);
    QCoreApplication::processEvents();
    QVERIFY(dialog.ProgressLayout());
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->maximum(), 1000);
    QCOMPARE(bar->value(), 400);
    QVERIFY(detailText->isVisible());
    QCOMPARE(detailText->text(), QString("3 MB of 40 MB"));
    QVERIFY(mainText->alignment() & Qt::AlignHCenter);
}

void MainDlgTest::twoQuickUpdatesShowOnlyTheSecond() {
    CMainDlg& dialog = *dialog_;
    // Events left over from init are handled first, so the watcher records only the two requests
    // made below.
    QCoreApplication::processEvents();
    UpdateRequestWatcher watcher(dialog);
    // Two requests arrive, but their values are read when each one is handled. By the time the
    // first is handled, both calls have stored theirs. The first therefore applies "second", and
    // the second request finds "second" already on screen.
    WorkerThread worker([&] {
        dialog.Run().UpdateTextAndProgress("first", "one", 100);
        dialog.Run().UpdateTextAndProgress("second", "two", 200);
    });
    QVERIFY(worker.WaitProcessingEvents());
    QCoreApplication::processEvents();
    // The first request already shows the second values; "first" is never on screen.
    QCOMPARE(watcher.textsWhenRequested, QStringList({"Checking setup file...", "second"}));
    QCOMPARE(Control<QLabel>(dialog, CMainDlg::kIdDetailText)->text(), QString("two"));
    QCOMPARE(Control<QProgressBar>(dialog, CMainDlg::kIdProgress)->value(), 200);
}

// Cancel in each state, answered as the user would: the decision handed to the worker and what was
// asked.
void MainDlgTest::pressingCancelDecidesByState_data() {
    // Columns: the state and whether a present package is set. Then the uninstall mode and whether
    // an installed local package is set, the scripted answers by button name, the texts expected
    // in order, the action handed to the worker, and the uninstall mode afterwards.
    QTest::addColumn<ControllerState>("state");
    QTest::addColumn<bool>("present");
    QTest::addColumn<UninstallMode>("uninstall");
    QTest::addColumn<bool>("installedPackage");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<UserAction>("expected");
    QTest::addColumn<UninstallMode>("uninstallAfter");

    using S = ControllerState;
    using A = UserAction;
    const UninstallMode none = UninstallMode::eUninstallNone;
    const UninstallMode requested = UninstallMode::eUninstallRequested;
    const UninstallMode withInstalled = UninstallMode::eUninstallWithInstalledPackage;
    const QString reallyExit = "Really exit the Quarn setup?";
    const QString reallyCancelDownload = "Do you really want to cancel the download?";
    const QString reallyExitUninstall = "Really exit the Quarn deinstallation?";

    // The rows pair answer7 with No and answer6 with Yes on the plain question. A No leaves the
    // worker at eRetry, and a Yes in these states ends with eCancel.
    QTest::newRow("working, No") << S::eWorkingOnSomething << true << none << false
                                 << QStringList{"answer7"} << QStringList{reallyExit} << A::eRetry
                                 << none;
    QTest::newRow("preparing, Yes")
        << S::ePreparingFileToExecute << true << none << false << QStringList{"answer6"}
        << QStringList{reallyExit} << A::eCancel << none;
    QTest::newRow("validating, Yes")
        << S::eValidatingFileToExecute << true << none << false << QStringList{"answer6"}
        << QStringList{reallyExit} << A::eCancel << none;
    QTest::newRow("saving, No") << S::eSavingMsiToDataDir << true << none << false
                                << QStringList{"answer7"} << QStringList{reallyExit} << A::eRetry
                                << none;
    // States with nothing to confirm open no box. States 3, 5, 9 and 13 cancel at once, while 1,
    // 2, 12 and 14 keep eRetry.
    QTest::newRow("checking online ends at once")
        << S::eGettingOnlineVersionInfo << true << none << false << QStringList{} << QStringList{}
        << A::eCancel << none;
    QTest::newRow("windows refused") << S::eWindowsIsBlacklisted << true << none << false
                                     << QStringList{} << QStringList{} << A::eCancel << none;
    QTest::newRow("preparation failed") << S::eFailedToPrepareFileToExecute << true << none << false
                                        << QStringList{} << QStringList{} << A::eCancel << none;
    QTest::newRow("installer failed") << S::eFailedToStartMsiExec << true << none << false
                                      << QStringList{} << QStringList{} << A::eCancel << none;
    QTest::newRow("agreement asked") << S::eRequestingLegalsConfirmation << true << none << false
                                     << QStringList{} << QStringList{} << A::eRetry << none;
    QTest::newRow("agreement done") << S::eFinishedLegalsConfirmation << true << none << false
                                    << QStringList{} << QStringList{} << A::eRetry << none;
    QTest::newRow("installer starting") << S::eStartingMsiExec << true << none << false
                                        << QStringList{} << QStringList{} << A::eRetry << none;
    QTest::newRow("installer running") << S::eMsiExecRunning << true << none << false
                                       << QStringList{} << QStringList{} << A::eRetry << none;
    // After a failed check, choice box A appears only when a present package exists. In it,
    // commandLink100 continues with that package as eUsePresentSetup and commandLink101 exits.
    QTest::newRow("check failed, no package")
        << S::eFailedToGetOnlineVersionInfo << false << none << false << QStringList{}
        << QStringList{} << A::eCancel << none;
    QTest::newRow("check failed, A: continue")
        << S::eFailedToGetOnlineVersionInfo << true << none << false
        << QStringList{"commandLink100"} << QStringList{reallyExit} << A::eUsePresentSetup << none;
    QTest::newRow("check failed, A: exit")
        << S::eFailedToGetOnlineVersionInfo << true << none << false
        << QStringList{"commandLink101"} << QStringList{reallyExit} << A::eCancel << none;
    // The common Cancel of box A closes it without a choice and keeps the worker at eRetry.
    QTest::newRow("download failed, A: Cancel")
        << S::eFailedToDownloadMsi << true << none << false << QStringList{"commonCancel"}
        << QStringList{reallyExit} << A::eRetry << none;
    // During a download, a Yes to the first question leads to box B only when a present package
    // exists. Without one, the Yes ends with eCancel.
    QTest::newRow("downloading, No")
        << S::eDownloadingMsi << true << none << false << QStringList{"answer7"}
        << QStringList{reallyCancelDownload} << A::eRetry << none;
    QTest::newRow("downloading, Yes, no package")
        << S::eDownloadingMsi << false << none << false << QStringList{"answer6"}
        << QStringList{reallyCancelDownload} << A::eCancel << none;
    // In box B, commandLink99 resumes the download (eRetry), commandLink100 continues with the
    // present setup, and commandLink101 exits.
    QTest::newRow("downloading, B: resume")
        << S::eDownloadingMsi << true << none << false << QStringList{"answer6", "commandLink99"}
        << QStringList{reallyCancelDownload, reallyExit} << A::eRetry << none;
    QTest::newRow("downloading, B: continue")
        << S::eDownloadingMsi << true << none << false << QStringList{"answer6", "commandLink100"}
        << QStringList{reallyCancelDownload, reallyExit} << A::eUsePresentSetup << none;
    QTest::newRow("downloading, B: exit")
        << S::eDownloadingMsi << true << none << false << QStringList{"answer6", "commandLink101"}
        << QStringList{reallyCancelDownload, reallyExit} << A::eCancel << none;
    // With an uninstall requested, box C depends on an installed local package rather than a
    // present one. The continue row has no present package, yet it still gets eUsePresentSetup and
    // moves the mode to eUninstallWithInstalledPackage.
    QTest::newRow("uninstalling, no installed package")
        << S::eDownloadingMsi << true << requested << false << QStringList{"answer6"}
        << QStringList{reallyCancelDownload} << A::eCancel << requested;
    QTest::newRow("uninstalling, C: resume")
        << S::eDownloadingMsi << true << requested << true
        << QStringList{"answer6", "commandLink99"}
        << QStringList{reallyCancelDownload, reallyExitUninstall} << A::eRetry << requested;
    QTest::newRow("uninstalling, C: continue")
        << S::eDownloadingMsi << false << requested << true
        << QStringList{"answer6", "commandLink100"}
        << QStringList{reallyCancelDownload, reallyExitUninstall} << A::eUsePresentSetup
        << withInstalled;
    QTest::newRow("uninstalling, C: exit")
        << S::eDownloadingMsi << true << requested << true
        << QStringList{"answer6", "commandLink101"}
        << QStringList{reallyCancelDownload, reallyExitUninstall} << A::eCancel << requested;
}

void MainDlgTest::pressingCancelDecidesByState() {
    QFETCH(ControllerState, state);
    QFETCH(bool, present);
    QFETCH(UninstallMode, uninstall);
    QFETCH(bool, installedPackage);
    QFETCH(QStringList, answers);
    QFETCH(QStringList, asked);
    QFETCH(UserAction, expected);
    QFETCH(UninstallMode, uninstallAfter);

    CMainDlg& dialog = *dialog_;
    SetupContext& context = dialog.Context();
    // The state is applied before the context is filled. show() then undoes any hiding the state
    // did, so every box opens over a visible parent.
    ShowStateFromWorker(state);
    dialog.show();
    if (present) {
        context.presentPackage.packageId = "{present}";
        context.presentPackage.version = "4.1.2";
    }
    // The online version 4.2.0 and the present 4.1.2 come back in the link notes checked below.
    context.onlineInfo.Version = "4.2.0";
    context.uninstallMode = uninstall;
    if (installedPackage) {
        context.installedLocalPackage = "/cache/1a2b.msi";
    }

    // Each expected answer becomes one scripted reply, taken in order as the boxes open.
    std::vector<ModalAnswer> script;
    for (const QString& answer : answers) {
        script.push_back({answer});
    }
    ModalAnswerer answerer(script);
    // The answerer is in place before the click, so it is ready when the cancel handling opens its
    // first box.
    QTest::mouseClick(Control<QPushButton>(dialog, CMainDlg::kIdCancel), Qt::LeftButton);
    QCoreApplication::processEvents();

    QVERIFY(answerer.Done());
    QStringList seen;
    for (const SeenModal& modal : answerer.Seen()) {
        seen << modal.text;
    }
    QCOMPARE(seen, asked);
    QCOMPARE(context.userAction.load(), expected);
    QCOMPARE(context.uninstallMode, uninstallAfter);
    // Only a decision that stops the worker sets cancelRequested and shows the stopping text over
    // a running bar. eRetry leaves cancelRequested at zero.
    const bool stopping =
        expected == UserAction::eCancel || expected == UserAction::eUsePresentSetup;
    QCOMPARE(context.cancelRequested.load() != 0, stopping);
    if (stopping) {
        QCOMPARE(Control<QLabel>(dialog, CMainDlg::kIdMainText)->text(),
                 QString("Stopping operation..."));
        QCOMPARE(Control<QProgressBar>(dialog, CMainDlg::kIdProgress)->maximum(), 0);
    }
    // The task dialogs: links with their notes, the common Cancel button only in A.
    for (const SeenModal& modal : answerer.Seen()) {
        if (modal.objectName != "quarnTaskDialog") {
            QCOMPARE(modal.icon, int(QMessageBox::Question));
            continue;
        }
        QVERIFY(modal.parentVisible);
        // Each link reads "title|note". Box B offers resume, continue with the present version and
        // exit. Box C offers the same for the deinstallation. Box A offers only continue and exit,
        // adds the common Cancel, and has content text that depends on which failure led to it.
        if (state == ControllerState::eDownloadingMsi &&
            uninstall == UninstallMode::eUninstallNone) {
            QCOMPARE(modal.links,
                     QStringList({"Resume Download (recommended)|4.2.0 is being downloaded",
                                  "Continue Setup|4.1.2 will be installed", "Exit Setup|"}));
            QVERIFY(!modal.commonCancel);
        } else if (state == ControllerState::eDownloadingMsi) {
            QCOMPARE(modal.links,
                     QStringList({"Resume Download (recommended)|4.2.0 is being downloaded",
                                  "Continue Deinstallation|The outdated version of the setup will "
                                  "be used.",
                                  "Exit Deinstallation|"}));
            QVERIFY(!modal.commonCancel);
        } else {
            QCOMPARE(modal.links,
                     QStringList({"Continue Setup|4.1.2 will be installed", "Exit Setup|"}));
            QVERIFY(modal.commonCancel);
            QVERIFY(modal.content.startsWith(state == ControllerState::eFailedToDownloadMsi
                                                 ? "No updated version"
                                                 : "The setup could not check"));
        }
    }
}

void MainDlgTest::cancelQuestionHoldsTheWaitingWorker() {
    CMainDlg& dialog = *dialog_;
    ShowStateFromWorker(ControllerState::eDownloadingMsi);
    // Atomics, because the worker thread and the answer callback on the GUI thread both touch
    // them.
    std::atomic<bool> workerWoke{false};
    std::atomic<bool> questionSeenWhileWaiting{false};
    WorkerThread worker([&] {
        dialog.Run().WaitForUserAction();
        workerWoke = true;
    });
    // The wait gives the worker time to start waiting before the click comes.
    QTest::qWait(50);
    // While the question is open the worker waits on; the answer No lets it go on downloading.
    ModalAnswerer answerer({{"answer7", [&] {
                                 questionSeenWhileWaiting =
                                     !workerWoke &&
                                     dialog.Context().userAction == UserAction::eCancelQuestionOpen;
                             }}});
    QTest::mouseClick(Control<QPushButton>(dialog, CMainDlg::kIdCancel), Qt::LeftButton);
    // Only after the No does the worker wake, with eRetry and no cancel requested.
    QVERIFY(worker.WaitProcessingEvents());
    QVERIFY(questionSeenWhileWaiting);
    QVERIFY(workerWoke);
    QCOMPARE(dialog.Context().userAction.load(), UserAction::eRetry);
    QCOMPARE(dialog.Context().cancelRequested.load(), std::uint8_t{0});
}

void MainDlgTest::cancelWhileCancellingOnlyAsksForPatience() {
    CMainDlg& dialog = *dialog_;
    ShowStateFromWorker(ControllerState::eDownloadingMsi);
    // With a cancel already requested, the click asks no question. It only shows the information
    // box that answer1 closes, and the action reads eCancel afterwards.
    dialog.Context().cancelRequested = 1;
    ModalAnswerer answerer({{"answer1"}});
    QTest::mouseClick(Control<QPushButton>(dialog, CMainDlg::kIdCancel), Qt::LeftButton);
    QVERIFY(answerer.Done());
    QCOMPARE(answerer.Seen().front().text, QString("Stopping operation.\n\nPlease be patient."));
    QCOMPARE(answerer.Seen().front().icon, int(QMessageBox::Information));
    QCOMPARE(dialog.Context().userAction.load(), UserAction::eCancel);
}

void MainDlgTest::closeBoxInStateTwelveAsksNothing() {
    CMainDlg& dialog = *dialog_;
    ShowStateFromWorker(ControllerState::eStartingMsiExec);
    // State 12 disables Cancel, yet the close box still goes through the cancel handling.
    QVERIFY(!Control<QPushButton>(dialog, CMainDlg::kIdCancel)->isEnabled());
    ModalAnswerer answerer({});
    QVERIFY(!dialog.close()); // the close box: handled like Cancel, the dialog stays
    QCoreApplication::processEvents();
    QVERIFY(answerer.Seen().empty());
    QVERIFY(dialog.isVisible());
    QVERIFY(!dialog.HasEnded());
    // Nothing was asked and nothing changed: the worker keeps eRetry and no cancel is requested.
    QCOMPARE(dialog.Context().userAction.load(), UserAction::eRetry);
    QCOMPARE(dialog.Context().cancelRequested.load(), std::uint8_t{0});
}

void MainDlgTest::escapeAsksLikeCancel() {
    CMainDlg& dialog = *dialog_;
    ShowStateFromWorker(ControllerState::eWorkingOnSomething);
    ModalAnswerer answerer({{"answer7"}});
    // Escape goes the same way as the Cancel button. Answered No, it neither ends the dialog nor
    // changes eRetry.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QCoreApplication::processEvents();
    QVERIFY(answerer.Done());
    QCOMPARE(answerer.Seen().front().text, QString("Really exit the Quarn setup?"));
    QVERIFY(!dialog.HasEnded());
    QCOMPARE(dialog.Context().userAction.load(), UserAction::eRetry);
}

void MainDlgTest::messageBoxRequestWhileHiddenShowsTheDialogFirst() {
    CMainDlg& dialog = *dialog_;
    // State 14 hides the window, so the box request starts with no visible parent.
    ShowStateFromWorker(ControllerState::eMsiExecRunning);
    QVERIFY(!dialog.isVisible());
    ModalAnswerer answerer({{"answer6"}});
    int answer = 0;
    // ShowMessageBox blocks the worker until the box is answered on the GUI thread, and answer6
    // comes back as kYes.
    WorkerThread worker([&] {
        answer = dialog.Run().ShowMessageBox(
            "The Windows Installer has exited with error code 1603.", MessageBoxFlags::kYesNo);
    });
    QVERIFY(worker.WaitProcessingEvents());
    QCOMPARE(answer, MessageBoxResult::kYes);
    // The dialog is shown again before the box opens, as parentVisible records.
    QVERIFY(dialog.isVisible());
    QCOMPARE(answerer.Seen().size(), std::size_t{1});
    QVERIFY(answerer.Seen().front().parentVisible);
    // Flags without an icon get the information icon.
    QCOMPARE(answerer.Seen().front().icon, int(QMessageBox::Information));
}

void MainDlgTest::retryWakesTheWaitingWorker() {
    CMainDlg& dialog = *dialog_;
    ShowStateFromWorker(ControllerState::eFailedToStartMsiExec);
    WorkerThread worker([&] { dialog.Run().WaitForUserAction(); });
    // After 20 ms the worker must still be waiting. Only the Retry click releases it, with eRetry.
    QTest::qWait(20);
    QVERIFY(!worker.Finished());
    QTest::mouseClick(Control<QPushButton>(dialog, CMainDlg::kIdRetry), Qt::LeftButton);
    QVERIFY(worker.WaitProcessingEvents());
    QCOMPARE(dialog.Context().userAction.load(), UserAction::eRetry);
}

void MainDlgTest::internetSettingsButtonRunsTheHook() {
    CMainDlg& dialog = *dialog_;
    ShowStateFromWorker(ControllerState::eFailedToDownloadMsi);
    SetupContext* seenContext = nullptr;
    QWidget* seenParent = nullptr;
    // The hook is expected to get the dialog's own context and the dialog itself as parent. Both
    // are captured by address so identity can be compared.
    dialog.SetInternetSettingsHook([&](SetupContext& context, QWidget* parent) {
        seenContext = &context;
        seenParent = parent;
    });
    QTest::mouseClick(Control<QPushButton>(dialog, CMainDlg::kIdInternetSettings), Qt::LeftButton);
    QCOMPARE(seenContext, &dialog.Context());
    QCOMPARE(seenParent, static_cast<QWidget*>(&dialog));
}

void MainDlgTest::closeEndsTheModalRun() {
    // A run and dialog of its own, since this test ends the dialog's modal run.
    SetupRun run("", WorkerMode::eNone);
    auto dialog = std::make_unique<CMainDlg>(run);
    std::unique_ptr<WorkerThread> worker;
    // A timer makes the worker only once DoModal's event loop is running, so Close arrives from
    // another thread while the dialog is modal. The worker is declared after run and dialog, so it
    // is destroyed before them.
    QTimer::singleShot(20, [&] { worker = std::make_unique<WorkerThread>([&] { run.Close(); }); });
    // Returns once the Close made from the worker has ended the dialog.
    dialog->DoModal();
    QVERIFY(dialog->IsClosing());
    QVERIFY(dialog->HasEnded());
    QVERIFY(!dialog->isVisible());
    // Requests after the end are answered without anybody.
    QCOMPARE(run.ShowMessageBox("late", MessageBoxFlags::kYesNo), MessageBoxResult::kNo);
    // StopWorker, too, still answers after the end and reports eStopped.
    QCOMPARE(run.StopWorker(), WorkerEnd::eStopped);
}

void MainDlgTest::germanTextsAndMnemonics() {
    // The language is set before the run and the dialog are built. cleanup restores it.
    GetMessageCatalog().SetLanguage('D');
    SetupRun run("", WorkerMode::eNone);
    CMainDlg dialog(run);
    dialog.OnInitDialog();
    QCoreApplication::processEvents();
    QCOMPARE(Control<QLabel>(dialog, CMainDlg::kIdMainText)->text(),
             QString("Setupdatei wird überprüft..."));
    QCOMPARE(Control<QPushButton>(dialog, CMainDlg::kIdRetry)->text(),
             QString("&Erneut versuchen"));
    QCOMPARE(Control<QPushButton>(dialog, CMainDlg::kIdCancel)->text(), QString("&Abbrechen"));
    QCOMPARE(Control<QPushButton>(dialog, CMainDlg::kIdInternetSettings)->text(),
             QString("&Interneteinstellungen..."));
    // ShowState is called here on the GUI thread without a worker. In state 7 Cancel turns into
    // the close text.
    dialog.Context().state = ControllerState::eFailedToDownloadMsi;
    dialog.Run().ShowState();
    QCOMPARE(Control<QPushButton>(dialog, CMainDlg::kIdCancel)->text(), QString("&Beenden"));
}

void MainDlgTest::everyControlHasAnAccessibleName() {
    CMainDlg& dialog = *dialog_;
    // State 13 shows all three buttons and the shield, so every control is present to be named.
    ShowStateFromWorker(ControllerState::eFailedToStartMsiExec);
    QVERIFY(!dialog.accessibleName().isEmpty());
    for (const int id : {CMainDlg::kIdMainText, CMainDlg::kIdProgress, CMainDlg::kIdDetailText}) {
        // The id is printed on failure to tell which control lacked a name.
        QVERIFY2(!Control<QWidget>(dialog, id)->accessibleName().isEmpty(),
                 qPrintable(QString::number(id)));
    }
    // Buttons are named by their texts; the shield is described.
    QVERIFY(!Control<QPushButton>(dialog, CMainDlg::kIdRetry)->accessibleDescription().isEmpty());
    // The keyboard reaches the buttons in reading order.
    QCOMPARE(Control<QPushButton>(dialog, CMainDlg::kIdInternetSettings)->nextInFocusChain(),
             static_cast<QWidget*>(Control<QPushButton>(dialog, CMainDlg::kIdRetry)));
    QCOMPARE(Control<QPushButton>(dialog, CMainDlg::kIdRetry)->nextInFocusChain(),
             static_cast<QWidget*>(Control<QPushButton>(dialog, CMainDlg::kIdCancel)));
}

// A failure clears the detail and sets the position 0, then asks: the bar behind the box keeps
// running instead of standing empty.
void MainDlgTest::theRunningBarRunsOnBehindAFailureBox() {
    CMainDlg& dialog = *dialog_;
    // State 3 runs the bar. It is set running again explicitly here before the failure.
    ShowStateFromWorker(ControllerState::eGettingOnlineVersionInfo);
    dialog.Run().UpdateTextAndProgress("Looking for an updated setup...", "", kMarquee);
    QCoreApplication::processEvents();
    auto* bar = Control<QProgressBar>(dialog, CMainDlg::kIdProgress);
    bool runningWhileAsked = false;
    // The answer callback runs while the box is open, so it reads the bar as the user would see it
    // behind the box, not after the worker is done.
    ModalAnswerer answerer(
        {{"answer1", [&] { runningWhileAsked = bar->isVisible() && bar->maximum() == 0; }}});
    WorkerThread worker([&] {
        dialog.Run().UpdateTextAndProgress(kKeep, "", 0);
        dialog.Run().ShowMessageBox("The server cannot be reached.", MessageBoxFlags::kIconWarning);
    });
    QVERIFY(worker.WaitProcessingEvents());
    QVERIFY(answerer.Done());
    QVERIFY(runningWhileAsked);
}

// A path with a folder name wider than the dialog wraps inside the name instead of running out of
// the text area; nothing of it is cut off, and a copy of the text cannot carry the break marks.
void MainDlgTest::aWordWiderThanTheDialogWraps() {
    CMainDlg& dialog = *dialog_;
    auto* text = Control<QLabel>(dialog, CMainDlg::kIdMainText);
    // A folder name of 160 letters, far wider than the dialog at its fixed width.
    const std::string path = "/home/anna/" + std::string(160, 'q') + "/quarn.msi";
    const std::string message = "Failed to store the updated setup.\n\nPath: " + path;
    dialog.Run().UpdateTextAndProgress(message, "", kHidden);
    QCoreApplication::processEvents();
    QCOMPARE(WithoutBreakOpportunities(text->text()), QString::fromStdString(message));
    // A minimum hint within the width shows that the long word no longer forces the label wider.
    // The hint's width is printed on failure.
    QVERIFY2(text->minimumSizeHint().width() <= text->width(),
             qPrintable(QString::number(text->minimumSizeHint().width())));
    QTRY_VERIFY(text->height() >= text->heightForWidth(text->width())); // once laid out
    // Because the text carries break marks, the label is not selectable, so nothing can be copied
    // with them.
    QCOMPARE(text->textInteractionFlags(), Qt::NoTextInteraction);
    QCOMPARE(dialog.width(), dialog.minimumWidth()); // the dialog's width stays

    // Texts whose words fit stay as they are, and selectable.
    dialog.Run().UpdateTextAndProgress("Failed to store the updated setup.", "", kHidden);
    QCoreApplication::processEvents();
    QCOMPARE(text->text(), QString("Failed to store the updated setup."));
    QCOMPARE(text->textInteractionFlags(), Qt::TextSelectableByMouse);
}

// The run pictures itself as the user sees it: the window at each state once its status shows, a
// box the user answers, and a box the script answered (drawn without being shown); nothing of a
// hidden window.
void MainDlgTest::aRecordedRunPicturesWhatTheUserSees() {
    // The environment variable points recording into a temporary folder. It is set before the run
    // is built, so IsRecording sees it.
    testsupport::TempDir folder;
    const std::string pictures = folder / "pictures";
    testsupport::ScopedEnv record("QUARN_RECORD_DIALOGS", pictures);
    SetupRun run("", WorkerMode::eNone);
    CMainDlg dialog(run);
    dialog.OnInitDialog();
    dialog.show();
    QCoreApplication::processEvents();
    QVERIFY(run.IsRecording());

    // One answer only: the warning box is answered, while the scripted box is drawn without being
    // shown.
    ModalAnswerer answerer({{"answer1"}});
    WorkerThread worker([&] {
        // Each step runs on the worker, as the calls would in a real run.
        run.Context().state = ControllerState::eDownloadingMsi;
        run.ShowState();
        run.UpdateTextAndProgress("Downloading setup of 4.2.0...", "Downloaded: 30%", 300);
        run.ShowMessageBox("The server cannot be reached.", MessageBoxFlags::kIconWarning);
        run.OnScriptedMessageBox("Answered by the script.", MessageBoxFlags::kOk);
        run.Context().state = ControllerState::eMsiExecRunning;
        run.ShowState();
        // The last state hides the window, so neither it nor the hidden update adds a picture.
        run.UpdateTextAndProgress("", "", kHidden);
    });
    QVERIFY(worker.WaitProcessingEvents());
    QCoreApplication::processEvents();
    QVERIFY(answerer.Done());
    QCOMPARE(answerer.Seen().size(), std::size_t{1}); // the scripted box never appeared
    run.OnDialogEnded();

    // Worked example: four pictures, numbered in order. They are the initial eWorkingOnSomething
    // status, the download status, the answered warning and the scripted box.
    const QStringList expected = {"001-main-eWorkingOnSomething.png",
                                  "002-main-eDownloadingMsi.png", "003-messagebox.png",
                                  "004-messagebox.png"};
    QCOMPARE(QDir(QString::fromStdString(pictures)).entryList(QDir::Files, QDir::Name), expected);
    const QString path = QString::fromStdString(pictures) + "/";
    const QImage main(path + expected[1]);
    // Pictures are taken in device pixels: the dialog size times its pixel ratio.
    QCOMPARE(main.size(), dialog.size() * dialog.devicePixelRatio());
    for (const QString& name : expected) {
        const QImage picture(path + name);
        QVERIFY2(!picture.isNull(), qPrintable(name));
        // Drawn, not blank or black: dark text on the light window background.
        bool dark = false;
        bool light = false;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                // qGray reduces a pixel to a level from 0 to 255. One pixel below 80 and one above
                // 180 are enough, so a picture of one flat colour fails.
                const int gray = qGray(picture.pixel(x, y));
                dark = dark || gray < 80;
                light = light || gray > 180;
            }
        }
        QVERIFY2(dark && light, qPrintable(name));
    }
}

// QTEST_MAIN makes the QApplication the widgets need and runs the slots. The moc include supplies
// the Q_OBJECT code of this class.
QTEST_MAIN(MainDlgTest)
#include "maindlg_test.moc"
