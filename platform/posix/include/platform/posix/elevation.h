// A program started through the elevation command (pkexec) works for the user who asked for it:
// who that is, and handing what it wrote back to that user.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Whether this process runs with administrator rights on behalf of another user (started through
// the elevation command), and that user's id.
bool ElevatedOnBehalfOf(std::uint32_t* userId);

// Gives a file or a folder with everything below it to a user; links are given themselves, never
// followed.
[[nodiscard]] bool GiveToUser(const std::string& path, std::uint32_t userId);

} // namespace platform
