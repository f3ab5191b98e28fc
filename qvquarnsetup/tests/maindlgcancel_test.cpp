/*
 * Checks ConfirmCancel, which turns a cancel request into a UserAction for the current
 * SetupContext and may first ask a yes/no message box and then one of three task dialogs.
 * ScriptedQuestions implements CancelQuestions: it returns the answers a case scripts and records
 * every box and dialog it is asked for. The tests can therefore check the decision and also
 * exactly which questions were asked, with which texts and flags. One table covers every state,
 * including the uninstallMode left behind; separate tests check the dialog texts and buttons in
 * English, the short path when a cancel is already under way, and a German lookup.
 */
#include "qvquarnsetup/maindlgcancel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qvquarnsetup/uiinterface.h"
#include "runtime/messagecatalog.h"

namespace {

using namespace maindlg;

// Answers the questions from a script and records what was asked.
class ScriptedQuestions final : public CancelQuestions {
public:
    // Scripted answer for AskMessageBox; leaving it empty makes any message box a test failure, so
    // a case states whether the box may appear at all.
    std::optional<int> messageBoxAnswer;
    // Scripted answer for AskTaskDialog; empty means no task dialog may be asked.
    std::optional<int> taskDialogAnswer;
    // Every message box asked, in order, as text and flags; the tests check its size to prove a
    // box came exactly once or never.
    std::vector<std::pair<std::string, std::uint32_t>> boxes;
    std::vector<TaskDialogRequest> taskDialogs;

    int AskMessageBox(const std::string& text, std::uint32_t flags) override {
        boxes.emplace_back(text, flags);
        EXPECT_TRUE(messageBoxAnswer) << "unexpected message box: " << text;
        // The failure is already recorded above when no answer was scripted; returning kNo then
        // lets ConfirmCancel carry on and finish the call.
        return messageBoxAnswer.value_or(MessageBoxResult::kNo);
    }
    int AskTaskDialog(const TaskDialogRequest& request) override {
        taskDialogs.push_back(request);
        EXPECT_TRUE(taskDialogAnswer) << "unexpected task dialog: " << request.mainInstruction;
        // An unscripted task dialog likewise returns kTaskDialogCancel, the value the table uses
        // for a cancelled or unshown dialog.
        return taskDialogAnswer.value_or(kTaskDialogCancel);
    }
};

// The catalog in English for the texts the tests compare.
class MainDlgCancel : public ::testing::Test {
protected:
    void SetUp() override { GetMessageCatalog().SetLanguage('E'); }
    // Puts back the language captured in language_, so a test that switches the catalog, such as
    // the German one, leaves it as it found it for later tests.
    void TearDown() override { GetMessageCatalog().SetLanguage(language_); }

    // A context in `state`, optionally with a present package and its versions.
    void Prepare(ControllerState state, bool present) {
        context_.state = state;
        // With present false the package fields are left as they are, so Prepare depends on a
        // fresh context_; the table test below builds a new context per case instead.
        if (present) {
            context_.presentPackage.packageId = "{present-id}";
            context_.presentPackage.version = "4.1.2";
        }
        // Set in both cases; with a present package the buttons later read "4.1.2 will be
        // installed" and "4.2.0 is being downloaded".
        context_.onlineInfo.Version = "4.2.0";
    }

