// What each system provides to the user-interface services of ui.h.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// The message box the system shows when the user interface installed no hook.
int SystemMessageBox(std::string_view text, std::string_view caption, std::uint32_t flags);

} // namespace platform
