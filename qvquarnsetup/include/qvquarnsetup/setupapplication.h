// The program's start and end sequences apart from any toolkit: the log level, the runtime, the
// notice of the development signing key, the interface language, the application name, the one
// modal main dialog on its run, the worker's end, and the orderly end with exit code 1. A toolkit
// supplies its windows and its process-wide hooks through ApplicationToolkit.
#pragma once

#include <atomic>
#include <memory>
#include <new>
#include <string>

#include "qvquarnsetup/setuprun.h"

// The major version in the application name.
inline constexpr int kMajorVersionNumber = 4;

// The application name: "Quarn " + major version + " Setup".
std::string BuildAppName(int majorVersion);

enum class InterfaceLanguage { eGerman, eEnglish };
// The interface language for the runtime's language character: English for 'E', German otherwise.
InterfaceLanguage InterfaceLanguageOf(char runtimeLanguage);

// The address of the help article (a build setting).
std::string HelpArticleUrl();

// The main dialog a toolkit makes for a run.
class MainDialog {
public:
    virtual ~MainDialog() = default;
    // Initialises the dialog (which starts the run), shows it and runs it until it ends.
    virtual void RunModal() = 0;
};

// What a toolkit does for the application.
class ApplicationToolkit {
public:
    // The toolkit's process-wide hooks: the platform's message box and message pump on the
    // toolkit's windows, the help key.
    virtual void InstallHooks() = 0;
    virtual void RemoveHooks() = 0;
    // The toolkit's own texts (standard buttons) in the interface language.
    virtual void UseLanguage(InterfaceLanguage language) = 0;
    virtual void SetApplicationName(const std::string& name) = 0;
    virtual std::unique_ptr<MainDialog> CreateMainDialog(SetupRun& run) = 0;

protected:
    ~ApplicationToolkit() = default;
};

class SetupApplication {
public:
    explicit SetupApplication(ApplicationToolkit& toolkit) : toolkit_(toolkit) {}
    SetupApplication(const SetupApplication&) = delete;
    SetupApplication& operator=(const SetupApplication&) = delete;

    // The start sequence: log override INFO, runtime start, language, application name, the main
    // dialog run modally on `commandLine`, the worker stopped. Always false: the program ends when
    // it returns.
    bool InitInstance(const std::string& commandLine);
    // The end sequence: releases the runtime, shuts the support library down; the exit code, 1.
    int ExitInstance();
    // Both sequences; the exit code. When the worker did not stop, the process ends at once here:
    // the normal end would destroy what the worker still uses.
    int Run(const std::string& commandLine);

    void SetWorkerMode(WorkerMode mode) { workerMode_ = mode; }
    // How the worker of the last dialog ended.
    WorkerEnd GetWorkerEnd() const { return workerEnd_; }
    // "Quarn 4 Setup".
    const std::string& GetAppName() const { return appName_; }
    InterfaceLanguage GetLanguage() const { return language_; }

    // Opens the help article in the web browser; a request while one is handled is dropped.
    void OpenHelpArticle();

private:
    ApplicationToolkit& toolkit_;
    std::new_handler oldNewHandler_ = nullptr;
    bool newHandlerSaved_ = false;
    std::string appName_ = BuildAppName(kMajorVersionNumber);
    InterfaceLanguage language_ = InterfaceLanguage::eGerman;
    WorkerMode workerMode_ = WorkerMode::eRunController;
    WorkerEnd workerEnd_ = WorkerEnd::eStopped;
    std::atomic<bool> openingHelp_{false};
};
