/*
 * Tests SetupRun's controller against a fake view that runs on the test's thread and records
 * everything it is asked to show or ask. Requests that the controller posts wait in the fake's
 * queue until the test pumps it, so a test can call the controller directly or from a Worker
 * thread and then drain the queue with Pump or PumpUntil. The fixture sets the message catalog to
 * English so the expected texts can be compared, and restores the earlier language afterwards.
 * Each case that needs its own state builds a fresh SetupRun and FakeView pair inside its loop.
 */
#include "qvquarnsetup/setuprun.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qvaux/qvlogger.h"
#include "runtime/messagecatalog.h"
#include "testsupport/testsupport.h"

namespace {

using namespace std::chrono_literals;
namespace F = MessageBoxFlags;
namespace R = MessageBoxResult;

// A view whose dialog thread is the test's thread: requests from other threads wait in a queue
// until the test pumps it, as they wait in a toolkit's event queue. Everything but the queue is
// touched on the test's thread only.
class FakeView final : public MainDialogView {
public:
    // The constructing thread becomes the dialog thread, so the FakeView must be built on the
    // thread that later pumps it; it attaches itself to the run before any request can be posted.
    explicit FakeView(SetupRun& run) : run_(run), dialogThread_(std::this_thread::get_id()) {
        run.AttachView(*this);
    }

    // Runs what is queued for the dialog's thread until `done` holds; false after a generous
    // while (a hang guard, not a timing).
    bool PumpUntil(const std::function<bool()>& done) {
        // The 20-second limit only stops a hung test; a passing test leaves the loop as soon as
        // `done` holds.
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit) {
                return false;
            }
            std::function<void()> task;
            {
                // A short wait: the worker ends without queueing anything.
                std::unique_lock lock(mutex_);
                // A timed-out wait with an empty queue goes back to checking `done`, so a worker
                // that finishes without posting anything still ends the loop within about 5 ms.
                if (!queued_.wait_for(lock, 5ms, [this] { return !queue_.empty(); })) {
                    continue;
                }
                // The task is taken out under the lock but run after it is released, because a
                // task that posts another request would otherwise lock the same non-recursive
                // mutex again in Enqueue.
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            task();
        }
        return true;
    }
    // Runs what is queued now.
    void Pump() {
        // Tasks that a pumped task queues are run in the same call; the loop returns only once the
        // queue is empty, and it never waits for new work.
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) {
                    return;
                }
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            task();
        }
    }

    bool OnDialogThread() const override { return std::this_thread::get_id() == dialogThread_; }
    // Each Post method queues a call of the matching SetupRun handler, which then runs on the
    // test's thread when the queue is pumped.
    void PostStatusRequest() override {
        Enqueue([this] { run_.OnStatusRequest(); });
    }
    void PostMessageBoxRequest() override {
        Enqueue([this] { run_.OnMessageBoxRequest(); });
    }
    void PostCloseRequest() override {
        Enqueue([this] { run_.OnCloseRequest(); });
    }
    void PostTaskRequest() override {
        Enqueue([this] { run_.OnTaskRequest(); });
    }

    // Only the main text and the start of a marquee are kept; `running` is never reset to false.
    void ShowStatus(const maindlg::StatusChanges& changes) override {
        if (changes.mainText) {
            mainText = *changes.mainText;
        }
        if (changes.bar == maindlg::BarChange::StartMarquee) {
            running = true;
        }
    }
    void ShowLook(const maindlg::StateLook& look) override { looks.push_back(look); }
    // Every front message box is recorded and answered with `boxAnswer`, which defaults to Yes.
    int AskMessageBoxInFront(const std::string& text, std::uint32_t flags) override {
        boxes.push_back({text, flags});
        return boxAnswer;
    }
    LegalsAnswer AskLegals(const SetupContext&) override {
        ++legalsAsked;
        return LegalsAnswer::eAccepted;
    }
    // The end is reported back to the run at once, as a real dialog that has closed would.
    void EndDialog() override {
        ++endRequests;
        run_.OnDialogEnded();
    }
    // Each picture is the file name of the requested path followed by the main text shown at that
    // moment.
    bool RecordDialog(const std::string& path) override {
        pictures.push_back(Name(path) + " " + mainText);
        return true;
    }
    bool RecordMessageBox(const std::string& text, std::uint32_t flags,
                          const std::string& path) override {
        pictures.push_back(Name(path) + " " + text + " " + std::to_string(flags));
        return true;
    }
    // Plain questions, such as the close question, are answered with `questionAnswer`, which
    // defaults to No.
    int AskMessageBox(const std::string& text, std::uint32_t) override {
        questions.push_back(text);
        return questionAnswer;
    }
    int AskTaskDialog(const maindlg::TaskDialogRequest& request) override {
        questions.push_back(request.mainInstruction);
        return maindlg::kTaskDialogCancel;
    }

    struct Box {
        std::string text;
        std::uint32_t flags;
    };
    std::string mainText;
    bool running = false;
    std::vector<maindlg::StateLook> looks;
    std::vector<Box> boxes;
    int boxAnswer = R::kYes;
    std::vector<std::string> questions;
    int questionAnswer = R::kNo;
    int legalsAsked = 0;
    int endRequests = 0;
    std::vector<std::string> pictures;

