// What each system provides to the clocks of time.h.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds since the system started, from the system itself (no test override).
std::uint64_t SystemTickCount();

} // namespace platform
