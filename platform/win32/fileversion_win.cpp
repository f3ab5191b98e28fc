// The file version from a program's version resource.
#include "platform/fileversion.h"

#include <vector>

#include <windows.h>

#include "text_internal.h"

namespace platform {

bool GetFileVersion(const std::string& path, FileVersion* version) {
    std::wstring widePath;
    // A path the code page cannot express fails here, before any file is touched.
    if (!win32::NarrowToWide(path, &widePath)) {
        return false;
    }
    DWORD ignored = 0;
    // A size of 0 ends the lookup, and the last error from this call is left for the caller.
    const DWORD size = ::GetFileVersionInfoSizeW(widePath.c_str(), &ignored);
    if (size == 0) {
        return false;
    }
    std::vector<std::uint8_t> block(size);
    if (!::GetFileVersionInfoW(widePath.c_str(), 0, size, block.data())) {
        return false;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    // The root query returns the fixed block. A block that is missing, too short or wrongly signed
    // is reported as a missing resource type.
    if (!::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize) ||
        fixed == nullptr || fixedSize < sizeof(VS_FIXEDFILEINFO) ||
        fixed->dwSignature != VS_FFI_SIGNATURE) {
        ::SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return false;
    }
    // Each 32-bit field holds two 16-bit parts, high word first. For example, a dwFileVersionMS of
    // 0x00020005 gives major 2 and minor 5.
    version->major = HIWORD(fixed->dwFileVersionMS);
    version->minor = LOWORD(fixed->dwFileVersionMS);
    version->build = HIWORD(fixed->dwFileVersionLS);
    version->revision = LOWORD(fixed->dwFileVersionLS);
    return true;
}

} // namespace platform
