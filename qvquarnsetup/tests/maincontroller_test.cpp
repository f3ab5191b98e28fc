// The controller's common parts: the state and the user's decision.
#include "setupflowfixture.h"

namespace flowtest {
namespace {

class ControllerTest : public SetupFlowTest {};

TEST_F(ControllerTest, StateChangesAreLoggedAndShown) {
    MainController& controller = Controller();
    testsupport::LogCapture log;
    // Setting the state the controller already holds shows nothing and logs nothing.
    controller.SetState(ControllerState::eWorkingOnSomething);
    EXPECT_TRUE(ui_.states.empty()) << "the current state changes nothing";
    EXPECT_FALSE(log.Contains("Changed state"));

    controller.SetState(ControllerState::eDownloadingMsi);
    EXPECT_EQ(ui_.states, std::vector<ControllerState>{ControllerState::eDownloadingMsi});
    const std::vector<std::string> lines = log.Take("Changed state");
    ASSERT_EQ(lines.size(), 1u);
    // The line carries the level and module tags, and the old and new state names.
    EXPECT_NE(lines[0].find("[DEBUG2] [maincontroller]"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("[MainController::SetState,s] - Changed state from "
                            "eWorkingOnSomething to eDownloadingMsi"),
              std::string::npos)
        << lines[0];
}

TEST_F(ControllerTest, DecisionWaitsWhileTheCancelQuestionIsOpen) {
    MainController& controller = Controller();
    // Before anything sets a decision, WaitForDecision returns eRetry at once.
    EXPECT_EQ(controller.WaitForDecision(), UserAction::eRetry) << "the initial decision";
    context_.userAction = UserAction::eCancelQuestionOpen;
    // WaitForDecision has to keep waiting while the question is open and return only after this
    // thread sets a decision 300 ms later. The thread is joined before the test ends.
    std::thread dialog([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        context_.userAction = UserAction::eUsePresentSetup;
    });
    EXPECT_EQ(controller.WaitForDecision(), UserAction::eUsePresentSetup);
    dialog.join();
}

} // namespace
} // namespace flowtest
