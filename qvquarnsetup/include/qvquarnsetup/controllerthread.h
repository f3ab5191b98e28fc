// The worker thread of the main dialog: it runs one MainController on the dialog's run record and
// UiInterface, keeps the controller (and any download it parked) alive until the dialog ends, and
// stops when asked.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/handle.h"

struct SetupContext;
class UiInterface;
class ILegalsConfirmation;

class ControllerThread {
public:
    // How long the dialog waits for the worker to end after asking it to stop.
    static constexpr std::uint32_t kStopTimeoutMs = 5000;
    // How often a finished worker looks for the stop request.
    static constexpr std::uint32_t kIdleWaitMs = 1000;

    enum class StopResult {
        eNotRunning, // never started, or stopped before
        eStopped,    // the worker ended in time
        eTimedOut,   // the worker still runs (blocked in a question nobody answers any more)
    };

    // The three references must stay valid while the worker runs: after eTimedOut, that is until
    // the process ends.
    ControllerThread(SetupContext& context, UiInterface& ui, ILegalsConfirmation& legals);
    // Asks a running worker to stop and waits for it like Stop.
    ~ControllerThread();
    ControllerThread(const ControllerThread&) = delete;
    ControllerThread& operator=(const ControllerThread&) = delete;

    // Starts the worker, which constructs the controller and calls its Run. False when the thread
    // could not be started.
    [[nodiscard]] bool Start();
    // Sets the stop request, wakes the worker and waits up to `timeoutMs` for it to end, keeping
    // the calling thread's windows painted and its own messages delivered meanwhile. A thread
    // cannot be killed here: one that does not end in time is left running (a later Stop waits for
    // it again), and what the thread itself owns stays alive through the shared state.
    StopResult Stop(std::uint32_t timeoutMs = kStopTimeoutMs);
    bool IsRunning() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    platform::Handle thread_;
};
