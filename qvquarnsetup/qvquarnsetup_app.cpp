// The application's start and end sequences; the log lines carry the application's source name.
#include "qvquarnsetup/setupapplication.h"

#include <cstdlib>

#include "platform/process.h"
#include "qvaux/qvlogger.h"
#include "qvquarnsetup/signingkey.h"
#include "runtime/quarnruntime.h"
#include "runtime/qvrt.h"

#ifndef QUARN_HELP_ARTICLE_URL
#error "QUARN_HELP_ARTICLE_URL comes from the build settings"
#endif

std::string BuildAppName(int majorVersion) {
    // For example, 7 gives "Quarn 7 Setup".
    return "Quarn " + std::to_string(majorVersion) + " Setup";
}

InterfaceLanguage InterfaceLanguageOf(char runtimeLanguage) {
    // Only 'E' selects English, and every other letter falls back to German.
    return runtimeLanguage == 'E' ? InterfaceLanguage::eEnglish : InterfaceLanguage::eGerman;
}

std::string HelpArticleUrl() {
    return QUARN_HELP_ARTICLE_URL;
}

bool SetupApplication::InitInstance(const std::string& commandLine) {
    // A failed allocation is reported by the allocation itself, not by a handler.
    oldNewHandler_ = std::set_new_handler(nullptr);
    // Marks oldNewHandler_ as holding a saved handler, so ExitInstance restores it only once
    // InitInstance has got this far.
    newHandlerSaved_ = true;
    toolkit_.InstallHooks();

    // The override level is set before the development-key notice below, which is logged at that
    // same level.
    QvLogSetOverrideLevel(QVLOG_INFO);
    StartRuntime(QuarnRuntime::kSourceCurrentKey);
    if (kSigningKeyIsDevelopmentKey) {
        QVLOG(QVLOG_INFO, "qvquarnsetup",
              "This build verifies setup packages with the development signing key (tests and "
              "demo only).");
    }
    language_ = InterfaceLanguageOf(GetRuntimeLanguage());
    // The toolkit's language and application name are set before the main dialog is created.
    toolkit_.UseLanguage(language_);
    appName_ = BuildAppName(kMajorVersionNumber);
    toolkit_.SetApplicationName(appName_);

    auto run = std::make_unique<SetupRun>(commandLine, workerMode_);
    std::unique_ptr<MainDialog> dialog = toolkit_.CreateMainDialog(*run);
    dialog->RunModal();
    workerEnd_ = run->StopWorker();
    if (workerEnd_ == WorkerEnd::eStillRunning) {
        // The worker still uses the run and its dialog: both stay.
        QVLOG(QVLOG_WARNING, "qvquarnsetup", "The worker thread did not end in time.");
        (void)dialog.release();
        (void)run.release();
    }
    // Always false; Run ignores the value.
    return false;
}

int SetupApplication::ExitInstance() {
    ReleaseRuntime();
    QvLibraryCleanup();
    if (newHandlerSaved_) {
        std::set_new_handler(oldNewHandler_);
        newHandlerSaved_ = false;
    }
    toolkit_.RemoveHooks();
    // The exit code is always 1.
    return 1;
}

int SetupApplication::Run(const std::string& commandLine) {
    (void)InitInstance(commandLine);
    const int exitCode = ExitInstance();
    // While the worker is still running, the process is ended directly with the exit code rather
    // than returning through normal shutdown.
    if (workerEnd_ == WorkerEnd::eStillRunning) {
        platform::EndThisProcess(exitCode);
    }
    return exitCode;
}

void SetupApplication::OpenHelpArticle() {
    // exchange returns the previous value, so a call made while another is still opening the
    // article returns at once. The flag is cleared when the attempt ends, whatever its outcome.
    if (openingHelp_.exchange(true)) {
        return;
    }
    if (!platform::ExecuteShellVerb("open", HelpArticleUrl(), "", "", nullptr)) {
        QVLOG(QVLOG_WARNING, "qvquarnsetup",
              "The help article could not be opened: " + HelpArticleUrl());
    }
    openingHelp_ = false;
}
