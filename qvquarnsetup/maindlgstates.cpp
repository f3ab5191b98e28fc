#include "qvquarnsetup/maindlgstates.h"

#include "runtime/messagecatalog.h"

namespace maindlg {

namespace {

constexpr auto Hidden = WindowChange::Hidden;
constexpr auto Shown = WindowChange::Shown;
constexpr auto HiddenDisabled = ButtonChange::HiddenDisabled;
constexpr auto ShownEnabled = ButtonChange::ShownEnabled;
constexpr auto ShownEnabledWithShield = ButtonChange::ShownEnabledWithShield;
constexpr auto Enabled = EnableChange::Enabled;
constexpr auto Disabled = EnableChange::Disabled;

// A running step: no retry, no settings, a plain Cancel.
constexpr StateLook Working(EnableChange cancel) {
    return {WindowChange::Unchanged, HiddenDisabled, HiddenDisabled, CancelLabel::Cancel, cancel};
}
// A failed step waiting for the user: Cancel becomes Close.
constexpr StateLook Failed(WindowChange window, ButtonChange settings, ButtonChange retry) {
    return {window, settings, retry, CancelLabel::Close, Enabled};
}
// Another window is in front or the installer runs: only the window and Cancel change.
constexpr StateLook Window(WindowChange window, EnableChange cancel) {
    return {window, ButtonChange::Unchanged, ButtonChange::Unchanged, CancelLabel::Unchanged,
            cancel};
}

} // namespace

StateLook LookOfState(ControllerState state) {
    using enum ControllerState;
    switch (state) {
    case eWorkingOnSomething:
    case eGettingOnlineVersionInfo:
    case eWindowsIsBlacklisted:
    case eDownloadingMsi:
    case ePreparingFileToExecute:
    case eValidatingFileToExecute:
    case eSavingMsiToDataDir:
        return Working(Enabled);
    // Cancelling cannot stop an installer that is being started.
    case eStartingMsiExec:
        return Working(Disabled);
    case eRequestingLegalsConfirmation:
        return Window(Hidden, Disabled);
    case eFinishedLegalsConfirmation:
        return Window(Shown, Enabled);
    case eMsiExecRunning:
        return Window(Hidden, Disabled);
    case eFailedToGetOnlineVersionInfo:
    case eFailedToDownloadMsi:
        return Failed(WindowChange::Unchanged, ShownEnabled, ShownEnabled);
    case eFailedToPrepareFileToExecute:
        return Failed(WindowChange::Unchanged, ButtonChange::Unchanged, ShownEnabled);
    // The retry starts the installer elevated; the window may have been hidden while it ran.
    case eFailedToStartMsiExec:
        return Failed(Shown, ButtonChange::Unchanged, ShownEnabledWithShield);
    }
    return {};
}

std::string CancelLabelText(CancelLabel label) {
    switch (label) {
    case CancelLabel::Cancel:
        return LoadCatalogText(kTextCancel);
    case CancelLabel::Close:
        return LoadCatalogText(kTextClose);
    case CancelLabel::Unchanged:
        break;
    }
    return {};
}

} // namespace maindlg
