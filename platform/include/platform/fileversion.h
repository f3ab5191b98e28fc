// The file version of a program: four 16-bit parts, read from the ELF note "Quarn" (type 1) that
// the build adds to every program it links - the counterpart of a Windows version resource.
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

// False when the file cannot be read, is not an ELF file or carries no version note.
[[nodiscard]] bool GetFileVersion(const std::string& path, FileVersion* version);

} // namespace platform
