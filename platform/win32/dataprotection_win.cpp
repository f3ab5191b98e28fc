// Data protection: not yet on Windows (see notyet_internal.h), except the wiping of memory.
#include "platform/dataprotection.h"

#include <windows.h>

#include "notyet_internal.h"

namespace platform {

bool ProtectData(std::span<const std::uint8_t>, std::span<const std::uint8_t>, ProtectionScope,
                 std::vector<std::uint8_t>*) {
    return win32::NotYet();
}

bool UnprotectData(std::span<const std::uint8_t>, std::span<const std::uint8_t>,
                   std::vector<std::uint8_t>*) {
    return win32::NotYet();
}

bool ProtectMemory(void*, std::size_t) {
    return win32::NotYet();
}

bool UnprotectMemory(void*, std::size_t) {
    return win32::NotYet();
}

void WipeMemory(void* data, std::size_t size) {
    ::SecureZeroMemory(data, size);
}

} // namespace platform
