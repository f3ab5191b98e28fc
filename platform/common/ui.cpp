// The hooks of the user interface; without them the system's own services answer.
#include "platform/ui.h"

#include <mutex>
#include <utility>

#include "ui_internal.h"

namespace platform {

namespace {

struct Hooks {
    std::mutex mutex;
    MessageBoxHook messageBox;
    MessagePumpHook messagePump;
};

// Never destroyed: a thread may still show a message while the program ends.
Hooks& GetHooks() {
    static Hooks* hooks = new Hooks;
    return *hooks;
}

} // namespace

void SetMessageBoxHook(MessageBoxHook hook) {
    Hooks& hooks = GetHooks();
    std::lock_guard lock(hooks.mutex);
    hooks.messageBox = std::move(hook);
}

int ShowMessageBox(std::string_view text, std::string_view caption, std::uint32_t flags) {
    MessageBoxHook hook;
    {
        // A copy, so the box can stay open while another thread changes the hook.
        Hooks& hooks = GetHooks();
        std::lock_guard lock(hooks.mutex);
        hook = hooks.messageBox;
    }
    if (hook) {
        return hook(text, caption, flags);
    }
    return SystemMessageBox(text, caption, flags);
}

void SetMessagePumpHook(MessagePumpHook hook) {
    Hooks& hooks = GetHooks();
    std::lock_guard lock(hooks.mutex);
    hooks.messagePump = std::move(hook);
}

void ProcessPendingMessages(MessageProcessing messages) {
    MessagePumpHook hook;
    {
        Hooks& hooks = GetHooks();
        std::lock_guard lock(hooks.mutex);
        hook = hooks.messagePump;
    }
    if (hook) {
        hook(messages);
    }
}

} // namespace platform
