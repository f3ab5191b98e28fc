// How the main dialog looks in each controller state: which buttons it shows, enables and labels,
// and whether the window itself is shown or hidden. The dialog applies the look; the table lives
// here so that every toolkit shows the same thing.
#pragma once

#include <cstdint>
#include <string>

#include "qvquarnsetup/setupcontext.h"

namespace maindlg {

enum class WindowChange { Unchanged, Hidden, Shown };
// A button's visibility and enabled state. The shield marks a retry that runs elevated.
enum class ButtonChange { Unchanged, HiddenDisabled, ShownEnabled, ShownEnabledWithShield };
enum class CancelLabel { Unchanged, Cancel, Close };
enum class EnableChange { Unchanged, Enabled, Disabled };

struct StateLook {
    WindowChange window = WindowChange::Unchanged;
    ButtonChange internetSettings = ButtonChange::Unchanged;
    ButtonChange retry = ButtonChange::Unchanged;
    CancelLabel cancelLabel = CancelLabel::Unchanged;
    EnableChange cancelEnabled = EnableChange::Unchanged;

    friend bool operator==(const StateLook&, const StateLook&) = default;
};

// The look of a state; a value outside the table changes nothing.
StateLook LookOfState(ControllerState state);

// Catalog texts of the cancel button.
inline constexpr std::uint16_t kTextCancel = 12;   // "Abbrechen" / "Cancel"
inline constexpr std::uint16_t kTextClose = 13190; // "Beenden" / "Close"

// The cancel button's text for the label; empty for Unchanged.
std::string CancelLabelText(CancelLabel label);

} // namespace maindlg
