// The environment block of this process.
#include "platform/process.h"

#include <windows.h>

#include <stdlib.h>

#include "platform/error.h"
#include "text_internal.h"

namespace platform {

std::vector<std::string> EnvironmentStrings() {
    std::vector<std::string> strings;
    wchar_t* block = ::GetEnvironmentStringsW();
    if (block == nullptr) {
        return strings;
    }
    for (const wchar_t* entry = block; *entry != L'\0';) {
        const std::wstring_view wide(entry);
        std::string narrow;
        // An entry the code page cannot hold is left out rather than given with stand-ins.
        if (win32::WideToNarrow(wide, &narrow)) {
            strings.push_back(std::move(narrow));
        }
        entry += wide.size() + 1;
    }
    ::FreeEnvironmentStringsW(block);
    return strings;
}

bool GetEnvironmentValue(const std::string& name, std::string* value) {
    std::wstring wideName;
    if (name.empty() || !win32::NarrowToWide(name, &wideName)) {
        SetLastError(kErrorNotFound);
        return false;
    }
    std::wstring wide(64, L'\0');
    for (;;) {
        ::SetLastError(0);
        const DWORD size = ::GetEnvironmentVariableW(wideName.c_str(), wide.data(),
                                                     static_cast<DWORD>(wide.size()));
        if (size == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
            SetLastError(kErrorNotFound);
            return false;
        }
        if (size < wide.size()) {
            wide.resize(size);
            break;
        }
        wide.resize(size);
    }
    std::string narrow;
    if (!win32::WideToNarrow(wide, &narrow)) {
        return false;
    }
    if (value != nullptr) {
        *value = std::move(narrow);
    }
    return true;
}

bool SetEnvironmentValue(const std::string& name, const std::optional<std::string>& value) {
    std::wstring wideName;
    std::wstring wideValue;
    if (name.empty() || name.find('=') != std::string::npos) {
        SetLastError(kErrorInvalidArgument);
        return false;
    }
    if (!win32::NarrowToWide(name, &wideName) ||
        (value && !win32::NarrowToWide(*value, &wideValue))) {
        return false;
    }
    // The C runtime keeps a copy of its own, which _wputenv_s updates with the system's; it takes
    // an empty value for a removal, so an empty value is set in the system's block alone.
    if (!value || value->empty()) {
        if (_wputenv_s(wideName.c_str(), L"") != 0) {
            SetLastError(kErrorInvalidArgument);
            return false;
        }
        return ::SetEnvironmentVariableW(wideName.c_str(), value ? L"" : nullptr) != FALSE ||
               ::GetLastError() == ERROR_ENVVAR_NOT_FOUND;
    }
    if (_wputenv_s(wideName.c_str(), wideValue.c_str()) != 0) {
        SetLastError(kErrorInvalidArgument);
        return false;
    }
    return true;
}

} // namespace platform
