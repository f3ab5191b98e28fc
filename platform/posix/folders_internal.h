// Pieces of the fixed-drive test, separated so tests can feed them file-system types and a fake
// /sys tree.
#pragma once

#include <cstdint>
#include <string>

namespace platform::internal {

// Whether a file-system type (statfs f_type) belongs to a network or user-space file system.
bool IsNetworkFileSystemType(std::int64_t type);

// Whether the block device major:minor is removable, by the "removable" flag of its /sys entry, of
// the disk a partition belongs to, or of the devices a mapped device is built on. sysRoot is
// "/sys/" outside tests.
bool IsRemovableBlockDevice(unsigned major, unsigned minor, const std::string& sysRoot);

} // namespace platform::internal
