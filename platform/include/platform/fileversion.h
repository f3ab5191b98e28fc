// The file version of a program: four 16-bit parts, read from the version the build gives every
// program it links - the version resource on Windows, the ELF note "Quarn" (type 1) on POSIX.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct FileVersion {
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t build = 0;
    std::uint16_t revision = 0;
};

// False when the file cannot be read, is not a program of this system or carries no version.
[[nodiscard]] bool GetFileVersion(const std::string& path, FileVersion* version);

} // namespace platform
