/*
 * Connects the toolkit-neutral SetupApplication to Qt. The application object passes the start and
 * end sequences through, and its ApplicationToolkit overrides install the platform's message box
 * and message pump hooks, the F1 filter and the Qt translations, and create the main dialog.
 * Platform message boxes may be asked for from any thread and are carried to the Qt application's
 * thread by a blocking queued call. RemoveHooks undoes InstallHooks in reverse order.
 */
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

#include <memory>

#include "maindlg.h"
#include "platform/ui.h"
#include "qtmessagebox.h"
#include "qvquarnsetup/messageboxrules.h"

// Registered during static initialisation, so both ids exist before anything is posted; each
// registerEventType call hands out a new id.
const QEvent::Type kMessageBoxEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kUpdateTextAndProgressEvent =
    static_cast<QEvent::Type>(QEvent::registerEventType());

namespace {

// Shows a box for the layers below the dialogs (assertion and error boxes), which may call from any
// thread: the box itself always appears on the user-interface thread.
int ShowPlatformMessageBox(std::string_view text, std::string_view caption, std::uint32_t flags) {
    // The lambda captures by reference; these copies stay alive because the call below blocks
    // until the lambda has run.
    const std::string boxText(text);
    const std::string boxCaption(caption);
    auto show = [&] {
        messagebox::LogMessageBox(boxText, flags);
        return ShowQtMessageBox(QApplication::activeWindow(), boxText, boxCaption, flags);
    };
    // On the application's thread the box is shown directly, since a blocking queued call to its
    // own thread would wait on itself.
    if (OnUiThread()) {
        return show();
    }
    QCoreApplication* application = QCoreApplication::instance();
    // With no application there is no thread to show a box on, so the message is only logged.
    if (application == nullptr) {
        messagebox::LogMessageBox(boxText, flags);
        return messagebox::AnswerWithoutUser(flags);
    }
    // If the lambda never runs, this default stays the answer.
    int answer = messagebox::AnswerWithoutUser(flags);
    // Runs the lambda on the application's thread and waits for it, which keeps the captured
    // locals valid.
    QMetaObject::invokeMethod(
        application, [&] { answer = show(); }, Qt::BlockingQueuedConnection);
    return answer;
}

// F1 on any widget of the process, before the widget itself sees the key.
class HelpKeyFilter final : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Installed on the application, the filter sees the events of every object before that
        // object does.
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) {
            return false;
        }
        const auto* key = static_cast<const QKeyEvent*>(event);
        // F1 with any modifier passes through unchanged.
        if (key->key() != Qt::Key_F1 || key->modifiers() != Qt::NoModifier) {
            return false;
        }
        // Repeats from a held key are still swallowed but open the help only once.
        if (!key->isAutoRepeat()) {
            TheApp().WinHelp();
        }
        return true;
    }
};

// The static pointer records whether the filter is installed, so that a second install is skipped
// and removal can delete it.
HelpKeyFilter*& InstalledHelpKeyFilter() {
    static HelpKeyFilter* filter = nullptr;
    return filter;
}

QTranslator& QtTranslator() {
    // Allocated once and never deleted, so it outlives any application that still holds it.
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

void InstallHelpKey() {
    QCoreApplication* application = QCoreApplication::instance();
    // Calling this twice installs only one filter; with no application, nothing is installed.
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
    // Events are processed only on the application's thread; elsewhere the pump does nothing.
    // Unless user input is included, clicks and keys wait while other events are handled.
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

void InstallQtTranslations(InterfaceLanguage language) {
    QTranslator& translator = QtTranslator();
    // Removing the translator first lets a switch to English drop the German button texts, and
    // keeps a reload from installing it twice.
    QCoreApplication::removeTranslator(&translator);
    const bool english = language == InterfaceLanguage::eEnglish;
    QLocale::setDefault(QLocale(english ? QLocale::English : QLocale::German));
    if (english) {
        return;
    }
    // The standard buttons of message boxes and dialogs in German; English without the file.
    if (translator.load(QLocale(QLocale::German), "qtbase", "_",
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // Installed only when the qtbase file loads, so a missing file leaves the English texts.
        QCoreApplication::installTranslator(&translator);
    }
}

void CQVQuarnSetupApp::InstallHooks() {
    InstallQtPlatformHooks();
    InstallHelpKey();
}

void CQVQuarnSetupApp::RemoveHooks() {
    RemoveHelpKey();
    RemoveQtPlatformHooks();
}

void CQVQuarnSetupApp::UseLanguage(InterfaceLanguage language) {
    InstallQtTranslations(language);
}

void CQVQuarnSetupApp::SetApplicationName(const std::string& name) {
    QCoreApplication::setApplicationName(QString::fromStdString(name));
}

std::unique_ptr<MainDialog> CQVQuarnSetupApp::CreateMainDialog(SetupRun& run) {
    return std::make_unique<CMainDlg>(run);
}

int CQVQuarnSetupApp::DoMessageBox(const std::string& text, std::uint32_t flags, QWidget* parent) {
    messagebox::LogMessageBox(text, flags);
    return ShowQtMessageBox(parent, text, GetAppName(), flags);
}

void CQVQuarnSetupApp::WinHelp() {
    // A mouse grab is released so that no widget keeps the mouse while the help opens.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (QWidget* grabber = QWidget::mouseGrabber(); grabber != nullptr) {
        grabber->releaseMouse();
    }
    app_.OpenHelpArticle();
    QApplication::restoreOverrideCursor();
}
