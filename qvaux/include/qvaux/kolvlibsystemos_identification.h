// Which operating system, computer, user and session the program runs on.
//
// The Windows version is identified from the system's version record and the product name and
// release id of the registry, and named in three ways: a display name for the log, a short key for
// the version blacklist of a setup package and the operating-system token of the HTTP user agent.
// The version record and the 64-bit answer can be replaced, so every Windows case runs anywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/sysinfo.h"

namespace CKOLVLib::System::Os {

// The identified Windows version (0: unknown).
using WindowsVersionCode = int;

// One row of the version table. Texts are empty where the version has no such name; the display
// name of 5000 is a format filled with the major and minor version.
struct WindowsVersionEntry {
    WindowsVersionCode code;
    const char* displayName;
    const char* blacklistKey;
    const char* userAgentName;
};
// The row of a code; nullptr for a code that is not in the table.
const WindowsVersionEntry* FindWindowsVersionEntry(WindowsVersionCode code);

// The running Windows version and its display name ("Windows 10 Pro 2009 (64Bit) (Build 19045)");
// true when the code is not 0. A known result is computed once and kept. Either output may be null.
// On a system that is not Windows the code is 0 (so no blacklist applies) and the display name
// names that system as far as it tells ("Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64,
// x86_64"); "(unknown)" where nothing is known.
bool GetWindowsVersion(WindowsVersionCode* code, std::string* displayName);
// The blacklist key of the running version ("10", "Server 2019"; empty when it has none) and its
// display name; false when the version is unknown.
bool GetWindowsVersionKey(std::string* key, std::string* displayName);
// The operating-system token of the HTTP user agent ("WINDOWS NT 10.0 X64"; on a system that is
// not Windows its distribution and kernel, "DEBIAN 12; LINUX 6.1.0-18-AMD64 X86_64"); empty when
// unknown.
std::string GetUserAgentOsName();
// Whether this 32-bit program runs on 64-bit Windows.
bool IsWow64();
// The computer's NetBIOS name (at most 15 characters); empty on failure.
std::string GetComputerName();
// Domain, backslash, account; the account name alone when that is not available; empty on failure.
std::string GetUserName();
// The session id of the process (0 when unknown) and, when asked for, the name of the remote
// desktop client (empty for a local session).
std::uint32_t GetTerminalServerSessionId(std::string* clientName = nullptr);

// Test seams. An empty source restores the system's version record, nullopt the system's 64-bit
// answer; the cache of the identified version is cleared by each of them and by the reset.
using OsVersionSource = std::function<bool(platform::OsVersionRecord*)>;
void SetOsVersionSource(OsVersionSource source);
// An empty source restores the system's own description of a system that is not Windows.
using SystemDescriptionSource = std::function<bool(platform::SystemDescription*)>;
void SetSystemDescriptionSource(SystemDescriptionSource source);
void SetIsWow64Override(std::optional<bool> isWow64);
void ResetWindowsVersionCache();

} // namespace CKOLVLib::System::Os
