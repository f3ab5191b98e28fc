// The legal agreement asked for by the worker: the agreement dialog is a window, so it runs on the
// user-interface thread while the worker waits for its answer.
#pragma once

#include <atomic>

#include "qvquarnsetup/uiinterface.h"

class QWidget;
struct SetupContext;

// Results of the agreement dialog.
inline constexpr int kLegalsAccepted = 1;
inline constexpr int kLegalsDeclined = 2;
inline constexpr int kLegalsTextsUnavailable = 5;

// Runs the agreement dialog modally on the user-interface thread and returns its result. Defined
// with the agreement dialog.
int RunConfirmLegalsDialog(const SetupContext& context, QWidget* parent);

// Runs the internet settings dialog modally on the user-interface thread; it may change the run
// record's online choice and proxy. Defined with the internet settings dialog.
int RunInternetSettingsDialog(SetupContext& context, QWidget* parent);

class UiLegalsConfirmation final : public ILegalsConfirmation {
public:
    // `parent` (the main dialog, hidden meanwhile) owns the agreement dialog's window; once
    // `parentEnded` is set nobody is asked any more.
    UiLegalsConfirmation(QWidget* parent, const std::atomic<bool>& parentEnded)
        : parent_(parent), parentEnded_(parentEnded) {}

    // Blocks a calling worker until the dialog on the user-interface thread has been answered;
    // runs the dialog directly when called on that thread. Declined when the main dialog has
    // ended.
    int ConfirmLegals(const SetupContext& context) override;

private:
    int Ask(const SetupContext& context);

    QWidget* parent_;
    const std::atomic<bool>& parentEnded_;
};
