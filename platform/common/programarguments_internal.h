// The arguments main() handed over with SetProgramArguments, which every system gives back in
// place of its own record of them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// Empty when none were handed over (or they were withdrawn); else the program path first.
std::optional<std::vector<std::string>> GivenProgramArguments();

} // namespace platform
