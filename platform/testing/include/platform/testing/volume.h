// Small volumes of their own for tests that need a full disk or a file system without extended
// attributes. Mounting needs root; an ordinary user gets it inside a private user and mount
// namespace, which the calling process enters on first use (it must still be single-threaded then,
// as a test process is before its test starts threads).
#pragma once

#include <cstddef>
#include <string>

namespace platform::testing {

// Mounts a file system of `type` ("tmpfs" or "ramfs") with `options` ("size=1m", ...) on `folder`,
// which is created. False with a reason in *why when this machine does not allow it.
bool MountTestVolume(const std::string& folder, const char* type, const char* options,
                     std::string* why);
void UnmountTestVolume(const std::string& folder);

} // namespace platform::testing
