// Windows-like name lookup on a case-sensitive file system.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The path as it exists on disk: when the exact spelling does not exist, each missing component is
// looked up in its folder without regard to (ASCII) case. Components that do not exist in any
// spelling are kept as given, so a new file is created in the existing folder under the name as
// given. When several entries differ only in case, the lowest in byte order wins, so the choice is
// stable. Paths that cannot be examined (permissions) are returned unchanged.
std::string ResolvePathCase(const std::string& path);

} // namespace platform
