// Facts about the machine, the user and the session, from the system.
#include "platform/sysinfo.h"

#include <algorithm>
#include <cwchar>

#include <windows.h>

#define SECURITY_WIN32
#include <secext.h>
#include <wtsapi32.h>

#include "platform/error.h"
#include "text_internal.h"

namespace platform {

namespace {

// A text the system writes into a buffer whose size it names on failure.
template <typename Query>
std::string QueryText(Query query) {
    std::wstring buffer(64, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        ULONG size = static_cast<ULONG>(buffer.size());
        if (query(buffer.data(), &size)) {
            buffer.resize(wcsnlen(buffer.c_str(), buffer.size()));
            std::string text;
            return win32::WideToNarrow(buffer, &text) ? text : std::string();
        }
        if (::GetLastError() != ERROR_BUFFER_OVERFLOW &&
            ::GetLastError() != ERROR_INSUFFICIENT_BUFFER && ::GetLastError() != ERROR_MORE_DATA) {
            return {};
        }
        buffer.assign(std::max<std::size_t>(size + 1, buffer.size() * 2), L'\0');
    }
    return {};
}

using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOEXW*);

} // namespace

std::string ComputerName() {
    return QueryText([](wchar_t* buffer, ULONG* size) {
        DWORD length = *size;
        const BOOL ok = ::GetComputerNameW(buffer, &length);
        *size = length;
        return ok != FALSE;
    });
}

std::string AccountName() {
    return QueryText([](wchar_t* buffer, ULONG* size) {
        DWORD length = *size;
        const BOOL ok = ::GetUserNameW(buffer, &length);
        *size = length;
        return ok != FALSE;
    });
}

std::string SamCompatibleUserName() {
    return QueryText([](wchar_t* buffer, ULONG* size) {
        return ::GetUserNameExW(NameSamCompatible, buffer, size) != FALSE;
    });
}

std::uint32_t SessionId(std::string* clientName) {
    if (clientName != nullptr) {
        clientName->clear();
    }
    DWORD session = 0;
    if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) {
        return 0;
    }
    wchar_t* name = nullptr;
    DWORD bytes = 0;
    if (clientName != nullptr &&
        ::WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, WTSClientName,
                                      &name, &bytes) &&
        name != nullptr) {
        // A local session has no client; a name the code page cannot hold is left out.
        if (!win32::WideToNarrow(name, clientName)) {
            clientName->clear();
        }
    }
    if (name != nullptr) {
        ::WTSFreeMemory(name);
    }
    return session;
}

bool GetOsVersionRecord(OsVersionRecord* record) {
    // The real version: GetVersionEx answers what the manifest declares the program supports.
    const auto rtlGetVersion = reinterpret_cast<RtlGetVersionFunction>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    if (rtlGetVersion == nullptr || rtlGetVersion(&info) != 0) {
        SetLastError(kErrorNotImplemented);
        return false;
    }
    record->major = info.dwMajorVersion;
    record->minor = info.dwMinorVersion;
    record->build = info.dwBuildNumber;
    record->platformId = info.dwPlatformId;
    record->servicePack = win32::WideToNarrowForDisplay(info.szCSDVersion);
    return true;
}

// Windows is named by its version record; there is nothing else to describe.
bool GetSystemDescription(SystemDescription* description) {
    *description = SystemDescription{};
    SetLastError(kErrorNotFound);
    return false;
}

// The program is a 32-bit one; the 64-bit test build answers as it would, from the machine.
bool IsWow64Process() {
    SYSTEM_INFO info{};
    ::GetNativeSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
    case PROCESSOR_ARCHITECTURE_IA64:
    case 12: // PROCESSOR_ARCHITECTURE_ARM64
        return true;
    default:
        return false;
    }
}

std::string UserDefaultLocaleName() {
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    std::string text;
    if (::GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) <= 0 ||
        !win32::WideToNarrow(name, &text) || text.empty()) {
        return "en-US";
    }
    return text;
}

std::string UserUiLanguageName() {
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    std::string text;
    if (::LCIDToLocaleName(MAKELCID(::GetUserDefaultUILanguage(), SORT_DEFAULT), name,
                           LOCALE_NAME_MAX_LENGTH, 0) <= 0 ||
        !win32::WideToNarrow(name, &text) || text.empty()) {
        return "en-US";
    }
    return text;
}

} // namespace platform
