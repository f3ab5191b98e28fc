/*
 * Checks LookOfState, which maps each ControllerState to a StateLook of five changes for the main
 * dialog: a window change, two button changes, the cancel button's label and an enable change. A
 * table lists the expected look per state, and a second test requires a value-initialised
 * StateLook for values outside it.
 */
#include "qvquarnsetup/maindlgstates.h"

#include <gtest/gtest.h>

namespace {

using namespace maindlg;
constexpr auto Hidden = WindowChange::Hidden;
constexpr auto Shown = WindowChange::Shown;
constexpr auto HiddenDisabled = ButtonChange::HiddenDisabled;
constexpr auto ShownEnabled = ButtonChange::ShownEnabled;
constexpr auto ShownEnabledWithShield = ButtonChange::ShownEnabledWithShield;
constexpr auto Enabled = EnableChange::Enabled;
constexpr auto Disabled = EnableChange::Disabled;
using Label = CancelLabel;

// Pairs a state with its expected look; the failure trace names the state.
struct StateCase {
    ControllerState state;
    StateLook look;
};

// Working: hide the settings and the retry button, plain "Cancel".
constexpr StateLook kWorking{WindowChange::Unchanged, HiddenDisabled, HiddenDisabled, Label::Cancel,
                             Enabled};

// Six states share kWorking. The failed check and failed download show both buttons and switch the
// label to Close. A failed preparation shows only the second button, and a failed installer start
// shows it with a shield. Requesting the agreement and the running installer hide the window and
// disable.
const StateCase kStates[] = {
    {ControllerState::eWorkingOnSomething, kWorking},
    {ControllerState::eRequestingLegalsConfirmation,
     {Hidden, ButtonChange::Unchanged, ButtonChange::Unchanged, Label::Unchanged, Disabled}},
    {ControllerState::eFinishedLegalsConfirmation,
     {Shown, ButtonChange::Unchanged, ButtonChange::Unchanged, Label::Unchanged, Enabled}},
    {ControllerState::eGettingOnlineVersionInfo, kWorking},
    {ControllerState::eFailedToGetOnlineVersionInfo,
     {WindowChange::Unchanged, ShownEnabled, ShownEnabled, Label::Close, Enabled}},
    {ControllerState::eWindowsIsBlacklisted, kWorking},
    {ControllerState::eDownloadingMsi, kWorking},
    {ControllerState::eFailedToDownloadMsi,
     {WindowChange::Unchanged, ShownEnabled, ShownEnabled, Label::Close, Enabled}},
    {ControllerState::ePreparingFileToExecute, kWorking},
    {ControllerState::eFailedToPrepareFileToExecute,
     {WindowChange::Unchanged, ButtonChange::Unchanged, ShownEnabled, Label::Close, Enabled}},
    {ControllerState::eValidatingFileToExecute, kWorking},
    {ControllerState::eSavingMsiToDataDir, kWorking},
    {ControllerState::eStartingMsiExec,
     {WindowChange::Unchanged, HiddenDisabled, HiddenDisabled, Label::Cancel, Disabled}},
    {ControllerState::eFailedToStartMsiExec,
     {Shown, ButtonChange::Unchanged, ShownEnabledWithShield, Label::Close, Enabled}},
    {ControllerState::eMsiExecRunning,
     {Hidden, ButtonChange::Unchanged, ButtonChange::Unchanged, Label::Unchanged, Disabled}},
};

TEST(MainDlgStates, EveryStateHasItsLook) {
    for (const StateCase& c : kStates) {
        SCOPED_TRACE(Name(c.state));
        EXPECT_EQ(LookOfState(c.state), c.look);
    }
}

TEST(MainDlgStates, AStateOutsideTheTableChangesNothing) {
    // Two values outside the listed states must give the value-initialised look rather than any
    // state's look.
    EXPECT_EQ(LookOfState(static_cast<ControllerState>(15)), StateLook{});
    EXPECT_EQ(LookOfState(static_cast<ControllerState>(-1)), StateLook{});
}

} // namespace
