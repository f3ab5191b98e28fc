// Facts about the machine, the user and the session: not yet on Windows (see notyet_internal.h).
#include "platform/sysinfo.h"

#include "notyet_internal.h"

namespace platform {

std::string ComputerName() {
    (void)win32::NotYet();
    return {};
}

std::string AccountName() {
    (void)win32::NotYet();
    return {};
}

std::string SamCompatibleUserName() {
    (void)win32::NotYet();
    return {};
}

std::uint32_t SessionId(std::string* clientName) {
    if (clientName != nullptr) {
        clientName->clear();
    }
    (void)win32::NotYet();
    return 0;
}

bool GetOsVersionRecord(OsVersionRecord*) {
    return win32::NotYet();
}

bool IsWow64Process() {
    (void)win32::NotYet();
    return false;
}

std::string UserDefaultLocaleName() {
    (void)win32::NotYet();
    return "en-US";
}

std::string UserUiLanguageName() {
    (void)win32::NotYet();
    return "en-US";
}

bool ParseLocaleDateTime(const std::string&, LocalTime*) {
    return win32::NotYet();
}

} // namespace platform