private:
    // rfind gives npos when there is no '/', and npos + 1 wraps to 0, so a bare name is kept
    // whole; "/tmp/x/001-messagebox.png" gives "001-messagebox.png".
    static std::string Name(const std::string& path) { return path.substr(path.rfind('/') + 1); }
    // Notification happens while the lock is held, and a waiting PumpUntil wakes on it.
    void Enqueue(std::function<void()> task) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
        queued_.notify_all();
    }

    SetupRun& run_;
    std::thread::id dialogThread_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::function<void()>> queue_;
};

// The worker's side of a test: a thread that runs a piece of the controller's calls.
class Worker {
public:
    // The thread starts inside the constructor and sets `finished_` only after `work` has
    // returned.
    explicit Worker(std::function<void()> work)
        : thread_([this, work = std::move(work)] {
              work();
              finished_ = true;
          }) {}
    // Leaving a Worker's scope blocks until its work has returned, which is why the tests close
    // that scope before checking results.
    ~Worker() { thread_.join(); }
    bool Finished() const { return finished_; }

private:
    // Declared before `thread_`, so it is initialized before the thread can read or write it.
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

class SetupRunTest : public testing::Test {
protected:
    void SetUp() override {
        language_ = GetMessageCatalog().GetLanguage();
        GetMessageCatalog().SetLanguage('E');
    }
    void TearDown() override { GetMessageCatalog().SetLanguage(language_); }

    // Declared before `view_`, so the view attaches to a run that is already constructed. The
    // command line yields offline set and the rest " DATADIR=/x".
    SetupRun run_{"/OFFLINE:1 DATADIR=/x", WorkerMode::eNone};
    FakeView view_{run_};
    char language_ = 'D';
};

TEST_F(SetupRunTest, StartShowsTheFirstStatusAndReadsTheCommandLine) {
    run_.Start();
    view_.Pump();
    EXPECT_EQ(view_.mainText, "Checking setup file...");
    EXPECT_TRUE(view_.running);
    EXPECT_TRUE(run_.Context().offline);
    // The switch is removed from the command line and the remainder keeps its leading space.
    EXPECT_EQ(run_.Context().commandLine, " DATADIR=/x");
    EXPECT_FALSE(run_.IsRecording());
}

// A decision of the user and the same decision of an answer script reach the controller alike.
TEST_F(SetupRunTest, DecisionsThatStopWhatRunsSaySo) {
    struct Case {
        UserAction action;
        bool stops;
    };
    const Case cases[] = {
        {UserAction::eRetry, false},
        {UserAction::eCancelQuestionOpen, false},
        {UserAction::eCancel, true},
        {UserAction::eUsePresentSetup, true},
    };
    // Every decision is tried once set by the user and once by a script, each time on a fresh run.
    for (const bool scripted : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (scripted ? "script " : "user ") << Name(c.action));
            SetupRun run("", WorkerMode::eNone);
            FakeView view(run);
            if (scripted) {
                run.OnScriptedDecision(c.action);
            } else {
                run.SetUserAction(c.action);
            }
            view.Pump();
            EXPECT_EQ(run.Context().userAction.load(), c.action);
            EXPECT_EQ(run.Context().cancelRequested.load() != 0, c.stops);
            // Start is never called here, so a decision that does not stop anything leaves the
            // main text empty.
            EXPECT_EQ(view.mainText, c.stops ? "Stopping operation..." : "");
        }
    }
}

