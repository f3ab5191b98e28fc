// How every system reports a thread that its body ended by an exception.
#pragma once

#include <cstdint>

namespace platform {

// `what` may be null (an exception that is no std::exception).
void ReportThreadException(std::uint32_t id, const char* what);

} // namespace platform