    SetupContext context_;
    ScriptedQuestions questions_;
    // Read while the fixture is constructed, before SetUp runs, so it holds the language active
    // before this test.
    char language_ = GetMessageCatalog().GetLanguage();
};

// Names the last question a case reaches: none, the yes/no box, or task dialog A, B or C as the
// later tests show them.
enum class Asks { Nothing, YesNo, TaskA, TaskB, TaskC };

// One row of the decision table. A set boxAnswer or taskAnswer both scripts that question and
// requires it to be asked exactly once; an empty one requires it not to be asked.
struct CancelCase {
    const char* name;
    ControllerState state;
    bool present;
    // When true, a failed or cancelled download ends in eCancel without a task dialog, even though
    // a package is present.
    bool justUpdateMsi;
    UninstallMode uninstall;
    // Sets installedLocalPackage; during an uninstall it decides whether task dialog C is offered,
    // and a present package alone does not.
    bool installedPackage;
    std::optional<int> boxAnswer;
    std::optional<int> taskAnswer;
    Asks lastQuestion;
    UserAction expected;
    // Expected uninstallMode after the call; only choosing the present setup in task dialog C
    // changes it, from kRequested to kWithInstalled.
    UninstallMode uninstallAfter;
};

constexpr auto kNone = UninstallMode::eUninstallNone;
constexpr auto kRequested = UninstallMode::eUninstallRequested;
constexpr auto kWithInstalled = UninstallMode::eUninstallWithInstalledPackage;
constexpr int kYes = MessageBoxResult::kYes;
constexpr int kNo = MessageBoxResult::kNo;
using S = ControllerState;
using A = UserAction;

// After a failed check or download, task dialog A comes only with a present package and
// justUpdateMsi false; otherwise eCancel follows at once. While downloading, Yes leads to task
// dialog B under the same condition. Under kRequested, Yes leads to C only when
// installedLocalPackage is set, even with no present package; without it, the result is eCancel
// despite a present package. A kTaskDialogCancel answer gives eRetry from A but eCancel from B and
// C.
const CancelCase kCases[] = {
    // Working states ask "Really exit?".
    {"working, no",
     S::eWorkingOnSomething,
     false,
     false,
     kNone,
     false,
     kNo,
     {},
     Asks::YesNo,
     A::eRetry,
     kNone},
    {"working, yes",
     S::eWorkingOnSomething,
     false,
     false,
     kNone,
     false,
     kYes,
     {},
     Asks::YesNo,
     A::eCancel,
     kNone},
    {"preparing, yes",
     S::ePreparingFileToExecute,
     true,
     false,
     kNone,
     false,
     kYes,
     {},
     Asks::YesNo,
     A::eCancel,
     kNone},
    {"validating, no",
     S::eValidatingFileToExecute,
     true,
     false,
     kNone,
     false,
     kNo,
     {},
     Asks::YesNo,
     A::eRetry,
     kNone},
    {"saving, yes",
     S::eSavingMsiToDataDir,
     true,
     false,
     kNone,
     false,
     kYes,
     {},
     Asks::YesNo,
     A::eCancel,
     kNone},
    // Cancel at once.
    {"checking online",
     S::eGettingOnlineVersionInfo,
     true,
     false,
     kNone,
     false,
     {},
     {},
     Asks::Nothing,
     A::eCancel,
     kNone},
    {"windows refused",
     S::eWindowsIsBlacklisted,
     true,
     false,
     kNone,
     false,
     {},
     {},
     Asks::Nothing,
     A::eCancel,
     kNone},
    {"preparation failed",
     S::eFailedToPrepareFileToExecute,
     true,
     false,
     kNone,
     false,
     {},
     {},
     Asks::Nothing,
     A::eCancel,
     kNone},
    {"installer start failed",
     S::eFailedToStartMsiExec,
     true,
     false,
     kNone,
     false,
     {},
     {},
     Asks::Nothing,
     A::eCancel,
     kNone},
    // Carry on without asking.
    {"agreement asked",
     S::eRequestingLegalsConfirmation,
     true,
     false,
     kNone,
     false,
     {},
     {},
     Asks::Nothing,
     A::eRetry,
     kNone},
    {"agreement done",
     S::eFinishedLegalsConfirmation,
     true,
     false,
     kNone,
     false,
     {},
     {},
     Asks::Nothing,
     A::eRetry,
     kNone},
    {"installer starting",
     S::eStartingMsiExec,
     true,
     false,
     kNone,
     false,
     {},
     {},
     Asks::Nothing,
     A::eRetry,
     kNone},
    {"installer running",
     S::eMsiExecRunning,
     true,
     false,
     kNone,
     false,
     {},
     {},
     Asks::Nothing,
     A::eRetry,
     kNone},
    // Failed check or download: task dialog A with a present package.
    {"check failed, no package",
     S::eFailedToGetOnlineVersionInfo,
     false,
     false,
     kNone,
     false,
     {},
     {},
     Asks::Nothing,
     A::eCancel,
     kNone},
    {"check failed, only updating",
     S::eFailedToGetOnlineVersionInfo,
     true,
     true,
     kNone,
     false,
     {},
     {},
     Asks::Nothing,
     A::eCancel,
     kNone},
    {"check failed, use present",
     S::eFailedToGetOnlineVersionInfo,
     true,
     false,
     kNone,
     false,
     {},
     kButtonUsePresent,
     Asks::TaskA,
     A::eUsePresentSetup,
     kNone},
    {"check failed, exit",
     S::eFailedToGetOnlineVersionInfo,
     true,
     false,
     kNone,
     false,
     {},
     kButtonExit,
     Asks::TaskA,
     A::eCancel,
     kNone},
    {"check failed, task dialog cancelled",
     S::eFailedToGetOnlineVersionInfo,
     true,
     false,
     kNone,
     false,
     {},
     kTaskDialogCancel,
     Asks::TaskA,
     A::eRetry,
     kNone},
    {"download failed, use present",
     S::eFailedToDownloadMsi,
     true,
     false,
     kNone,
     false,
     {},
     kButtonUsePresent,
     Asks::TaskA,
     A::eUsePresentSetup,
     kNone},
    {"download failed, cancelled",
     S::eFailedToDownloadMsi,
     true,
     false,
     kNone,
     false,
     {},
     kTaskDialogCancel,
     Asks::TaskA,
     A::eRetry,
     kNone},
    {"download failed, no package",
     S::eFailedToDownloadMsi,
     false,
     false,
     kNone,
     false,
     {},
     {},
     Asks::Nothing,
     A::eCancel,
     kNone},
    // Downloading: the question, then task dialog B or C.
    {"downloading, no",
     S::eDownloadingMsi,
     true,
     false,
     kNone,
     false,
     kNo,
     {},
     Asks::YesNo,
     A::eRetry,
     kNone},
    {"downloading, yes, no package",
     S::eDownloadingMsi,
     false,
     false,
     kNone,
     false,
     kYes,
     {},
     Asks::YesNo,
     A::eCancel,
     kNone},
    {"downloading, yes, only updating",
     S::eDownloadingMsi,
     true,
     true,
     kNone,
     false,
     kYes,
     {},
     Asks::YesNo,
     A::eCancel,
     kNone},
    {"downloading, resume", S::eDownloadingMsi, true, false, kNone, false, kYes,
     kButtonResumeDownload, Asks::TaskB, A::eRetry, kNone},
    {"downloading, use present", S::eDownloadingMsi, true, false, kNone, false, kYes,
     kButtonUsePresent, Asks::TaskB, A::eUsePresentSetup, kNone},
    {"downloading, exit", S::eDownloadingMsi, true, false, kNone, false, kYes, kButtonExit,
     Asks::TaskB, A::eCancel, kNone},
    {"downloading, task dialog not shown", S::eDownloadingMsi, true, false, kNone, false, kYes,
     kTaskDialogCancel, Asks::TaskB, A::eCancel, kNone},
    {"uninstalling, no installed package",
     S::eDownloadingMsi,
     true,
     false,
     kRequested,
     false,
     kYes,
     {},
     Asks::YesNo,
     A::eCancel,
     kRequested},
    {"uninstalling, resume", S::eDownloadingMsi, true, false, kRequested, true, kYes,
     kButtonResumeDownload, Asks::TaskC, A::eRetry, kRequested},
    {"uninstalling, use installed package", S::eDownloadingMsi, false, false, kRequested, true,
     kYes, kButtonUsePresent, Asks::TaskC, A::eUsePresentSetup, kWithInstalled},
    {"uninstalling, exit", S::eDownloadingMsi, true, false, kRequested, true, kYes, kButtonExit,
     Asks::TaskC, A::eCancel, kRequested},
    {"uninstalling, task dialog not shown", S::eDownloadingMsi, true, false, kRequested, true, kYes,
     kTaskDialogCancel, Asks::TaskC, A::eCancel, kRequested},
};

// Each case gets a fresh SetupContext and ScriptedQuestions, so no package, uninstall mode or
// recorded question carries over from the case before.
TEST_F(MainDlgCancel, EveryStateDecidesAsItShould) {
    for (const CancelCase& c : kCases) {
        // Names the case in any failure message, since all rows share one test.
        SCOPED_TRACE(c.name);
        SetupContext context;
        context.state = c.state;
        if (c.present) {
            context.presentPackage.packageId = "{present-id}";
            context.presentPackage.version = "4.1.2";
        }
        context.onlineInfo.Version = "4.2.0";
        context.justUpdateMsi = c.justUpdateMsi;
        context.uninstallMode = c.uninstall;
        if (c.installedPackage) {
            context.installedLocalPackage = "/cache/1a2b.msi";
        }
        ScriptedQuestions questions;
        questions.messageBoxAnswer = c.boxAnswer;
        questions.taskDialogAnswer = c.taskAnswer;

        EXPECT_EQ(ConfirmCancel(context, questions), c.expected);
        // Checked in every row, so any change to uninstallMode other than the C dialog's
        // use-present answer shows up here.
        EXPECT_EQ(context.uninstallMode, c.uninstallAfter);

        const bool asksBox = c.boxAnswer.has_value();
        // Together with the next line, this proves each question came exactly as often as the row
        // scripted it: once or not at all.
        EXPECT_EQ(questions.boxes.size(), asksBox ? 1u : 0u);
        EXPECT_EQ(questions.taskDialogs.size(), c.taskAnswer ? 1u : 0u);
        // The empty check keeps front() valid when the count expectation above has already failed,
        // because EXPECT_EQ lets the test go on.
        if (asksBox && !questions.boxes.empty()) {
            const auto& [text, flags] = questions.boxes.front();
            // Only the button bits are compared, so an icon or default-button flag on the box does
            // not fail this check.
            EXPECT_EQ(flags & MessageBoxFlags::kButtonMask, MessageBoxFlags::kYesNo);
            // While downloading the box asks about the download; every other state that asks a box
            // asks about exiting.
            EXPECT_EQ(text, c.state == S::eDownloadingMsi
                                ? "Do you really want to cancel the download?"
                                : "Really exit the Quarn setup?");
        }
    }
}

// Both failure states lead to task dialog A with the same instruction and buttons, and only the
// first sentence of the content differs. No box answer is scripted, so a yes/no box before A would
// fail the test.
TEST_F(MainDlgCancel, TaskDialogAOffersThePresentVersionAndCancel) {
    struct {
        ControllerState state;
        const char* firstSentence;
    } const kFailures[] = {
        {S::eFailedToGetOnlineVersionInfo,
         "The setup could not check if an updated version is available."},
        {S::eFailedToDownloadMsi, "No updated version of the setup could be downloaded."},
    };
    for (const auto& failure : kFailures) {
        SCOPED_TRACE(Name(failure.state));
        SetupContext context;
        context.state = failure.state;
        context.presentPackage.packageId = "{present-id}";
        context.presentPackage.version = "4.1.2";
        ScriptedQuestions questions;
        questions.taskDialogAnswer = kButtonExit;
        // The decision itself is covered by the table; here only the recorded request matters.
        ConfirmCancel(context, questions);
        ASSERT_EQ(questions.taskDialogs.size(), 1u);
        const TaskDialogRequest& request = questions.taskDialogs.front();
        EXPECT_EQ(request.mainInstruction, "Really exit the Quarn setup?");
        EXPECT_EQ(request.content,
                  std::string(failure.firstSentence) +
                      " However you can use the present version to carry out a Quarn "
                      "installation.");
        // A keeps the common Cancel button; that answer is the kTaskDialogCancel the table turns
        // into eRetry.
        EXPECT_TRUE(request.commonCancel);
        // Buttons are compared in order with their ids; the text after the line break names the
        // present version, 4.1.2 from the context above.
        const std::vector<TaskDialogButton> expected = {
            {kButtonUsePresent, "Continue Setup\n4.1.2 will be installed"},
            {kButtonExit, "Exit Setup"},
        };
        EXPECT_EQ(request.buttons, expected);
    }
}

// A present package plus Yes on the download question is what leads to task dialog B instead of a
// plain cancel.
TEST_F(MainDlgCancel, TaskDialogBOffersToResumeTheDownload) {
    Prepare(S::eDownloadingMsi, true);
    questions_.messageBoxAnswer = kYes;
    questions_.taskDialogAnswer = kButtonResumeDownload;
    ConfirmCancel(context_, questions_);
    ASSERT_EQ(questions_.taskDialogs.size(), 1u);
    const TaskDialogRequest& request = questions_.taskDialogs.front();
    EXPECT_EQ(request.mainInstruction, "Really exit the Quarn setup?");
    EXPECT_EQ(request.content,
              "The download of the updated setup has not been completed yet. However you can use "
              "the present version to carry out a Quarn installation. We recommend using the "
              "latest available version for the installation.");
    // Unlike A, B has no common Cancel; the table calls a kTaskDialogCancel answer here "task
    // dialog not shown" and expects eCancel.
    EXPECT_FALSE(request.commonCancel);
    // Resume comes first and shows the online version 4.2.0 set by Prepare; Continue shows the
    // present 4.1.2.
    const std::vector<TaskDialogButton> expected = {
        {kButtonResumeDownload, "Resume Download (recommended)\n4.2.0 is being downloaded"},
        {kButtonUsePresent, "Continue Setup\n4.1.2 will be installed"},
        {kButtonExit, "Exit Setup"},
    };
    EXPECT_EQ(request.buttons, expected);
}

// No present package is prepared, so dialog C comes from the uninstall request and the installed
// package alone; its instruction, content and buttons use deinstallation wording.
TEST_F(MainDlgCancel, TaskDialogCOffersTheInstalledProductsPackage) {
    Prepare(S::eDownloadingMsi, false);
    context_.uninstallMode = kRequested;
    context_.installedLocalPackage = "/cache/1a2b.msi";
    questions_.messageBoxAnswer = kYes;
    questions_.taskDialogAnswer = kButtonExit;
    ConfirmCancel(context_, questions_);
    ASSERT_EQ(questions_.taskDialogs.size(), 1u);
    const TaskDialogRequest& request = questions_.taskDialogs.front();
    EXPECT_EQ(request.mainInstruction, "Really exit the Quarn deinstallation?");
    EXPECT_EQ(request.content,
              "The download of the updated setup has not been completed yet. However you can use "
              "the present version to carry out a Quarn deinstallation. We recommend using a more "
              "recent version for a smooth deinstallation.");
    EXPECT_FALSE(request.commonCancel);
    // With no present package, the use-present button names no version; the resume button still
    // shows the online 4.2.0.
    const std::vector<TaskDialogButton> expected = {
        {kButtonResumeDownload, "Resume Download (recommended)\n4.2.0 is being downloaded"},
        {kButtonUsePresent,
         "Continue Deinstallation\nThe outdated version of the setup will be used."},
        {kButtonExit, "Exit Deinstallation"},
    };
    EXPECT_EQ(request.buttons, expected);
}

// A pending cancel overrides the per-state rules. A state that would ask yes/no, one that would
// carry on and one that would offer task dialog A all give eCancel with a single information box
// and no task dialog.
TEST_F(MainDlgCancel, ACancellationUnderWayOnlyAsksForPatience) {
    for (const S state : {S::eDownloadingMsi, S::eStartingMsiExec, S::eFailedToDownloadMsi}) {
        SCOPED_TRACE(Name(state));
        Prepare(state, true);
        context_.cancelRequested = 1;
        ScriptedQuestions questions;
        questions.messageBoxAnswer = MessageBoxResult::kOk;
        EXPECT_EQ(ConfirmCancel(context_, questions), A::eCancel);
        ASSERT_EQ(questions.boxes.size(), 1u);
        EXPECT_EQ(questions.boxes.front().first, "Stopping operation.\n\nPlease be patient.");
        // The flags must equal kIconInformation alone, with no yes/no button bits.
        EXPECT_EQ(questions.boxes.front().second, MessageBoxFlags::kIconInformation);
        EXPECT_TRUE(questions.taskDialogs.empty());
    }
}

// TearDown restores the earlier language afterwards. The expected text is the German counterpart
// of the box text checked in the previous test.
TEST_F(MainDlgCancel, GermanTextsComeFromTheCatalog) {
    GetMessageCatalog().SetLanguage('D');
    EXPECT_EQ(CancellationUnderWayText(),
              "Vorgang wird abgebrochen.\n\nBitte haben Sie einen Augenblick Geduld.");
}

} // namespace
