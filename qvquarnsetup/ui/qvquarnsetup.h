// The application object of the setup program on Qt: the toolkit's half of the start and end
// sequences (SetupApplication holds the sequences themselves), the message boxes (each one
// logged) and the help key.
#pragma once

#include <QEvent>

#include <cstdint>
#include <memory>
#include <string>

#include "qvquarnsetup/setupapplication.h"

class QWidget;

// The two requests the worker thread posts to the main dialog, registered once at process start.
extern const QEvent::Type kMessageBoxEvent;            // "MESSAGEBOX"
extern const QEvent::Type kUpdateTextAndProgressEvent; // "UPDATETEXTANDPROGRESS"

class CQVQuarnSetupApp final : private ApplicationToolkit {
public:
    CQVQuarnSetupApp() = default;
    CQVQuarnSetupApp(const CQVQuarnSetupApp&) = delete;
    CQVQuarnSetupApp& operator=(const CQVQuarnSetupApp&) = delete;

    // The sequences of SetupApplication on Qt's windows.
    bool InitInstance(const std::string& commandLine) { return app_.InitInstance(commandLine); }
    int ExitInstance() { return app_.ExitInstance(); }
    int Run(const std::string& commandLine) { return app_.Run(commandLine); }
    void SetWorkerMode(WorkerMode mode) { app_.SetWorkerMode(mode); }
    WorkerEnd GetWorkerEnd() const { return app_.GetWorkerEnd(); }
    const std::string& GetAppName() const { return app_.GetAppName(); }

    // Logs the text at the level of its icon, then shows the box with the application name as
    // caption; the answer (MessageBoxResult).
    int DoMessageBox(const std::string& text, std::uint32_t flags, QWidget* parent);
    // Opens the help article in the web browser, with the wait cursor meanwhile.
    void WinHelp();

private:
    // ApplicationToolkit
    void InstallHooks() override;
    void RemoveHooks() override;
    void UseLanguage(InterfaceLanguage language) override;
    void SetApplicationName(const std::string& name) override;
    std::unique_ptr<MainDialog> CreateMainDialog(SetupRun& run) override;

    SetupApplication app_{*this};
};

// The one application object of the process.
CQVQuarnSetupApp& TheApp();

// F1 opens the help article in every window of the process (the dialogs, message boxes and task
// dialogs): an event filter on the Qt application, installed by InitInstance.
void InstallHelpKey();
void RemoveHelpKey();

// Installs the platform's message box and message pump on Qt (the support library's assertion
// box and error boxes then appear as Qt message boxes, from any thread), and the Qt translations
// of the standard buttons for the language.
void InstallQtPlatformHooks();
void RemoveQtPlatformHooks();
void InstallQtTranslations(InterfaceLanguage language);

// Whether the caller runs on the user-interface thread (the thread of the Qt application).
bool OnUiThread();
