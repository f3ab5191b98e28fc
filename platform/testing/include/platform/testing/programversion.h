// Program files with a chosen file version, for tests of rules that read other programs' versions.
#pragma once

#include <string>

#include "platform/fileversion.h"

namespace platform::testing {

// Writes a small program file at `path` that carries `version` the way the build marks its own
// programs (GetFileVersion reads it back). False with a reason in *why when it cannot be written.
bool WriteProgramWithVersion(const std::string& path, const FileVersion& version, std::string* why);

} // namespace platform::testing
