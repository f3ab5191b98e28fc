#include "qvquarnsetup.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QMetaObject>
#include <QThread>
#include <QTranslator>
#include <QWidget>

#include <atomic>
#include <memory>

#include "maindlg.h"
#include "platform/process.h"
#include "platform/ui.h"
#include "qtmessagebox.h"
#include "qvaux/qvlogger.h"
#include "qvquarnsetup/messageboxrules.h"
#include "qvquarnsetup/signingkey.h"
#include "runtime/quarnruntime.h"
#include "runtime/qvrt.h"

const QEvent::Type kMessageBoxEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kUpdateTextAndProgressEvent =
    static_cast<QEvent::Type>(QEvent::registerEventType());

namespace {

// Shows a box for the layers below the dialogs (assertion and error boxes), which may call from any
// thread: the box itself always appears on the user-interface thread.
int ShowPlatformMessageBox(std::string_view text, std::string_view caption, std::uint32_t flags) {
    const std::string boxText(text);
    const std::string boxCaption(caption);
    auto show = [&] {
        messagebox::LogMessageBox(boxText, flags);
        return ShowQtMessageBox(QApplication::activeWindow(), boxText, boxCaption, flags);
    };
    if (OnUiThread()) {
        return show();
    }
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        messagebox::LogMessageBox(boxText, flags);
        return messagebox::AnswerWithoutUser(flags);
    }
    int answer = messagebox::AnswerWithoutUser(flags);
    QMetaObject::invokeMethod(
        application, [&] { answer = show(); }, Qt::BlockingQueuedConnection);
    return answer;
}

// F1 on any widget of the process, before the widget itself sees the key.
class HelpKeyFilter final : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) {
            return false;
        }
        const auto* key = static_cast<const QKeyEvent*>(event);
        if (key->key() != Qt::Key_F1 || key->modifiers() != Qt::NoModifier) {
            return false;
        }
        if (!key->isAutoRepeat()) {
            TheApp().WinHelp();
        }
        return true;
    }
};

HelpKeyFilter*& InstalledHelpKeyFilter() {
    static HelpKeyFilter* filter = nullptr;
    return filter;
}

QTranslator& QtTranslator() {
    static QTranslator* translator = new QTranslator;
    return *translator;
}

} // namespace

bool OnUiThread() {
    const QCoreApplication* application = QCoreApplication::instance();
    return application != nullptr && QThread::currentThread() == application->thread();
}

CQVQuarnSetupApp& TheApp() {
    static CQVQuarnSetupApp app;
    return app;
}

std::string BuildAppName(int majorVersion) {
    return "Quarn " + std::to_string(majorVersion) + " Setup";
}

std::string HelpArticleUrl() {
    return QUARN_HELP_ARTICLE_URL;
}

void InstallHelpKey() {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || InstalledHelpKeyFilter() != nullptr) {
        return;
    }
    InstalledHelpKeyFilter() = new HelpKeyFilter;
    application->installEventFilter(InstalledHelpKeyFilter());
}

void RemoveHelpKey() {
    delete InstalledHelpKeyFilter(); // a deleted filter takes itself off the application
    InstalledHelpKeyFilter() = nullptr;
}

void InstallQtPlatformHooks() {
    platform::SetMessageBoxHook(&ShowPlatformMessageBox);
    platform::SetMessagePumpHook([](platform::MessageProcessing messages) {
        if (OnUiThread()) {
            QCoreApplication::processEvents(messages == platform::MessageProcessing::IncludeUser
                                                ? QEventLoop::AllEvents
                                                : QEventLoop::ExcludeUserInputEvents);
        }
    });
}

void RemoveQtPlatformHooks() {
    platform::SetMessageBoxHook({});
    platform::SetMessagePumpHook({});
}

void InstallQtTranslations(char language) {
    QTranslator& translator = QtTranslator();
    QCoreApplication::removeTranslator(&translator);
    QLocale::setDefault(QLocale(language == 'E' ? QLocale::English : QLocale::German));
    if (language == 'E') {
        return;
    }
    // The standard buttons of message boxes and dialogs in German; English without the file.
    if (translator.load(QLocale(QLocale::German), "qtbase", "_",
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(&translator);
    }
}

bool CQVQuarnSetupApp::InitInstance(const std::string& commandLine) {
    // A failed allocation is reported by the allocation itself, not by a handler.
    oldNewHandler_ = std::set_new_handler(nullptr);
    newHandlerSaved_ = true;
    InstallQtPlatformHooks();
    InstallHelpKey();

    QvLogSetOverrideLevel(QVLOG_INFO);
    StartRuntime(QuarnRuntime::kSourceCurrentKey);
    if (kSigningKeyIsDevelopmentKey) {
        QVLOG(QVLOG_INFO, "qvquarnsetup",
              "This build verifies setup packages with the development signing key (tests and "
              "demo only).");
    }
    ChooseLanguage();
    appName_ = BuildAppName(kMajorVersionNumber);
    QCoreApplication::setApplicationName(QString::fromStdString(appName_));

    auto dialog = std::make_unique<CMainDlg>(commandLine, workerMode_);
    dialog->DoModal();
    workerEnd_ = dialog->StopWorker();
    if (workerEnd_ == WorkerEnd::eStillRunning) {
        // The worker still uses the dialog's run record and interface: the dialog stays.
        QVLOG(QVLOG_WARNING, "qvquarnsetup", "The worker thread did not end in time.");
        (void)dialog.release();
    }
    return false;
}

int CQVQuarnSetupApp::ExitInstance() {
    ReleaseRuntime();
    QvLibraryCleanup();
    if (newHandlerSaved_) {
        std::set_new_handler(oldNewHandler_);
        newHandlerSaved_ = false;
    }
    RemoveHelpKey();
    RemoveQtPlatformHooks();
    return 1;
}

void CQVQuarnSetupApp::ChooseLanguage() {
    language_ = GetRuntimeLanguage() == 'E' ? 'E' : 'D';
    InstallQtTranslations(language_);
}

int CQVQuarnSetupApp::DoMessageBox(const std::string& text, std::uint32_t flags, QWidget* parent) {
    messagebox::LogMessageBox(text, flags);
    return ShowQtMessageBox(parent, text, appName_, flags);
}

void CQVQuarnSetupApp::WinHelp() {
    static std::atomic<bool> handling{false};
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (QWidget* grabber = QWidget::mouseGrabber(); grabber != nullptr) {
        grabber->releaseMouse();
    }
    if (!handling.exchange(true)) {
        if (!platform::ExecuteShellVerb("open", HelpArticleUrl(), "", "", nullptr)) {
            QVLOG(QVLOG_WARNING, "qvquarnsetup",
                  "The help article could not be opened: " + HelpArticleUrl());
        }
        handling = false;
    }
    QApplication::restoreOverrideCursor();
}
