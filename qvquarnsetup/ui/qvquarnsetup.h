// The application object of the setup program: the start and end sequences around the one modal
// main dialog, the language, the application name, the message boxes (each one logged) and the
// help article.
#pragma once

#include <QEvent>

#include <cstdint>
#include <new>
#include <string>

class QWidget;

// The two requests the worker thread posts to the main dialog, registered once at process start.
extern const QEvent::Type kMessageBoxEvent;            // "MESSAGEBOX"
extern const QEvent::Type kUpdateTextAndProgressEvent; // "UPDATETEXTANDPROGRESS"

// The major version in the application name.
inline constexpr int kMajorVersionNumber = 4;

// The application name: "Quarn " + major version + " Setup".
std::string BuildAppName(int majorVersion);

// How the main dialog's worker ended; a worker that did not stop in time still runs.
enum class WorkerEnd { eStopped, eStillRunning };

// Whether the main dialog starts the worker thread that runs the controller (tests run the dialog
// without one).
enum class WorkerMode { eRunController, eNone };

class CQVQuarnSetupApp {
public:
    CQVQuarnSetupApp() = default;
    CQVQuarnSetupApp(const CQVQuarnSetupApp&) = delete;
    CQVQuarnSetupApp& operator=(const CQVQuarnSetupApp&) = delete;

    // The start sequence: log override INFO, runtime start, language, application name, the main
    // dialog run modally on `commandLine`. Always false: the program ends when it returns.
    bool InitInstance(const std::string& commandLine);
    // The end sequence: releases the runtime, shuts the support library down; the exit code, 1.
    int ExitInstance();
    void SetWorkerMode(WorkerMode mode) { workerMode_ = mode; }
    // How the worker of the last dialog ended.
    WorkerEnd GetWorkerEnd() const { return workerEnd_; }

    // Logs the text at the level of its icon, then shows the box with the application name as
    // caption; the answer (MessageBoxResult).
    int DoMessageBox(const std::string& text, std::uint32_t flags, QWidget* parent);
    // Opens the help article in the web browser.
    void WinHelp();

    // "Quarn 4 Setup".
    const std::string& GetAppName() const { return appName_; }
    // The interface language: 'E' English, 'D' German.
    char GetLanguage() const { return language_; }

private:
    void ChooseLanguage();

    std::new_handler oldNewHandler_ = nullptr;
    bool newHandlerSaved_ = false;
    std::string appName_ = BuildAppName(kMajorVersionNumber);
    char language_ = 'D';
    WorkerMode workerMode_ = WorkerMode::eRunController;
    WorkerEnd workerEnd_ = WorkerEnd::eStopped;
};

// The one application object of the process.
CQVQuarnSetupApp& TheApp();

// The address of the help article.
std::string HelpArticleUrl();

// F1 opens the help article in every window of the process (the dialogs, message boxes and task
// dialogs): an event filter on the Qt application, installed by InitInstance.
void InstallHelpKey();
void RemoveHelpKey();

// Installs the platform's message box and message pump on Qt (the support library's assertion
// box and error boxes then appear as Qt message boxes, from any thread), and the Qt translations
// of the standard buttons for the language.
void InstallQtPlatformHooks();
void RemoveQtPlatformHooks();
void InstallQtTranslations(char language);

// Whether the caller runs on the user-interface thread (the thread of the Qt application).
bool OnUiThread();
