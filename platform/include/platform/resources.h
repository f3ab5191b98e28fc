// Resources embedded into the program at build time (quarn_add_resources in CMake), found by type
// and id as the resources of a Windows program are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace platform {

struct ResourceEntry {
    const char* type; // e.g. "BINARY", "CATALOG"
    int id;
    const unsigned char* data;
    std::size_t size;
};

// Called by the generated resource table of a program before main on POSIX; returns true.
// (Windows programs carry their resources in their resource section.)
bool RegisterResources(const ResourceEntry* entries, std::size_t count);

// The bytes of a resource (type compared without regard to case); false when there is none.
[[nodiscard]] bool LookupResource(std::string_view type, int id,
                                  std::span<const std::uint8_t>* data);

} // namespace platform
