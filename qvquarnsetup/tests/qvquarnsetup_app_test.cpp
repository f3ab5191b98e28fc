/*
 * Runs SetupApplication against a RecordingToolkit that logs each request as text. This lets the
 * test assert the exact order, from installing hooks through language, name, dialog creation and
 * the modal run, to removing hooks. The fake dialog's RunModal starts the SetupRun, notes the
 * command line it received and ends at once, so InitInstance carries the whole run. The test also
 * checks the exit code, the worker's end state, a log notice, and that a new-handler set
 * beforehand is still in place afterwards.
 */
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvaux/qvlogger.h"
#include "qvquarnsetup/setupapplication.h"
#include "runtime/qvrt.h"
#include "testsupport/logcapture.h"
#include "testsupport/testsupport.h"

namespace {

// A toolkit that records what the application asks of it; its main dialog starts the run and
// ends at once, as a dialog the controller closes right away.
class RecordingToolkit final : public ApplicationToolkit {
public:
    void InstallHooks() override { calls.push_back("install hooks"); }
    void RemoveHooks() override { calls.push_back("remove hooks"); }
    void UseLanguage(InterfaceLanguage language) override {
        calls.push_back(language == InterfaceLanguage::eEnglish ? "language English"
                                                                : "language German");
        // Records whether the runtime already exists when the language is chosen, since the
        // language is taken from the runtime.
        runtimeAtLanguage = GetRuntime() != nullptr;
    }
    void SetApplicationName(const std::string& name) override { calls.push_back("name " + name); }
    std::unique_ptr<MainDialog> CreateMainDialog(SetupRun& run) override {
        calls.push_back("dialog");
        return std::make_unique<Dialog>(*this, run);
    }

    std::vector<std::string> calls;
    bool runtimeAtLanguage = false;
    std::string commandLineSeen;

private:
    class Dialog final : public MainDialog {
    public:
        Dialog(RecordingToolkit& toolkit, SetupRun& run) : toolkit_(toolkit), run_(run) {}
        // Reads the context only after Start, then ends the run as a dialog closed at once would.
        void RunModal() override {
            toolkit_.calls.push_back("run modal");
            run_.Start();
            toolkit_.commandLineSeen = run_.Context().commandLine;
            run_.OnDialogEnded();
        }

    private:
        RecordingToolkit& toolkit_;
        SetupRun& run_;
    };
};

// No library installs this handler, so finding it still set after the application ends shows the
// application left the handler as it found it.
void NewHandlerOfTheTest() {
    throw std::bad_alloc();
}

TEST(SetupApplicationTest, NameAndLanguage) {
    EXPECT_EQ(BuildAppName(4), "Quarn 4 Setup");
    EXPECT_EQ(InterfaceLanguageOf('E'), InterfaceLanguage::eEnglish);
    EXPECT_EQ(InterfaceLanguageOf('D'), InterfaceLanguage::eGerman);
    EXPECT_EQ(InterfaceLanguageOf('\0'), InterfaceLanguage::eGerman); // no runtime
    EXPECT_NE(HelpArticleUrl().find("/hc/de/articles/7296036229021"), std::string::npos);
}

TEST(SetupApplicationTest, StartAndEndSequenceInOrderWithExitCodeOne) {
    testsupport::Sandbox sandbox;
    // Log state is reset before and after, so levels set here neither come from nor leak into
    // other tests.
    QvLogResetForTesting();
    std::set_new_handler(&NewHandlerOfTheTest);
    RecordingToolkit toolkit;
    std::string language;
    {
        testsupport::LogCapture log;
        SetupApplication app(toolkit);
        app.SetWorkerMode(WorkerMode::eNone);
        // InitInstance returns false once the dialog has run, and the worker has already stopped.
        EXPECT_FALSE(app.InitInstance("/OFFLINE:1 DATADIR=/d"));
        EXPECT_EQ(app.GetWorkerEnd(), WorkerEnd::eStopped);
        EXPECT_EQ(app.GetAppName(), "Quarn 4 Setup");
        // The language is the runtime's, chosen once the runtime runs.
        EXPECT_TRUE(toolkit.runtimeAtLanguage);
        EXPECT_EQ(app.GetLanguage(), InterfaceLanguageOf(GetRuntimeLanguage()));
        language = app.GetLanguage() == InterfaceLanguage::eEnglish ? "language English"
                                                                    : "language German";
        // The override level INFO lets the start's notice through.
        EXPECT_TRUE(log.Contains("[INFO] [qvquarnsetup]"));
        EXPECT_TRUE(log.Contains("development signing key"));
        EXPECT_EQ(app.ExitInstance(), 1);
    }
    EXPECT_TRUE(std::get_new_handler() == &NewHandlerOfTheTest);
    std::set_new_handler(nullptr);
    const std::vector<std::string> expected = {
        "install hooks", language, "name Quarn 4 Setup", "dialog", "run modal", "remove hooks",
    };
    EXPECT_EQ(toolkit.calls, expected);
    // The /OFFLINE:1 switch is taken out of the command line the run sees, leaving the rest with
    // its leading space.
    EXPECT_EQ(toolkit.commandLineSeen, " DATADIR=/d");
    QvLogResetForTesting();
}

} // namespace
