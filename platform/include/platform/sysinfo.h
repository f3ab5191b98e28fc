// Facts about the machine, the user and the session.
#pragma once

#include <cstdint>
#include <string>

#include "platform/time.h"

namespace platform {

// The computer's name as the system reports it: the host name up to its first ".", cut to 15
// characters and upper-cased as a NetBIOS name is; empty on failure.
std::string ComputerName();
// The account name of the user running the process; empty on failure.
std::string AccountName();
// Domain, backslash, account: the computer name stands in for the domain ("HOST\alice").
std::string SamCompatibleUserName();

// The session the process runs in, and the name of the remote client when it runs in a remote
// session (an SSH connection: the client's address); empty for a local session. 0 when unknown.
std::uint32_t SessionId(std::string* clientName);

// The system's version record, as the extended version query of Windows gives it.
struct OsVersionRecord {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t build = 0;
    std::uint32_t platformId = 0; // 0: unknown platform, 1: Windows 95 family, 2: NT family
    std::string servicePack;
};
// On a system that is not Windows the record names the unknown platform (platformId 0).
[[nodiscard]] bool GetOsVersionRecord(OsVersionRecord* record);

// What names a system that is not Windows, for the log and the user agent: the distribution
// (os-release's PRETTY_NAME, ID and VERSION_ID), the kernel (its name and release) and the
// machine's architecture. Fields the system does not tell stay empty; false when it tells none.
struct SystemDescription {
    std::string distribution;   // "Debian GNU/Linux 12 (bookworm)"
    std::string distributionId; // "debian"
    std::string versionId;      // "12"
    std::string kernelName;     // "Linux"
    std::string kernelRelease;  // "6.1.0-18-amd64"
    std::string architecture;   // "x86_64"
};
[[nodiscard]] bool GetSystemDescription(SystemDescription* description);

// Whether the process is a 32-bit program on a 64-bit system. This program stands for such a
// program, so the answer is true on every 64-bit machine.
bool IsWow64Process();

// Locale names in the system's form ("de-DE", "en-US"): the user's default locale (dates, numbers;
// from LC_ALL, LC_TIME, LANG) and the language of the user interface (LC_ALL, LC_MESSAGES, LANG).
// "C", "POSIX", nothing set and anything that is no locale name count as "en-US".
std::string UserDefaultLocaleName();
std::string UserUiLanguageName();

// Parses a date with an optional time in the forms the user's default locale writes them:
// "de*": "5.3.2024 14:03:07" (day.month.year), "en-US": "3/5/2024 2:03:07 PM" (12 AM is midnight;
// without AM/PM the hour counts 0-23), other "en*": "05/03/2024 14:03:07" (day/month/year); ISO
// "2024-03-05 14:03:07" is accepted everywhere. Seconds and the time may be left out; years have
// four digits, from 1601. False for anything else or an impossible date.
bool ParseLocaleDateTime(const std::string& text, LocalTime* time);

} // namespace platform