TEST_F(SetupRunTest, ACloseRequestAsksUntilTheControllerClosesAndIsIgnoredAfterTheEnd) {
    struct Case {
        const char* name;
        bool closing;
        bool ended;
        bool asked;
        bool ends;
    };
    const Case cases[] = {
        {"close box while working: asks like Cancel", false, false, true, false},
        {"the controller's Close: ends", true, false, false, true},
        {"after the end: nothing", false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetupRun run("", WorkerMode::eNone);
        FakeView view(run);
        // Only the controller's own Close posts the request; the other cases deliver the close
        // request directly as if it came from the close box.
        if (c.closing) {
            run.Close(); // posts the close request
        }
        if (c.ended) {
            run.OnDialogEnded();
        }
        if (!c.closing) {
            run.OnCloseRequest();
        }
        view.Pump();
        EXPECT_EQ(view.questions.size(), c.asked ? 1u : 0u);
        EXPECT_EQ(view.endRequests, c.ends ? 1 : 0);
        EXPECT_EQ(run.HasEnded(), c.ends || c.ended);
        if (c.asked) {
            EXPECT_EQ(view.questions.front(), "Really exit the Quarn setup?");
            // The fake answers No by default, and that answer leaves the user action at eRetry.
            EXPECT_EQ(run.Context().userAction.load(), UserAction::eRetry); // answered No
        }
    }
}

TEST_F(SetupRunTest, AnEndedDialogTellsTheWaitingWorkerToCancelUnlessTheControllerClosed) {
    for (const bool controllerClosed : {false, true}) {
        SCOPED_TRACE(controllerClosed);
        SetupRun run("", WorkerMode::eNone);
        FakeView view(run);
        if (controllerClosed) {
            run.Close();
        }
        // The worker blocks in WaitForUserAction until the ended dialog gives it an answer, which
        // pumping lets the run deliver.
        Worker worker([&] { run.WaitForUserAction(); });
        run.OnDialogEnded();
        ASSERT_TRUE(view.PumpUntil([&] { return worker.Finished(); }));
        EXPECT_EQ(run.Context().userAction.load(),
                  controllerClosed ? UserAction::eRetry : UserAction::eCancel);
        EXPECT_EQ(run.Context().cancelRequested.load(), controllerClosed ? 0 : 1);
    }
}

TEST_F(SetupRunTest, TheWorkersRequestsAreAnsweredOnTheDialogThreadUntilTheEnd) {
    int answer = 0;
    LegalsAnswer legals = LegalsAnswer::eTextsUnavailable;
    bool lookBeforeReturn = false;
    {
        // These calls come from a non-dialog thread, so they reach the view only through posted
        // requests that the test's thread pumps.
        Worker worker([&] {
            answer = run_.ShowMessageBox("Installer failed.", F::kYesNo);
            legals = run_.ConfirmLegals(run_.Context());
            run_.Context().state = ControllerState::eFailedToStartMsiExec;
            run_.ShowState();
            // This is read on the worker's thread right after ShowState returns, so it holds only
            // if ShowState waited for the look to be applied.
            lookBeforeReturn = !view_.looks.empty();
        });
        ASSERT_TRUE(view_.PumpUntil([&] { return worker.Finished(); }));
    }
    EXPECT_EQ(answer, R::kYes);
    ASSERT_EQ(view_.boxes.size(), 1u);
    // Yes/No was requested with no icon, and the box arrives with the information icon added.
    EXPECT_EQ(view_.boxes[0].flags, F::kYesNo | F::kIconInformation); // no icon: information
    EXPECT_EQ(legals, LegalsAnswer::eAccepted);
    EXPECT_TRUE(lookBeforeReturn);
    ASSERT_EQ(view_.looks.size(), 1u);
    EXPECT_EQ(view_.looks[0], maindlg::LookOfState(ControllerState::eFailedToStartMsiExec));

    // Once the dialog has ended nobody is asked: the safe answers, and no look changes.
    run_.OnDialogEnded();
    Worker late([&] {
        answer = run_.ShowMessageBox("late", F::kYesNo);
        legals = run_.ConfirmLegals(run_.Context());
        run_.ShowState();
    });
    ASSERT_TRUE(view_.PumpUntil([&] { return late.Finished(); }));
    EXPECT_EQ(answer, R::kNo);
    EXPECT_EQ(legals, LegalsAnswer::eDeclined);
    EXPECT_EQ(view_.boxes.size(), 1u);
    EXPECT_EQ(view_.legalsAsked, 1);
    EXPECT_EQ(view_.looks.size(), 1u);
}

// A recorded run: each state once its status is shown, the script's boxes as the user would
// have seen them, and a failure before the worker waits.
TEST_F(SetupRunTest, ARecordedRunLeavesAPictureOfEachMoment) {
    // The environment variable points the recorder at a temporary folder and is set before the run
    // is constructed, so that run records.
    testsupport::TempDir folder;
    testsupport::ScopedEnv record(std::string(DialogRecorder::kEnvironmentName), folder.Path());
    SetupRun run("", WorkerMode::eNone);
    FakeView view(run);
    run.Start();
    ASSERT_TRUE(run.IsRecording());
    view.Pump();
    {
        Worker worker([&] {
            run.Context().state = ControllerState::eDownloadingMsi;
            run.ShowState();
            run.UpdateTextAndProgress("Downloading setup of 4.2...", "", 0);
            run.OnScriptedMessageBox("Connection lost.", F::kOk);
            run.UpdateTextAndProgress("Failed to download the updated setup.", "",
                                      UiInterface::ProgressHidden);
            run.Context().state = ControllerState::eFailedToDownloadMsi;
            run.ShowState();
            run.OnScriptedDecision(UserAction::eCancel);
        });
        ASSERT_TRUE(view.PumpUntil([&] { return worker.Finished(); }));
    }
    // Drains what the worker posted last before the dialog is ended.
    view.Pump();
    run.OnDialogEnded();
    // Pictures are numbered in the order they are taken; the picture of a state carries the text
    // set after its ShowState, the scripted box is recorded with its flags, and the scripted
    // Cancel adds no picture.
    const std::vector<std::string> expected = {
        "001-main-eWorkingOnSomething.png Checking setup file...",
        "002-main-eDownloadingMsi.png Downloading setup of 4.2...",
        "003-messagebox.png Connection lost. " + std::to_string(F::kIconInformation),
        "004-main-eFailedToDownloadMsi.png Failed to download the updated setup.",
    };
    EXPECT_EQ(view.pictures, expected);
    EXPECT_EQ(view.mainText, "Stopping operation...");
}

} // namespace
