// The program's resources, from its resource section (the build writes them into a resource
// script; custom types are kept in upper case).
#include "platform/resources.h"

#include <string>

#include <windows.h>

#include "platform/asciitext.h"

namespace platform {

bool LookupResource(std::string_view type, int id, std::span<const std::uint8_t>* data) {
    if (type.empty() || id <= 0 || id > 0xFFFF) {
        return false;
    }
    const std::string upper = AsciiUppercase(type);
    const std::wstring wideType(upper.begin(), upper.end());
    if (upper.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") != std::string::npos) {
        return false;
    }
    // The module of the program: the platform layer is linked into it.
    HMODULE module = ::GetModuleHandleW(nullptr);
    HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(id), wideType.c_str());
    if (found == nullptr) {
        return false;
    }
    const DWORD size = ::SizeofResource(module, found);
    HGLOBAL loaded = ::LoadResource(module, found);
    const void* bytes = loaded != nullptr ? ::LockResource(loaded) : nullptr;
    if (bytes == nullptr && size != 0) {
        return false;
    }
    if (data != nullptr) {
        *data = std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(bytes), size);
    }
    return true;
}

} // namespace platform
