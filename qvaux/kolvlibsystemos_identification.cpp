/*
 * Identifies the operating system and caches the result under one mutex. A version record from the
 * platform, or from an injected source, is mapped to a Windows version code. The display name
 * comes from the table, is replaced by the registry's product name when there is one, and gets the
 * release id, the bitness and the build appended. A record that does not name a Windows system
 * gets a name from the system description instead, and that name is never cached. The key and
 * user-agent names come from the table entry of the code. Every setter and the reset function
 * clear the cache, so they take effect at the next query.
 */
#include "qvaux/kolvlibsystemos_identification.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry.h"
#include "qvaux/qvlogger.h"
#include "qvaux/strformat.h"
#include "qvaux/textutil.h"

namespace CKOLVLib::System::Os {

namespace {

constexpr const char* kSource = "kolvlibsystemos";

// Code 5000 (kCodeNew) covers every NT version that NtVersionCode does not know; NtBaseName builds
// that name from the record's numbers and never uses this entry's display text.
constexpr WindowsVersionEntry kVersionTable[] = {
    {0, "(unknown)", "", ""},
    {10, "Windows 95", "", "WINDOWS 95"},
    {20, "Windows 98", "", ""},
    {30, "Windows 98 Second Edition", "", "WINDOWS 98 SE"},
    {40, "Windows 98 Millenium Edition", "", "WINDOWS ME"},
    {50, "Windows NT", "", "WINDOWS NT"},
    {60, "Windows 2000", "2000", "WINDOWS NT 5.0"},
    {70, "Windows XP", "XP", "WINDOWS NT 5.1"},
    {80, "Windows 2003 Server", "2003", "WINDOWS NT 5.2"},
    {90, "Windows Vista", "VISTA", "WINDOWS NT 6.0"},
    {100, "Windows Server 2008", "2008", "WINDOWS 2008 SERVER"},
    {110, "Windows 7", "7", "WINDOWS NT 6.1"},
    {115, "Windows Server 2008 R2", "2008 R2", ""},
    {120, "Windows 8", "8", "WINDOWS NT 6.2"},
    {130, "Windows Server 2012", "2012", "WINDOWS 2012 SERVER"},
    {140, "Windows 8.1", "81", "WINDOWS NT 6.3"},
    {145, "Windows Server 2012 R2", "2012 R2", ""},
    {150, "Windows 10", "10", "WINDOWS NT 10.0"},
    // Reached only by renaming 150 or 170: the display name is the system's product name.
    {155, "", "Server 2016", "WINDOWS SERVER 2016"},
    {165, "", "Server 2019", "WINDOWS SERVER 2019"},
    {170, "Windows 11", "11", ""},
    {175, "", "Server 2022", ""},
    {5000, "Windows NT %ld.%ld", "NEW", ""},
};

// Code 0 marks failure: GetWindowsVersion neither caches it nor returns true for it.
constexpr WindowsVersionCode kCodeUnknown = 0;
constexpr WindowsVersionCode kCodeNew = 5000;

// Only the plain values of the registry, and only when they fit the buffer the system's query uses.
constexpr std::size_t kMaxRegistryText = 500;

// The test sources and the WOW64 override sit here beside the cached code and name; the cached
// values count only while `cached` is true, and every member is read and written under `mutex`.
struct IdentificationState {
    std::mutex mutex;
    OsVersionSource versionSource;
    SystemDescriptionSource descriptionSource;
    std::optional<bool> isWow64Override;
    bool cached = false;
    WindowsVersionCode code = kCodeUnknown;
    std::string displayName;
};

IdentificationState& State() {
    // The function-local static is initialized once, even when several threads call first.
    static IdentificationState* state = new IdentificationState; // lives to the process's end
    return *state;
}

// Empty for a code that the table does not list.
std::string DisplayNameOf(WindowsVersionCode code) {
    const WindowsVersionEntry* entry = FindWindowsVersionEntry(code);
    return entry ? entry->displayName : "";
}

// Reads from the 64-bit view of CurrentVersion. It gives an empty text when the key or value is
// missing, when the value is not a plain string, or when it is longer than 500 bytes. The text
// stops at the first zero byte, so a terminated value brings no trailing zero.
std::string ReadCurrentVersionText(std::string_view name) {
    platform::registry::Key key;
    if (platform::registry::Key::Open(platform::registry::RootKey::LocalMachine,
                                      "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                      platform::registry::View::Registry64,
                                      platform::registry::Access::Read, &key) != 0) {
        return {};
    }
    platform::registry::ValueType type = platform::registry::ValueType::None;
    std::vector<std::uint8_t> data;
    if (key.QueryValue(name, &type, &data) != 0 || type != platform::registry::ValueType::String ||
        data.size() > kMaxRegistryText) {
        return {};
    }
    const auto end = std::find(data.begin(), data.end(), std::uint8_t{0});
    return std::string(data.begin(), end);
}

// The source is taken under the lock and called after the lock is released, so the mutex is not
// held while a source runs.
bool QueryVersionRecord(platform::OsVersionRecord* record) {
    OsVersionSource source;
    {
        IdentificationState& state = State();
        std::lock_guard lock(state.mutex);
        source = state.versionSource;
    }
    return source ? source(record) : platform::GetOsVersionRecord(record);
}

// A system that is not Windows as the log names it ("Debian GNU/Linux 12 (bookworm), Linux
// 6.1.0-18-amd64, x86_64") and as the user agent does ("DEBIAN 12; LINUX 6.1.0-18-AMD64 X86_64");
// both empty when the version record names a Windows system or nothing is known.
struct NonWindowsNames {
    std::string display;
    std::string userAgent;
};

// Only a record with platformId 0 leads to a description; a failing record or description source
// gives both names empty.
NonWindowsNames NameNonWindowsSystem() {
    platform::OsVersionRecord record;
    if (!QueryVersionRecord(&record) || record.platformId != 0) {
        return {};
    }
    SystemDescriptionSource source;
    {
        IdentificationState& state = State();
        std::lock_guard lock(state.mutex);
        source = state.descriptionSource;
    }
    platform::SystemDescription system;
    if (!(source ? source(&system) : platform::GetSystemDescription(&system))) {
        return {};
    }
    // Joins only the non-empty parts, so missing fields leave no stray separators: {"", "6.1",
    // "x86_64"} with ", " gives "6.1, x86_64".
    const auto join = [](std::initializer_list<std::string_view> parts, std::string_view glue) {
        std::string text;
        for (const std::string_view part : parts) {
            if (!part.empty()) {
                text += (text.empty() ? "" : std::string(glue)) + std::string(part);
            }
        }
        return text;
    };
    const std::string kernel = join({system.kernelName, system.kernelRelease}, " ");
    NonWindowsNames names;
    names.display = join({system.distribution, kernel, system.architecture}, ", ");
    // Each half is joined first, so when both the distribution id and the version id are empty the
    // text starts with the kernel and has no leading "; ".
    names.userAgent = textutil::ToUpper(join({join({system.distributionId, system.versionId}, " "),
                                              join({kernel, system.architecture}, " ")},
                                             "; "));
    return names;
}

// A system of the Windows 9x line: the code from the minor version, the name with service pack
// and build.
void Identify9x(const platform::OsVersionRecord& record, WindowsVersionCode* codeOut,
                std::string* nameOut) {
    // Minor 10 gives 20, or 30 when the second character of the service-pack text is 'A'; minor 90
    // gives 40; any other minor keeps 10.
    WindowsVersionCode code = 10;
    if (record.minor == 10) {
        code = record.servicePack.size() > 1 && record.servicePack[1] == 'A' ? 30 : 20;
    } else if (record.minor == 90) {
        code = 40;
    }
    std::string name = DisplayNameOf(code);
    if (!record.servicePack.empty()) {
        name += " " + record.servicePack;
    }
    // Only the low 16 bits of the build are printed: a build of 0x040A0457 shows as "(Build
    // 1111)".
    name += StrFormat(" (Build %d)", static_cast<int>(record.build & 0xFFFFu));
    *codeOut = code;
    *nameOut = std::move(name);
}

// The code of an NT-line system from its version numbers.
WindowsVersionCode NtVersionCode(const platform::OsVersionRecord& record) {
    // Trace: 6.1 with service pack "Server" gives 115; 10.0 gives 170 from build 22000 upward and
    // 150 below it; 5.1 and 5.3 both give 70; 6.4 and 10.1 give kCodeNew. Only an exact "Server"
    // in the service-pack field marks a server.
    const long major = static_cast<long>(record.major);
    const long minor = static_cast<long>(record.minor);
    const bool server = record.servicePack == "Server";
    if (major == 3 || major == 4) {
        return 50;
    }
    if (major == 5) {
        return minor == 0 ? 60 : minor == 2 ? 80 : 70;
    }
    if (major == 6) {
        switch (minor) {
        case 0:
            return server ? 100 : 90;
        case 1:
            return server ? 115 : 110;
        case 2:
            return server ? 130 : 120;
        case 3:
            return server ? 145 : 140;
        default:
            return kCodeNew;
        }
    }
    if (major == 10) {
        return minor == 0 ? (record.build >= 22000 ? 170 : 150) : kCodeNew;
    }
    return major == 11 ? 170 : kCodeNew;
}

// The name from the table (from the version numbers for a newer system), with the service pack.
std::string NtBaseName(WindowsVersionCode code, const platform::OsVersionRecord& record) {
    // For example, 6.4 with service pack "X" gives "Windows NT 6.4 X"; an empty service pack adds
    // nothing.
    std::string name = code == kCodeNew
                           ? StrFormat("Windows NT %ld.%ld", static_cast<long>(record.major),
                                       static_cast<long>(record.minor))
                           : DisplayNameOf(code);
    if (!record.servicePack.empty()) {
        name += " " + record.servicePack;
    }
    return name;
}

// The system's own product name replaces the name; a server edition in it refines the code. The
// release id follows the name.
void ApplyProductName(const platform::OsVersionRecord& record, WindowsVersionCode* code,
                      std::string* name) {
    // A product name replaces the whole name built so far, service pack included; with code 170
    // its "Windows 10 " becomes "Windows 11 ".
    const std::string productName = ReadCurrentVersionText("ProductName");
    const std::string releaseId = ReadCurrentVersionText("ReleaseId");
    if (!productName.empty()) {
        *name = productName;
        if (*code == 170) {
            textutil::ReplaceAll(*name, "Windows 10 ", "Windows 11 ");
        }
    }
    // The test also runs when no product name was read, so a base name with service pack "Server"
    // matches too. With code 150, a build below 17763 gives 155, a build from 17763 to 20437 gives
    // 165, and a higher build gives 175; code 170 gives 175.
    if (name->find(" Server") != std::string::npos) {
        if (*code == 150) {
            *code = record.build < 17763 ? 155 : record.build <= 20437 ? 165 : 175;
        } else if (*code == 170) {
            *code = 175;
            textutil::ReplaceAll(*name, "Windows Server 2019 ", "Windows Server 2022 ");
        }
    }
    // The release id is appended even when no product name was read.
    if (!releaseId.empty()) {
        *name += " " + releaseId;
    }
}

// Steps of the identification that need the version record; false for an unidentifiable system.
bool Identify(WindowsVersionCode* codeOut, std::string* nameOut) {
    // platformId 0 is left to NameNonWindowsSystem, 1 means the 9x line, and any other value is
    // handled as the NT line.
    platform::OsVersionRecord record;
    if (!QueryVersionRecord(&record) || record.platformId == 0) {
        return false;
    }
    if (record.platformId == 1) {
        Identify9x(record, codeOut, nameOut);
        return true;
    }
    WindowsVersionCode code = NtVersionCode(record);
    std::string name = NtBaseName(code, record);
    ApplyProductName(record, &code, &name);
    // Bitness and build go only onto a non-empty name, for example "Windows 7 Service Pack 1
    // (64Bit) (Build 7601)".
    if (!name.empty()) {
        name += IsWow64() ? " (64Bit)" : " (32Bit)";
        name += StrFormat(" (Build %u)", static_cast<unsigned>(record.build));
    }
    *codeOut = code;
    *nameOut = std::move(name);
    // The name may be set even when this returns false.
    return code != kCodeUnknown;
}

} // namespace

// A linear search; nullptr for a code that the table does not list.
const WindowsVersionEntry* FindWindowsVersionEntry(WindowsVersionCode code) {
    for (const WindowsVersionEntry& entry : kVersionTable) {
        if (entry.code == code) {
            return &entry;
        }
    }
    return nullptr;
}

// Either output may be null. A cached result is returned under the lock; otherwise the system is
// identified without it.
bool GetWindowsVersion(WindowsVersionCode* code, std::string* displayName) {
    IdentificationState& state = State();
    {
        std::lock_guard lock(state.mutex);
        if (state.cached) {
            if (code) {
                *code = state.code;
            }
            if (displayName) {
                *displayName = state.displayName;
            }
            return true;
        }
    }
    // Computed without the lock: concurrent callers compute the same result.
    WindowsVersionCode found = kCodeUnknown;
    std::string name;
    // An unknown result is not cached, so an unidentified system is identified again on every
    // call; its name falls back to "(unknown)" when there is no description.
    if (!Identify(&found, &name) || found == kCodeUnknown) {
        found = kCodeUnknown;
        name = NameNonWindowsSystem().display;
        if (name.empty()) {
            name = DisplayNameOf(kCodeUnknown);
        }
    } else {
        std::lock_guard lock(state.mutex);
        state.cached = true;
        state.code = found;
        state.displayName = name;
    }
    if (code) {
        *code = found;
    }
    if (displayName) {
        *displayName = std::move(name);
    }
    return found != kCodeUnknown;
}

// The key is empty when the system is unknown or its code has no table entry; the display name is
// filled in either case.
bool GetWindowsVersionKey(std::string* key, std::string* displayName) {
    WindowsVersionCode code = kCodeUnknown;
    std::string name;
    const bool known = GetWindowsVersion(&code, &name);
    const WindowsVersionEntry* entry = known ? FindWindowsVersionEntry(code) : nullptr;
    if (key) {
        *key = entry ? entry->blacklistKey : "";
    }
    if (displayName) {
        *displayName = std::move(name);
    }
    return known;
}

// Unidentified systems get the description-based text. An empty user-agent name in the table gives
// an empty result. For a listed code whose display name contains "64", " X64" is appended: code
// 110 with "(64Bit)" gives "WINDOWS NT 6.1 X64".
std::string GetUserAgentOsName() {
    WindowsVersionCode code = kCodeUnknown;
    std::string name;
    if (!GetWindowsVersion(&code, &name)) {
        return NameNonWindowsSystem().userAgent;
    }
    const WindowsVersionEntry* entry = FindWindowsVersionEntry(code);
    std::string result = entry ? entry->userAgentName : "";
    if (result.empty()) {
        return result;
    }
    static constexpr WindowsVersionCode kMarkedCodes[] = {70,  80,  90,  100, 110, 120,
                                                          130, 140, 150, 155, 165};
    const bool marked =
        std::find(std::begin(kMarkedCodes), std::end(kMarkedCodes), code) != std::end(kMarkedCodes);
    if (marked && name.find("64") != std::string::npos) {
        result += " X64";
    }
    return result;
}

// An override set by SetIsWow64Override wins over the platform's answer.
bool IsWow64() {
    {
        IdentificationState& state = State();
        std::lock_guard lock(state.mutex);
        if (state.isWow64Override) {
            return *state.isWow64Override;
        }
    }
    return platform::IsWow64Process();
}

// Longer names keep their first 15 bytes.
std::string GetComputerName() {
    std::string name = platform::ComputerName();
    if (name.size() > 15) {
        name.resize(15);
    }
    return name;
}

// The account name is used only when there is no SAM-compatible name, and it is cut to 256 bytes.
std::string GetUserName() {
    std::string name = platform::SamCompatibleUserName();
    if (name.empty()) {
        name = platform::AccountName();
        if (name.size() > 256) {
            name.resize(256);
        }
    }
    return name;
}

// The client name is cleared first and filled only for a non-zero session id; the id is returned
// in either case.
std::uint32_t GetTerminalServerSessionId(std::string* clientName) {
    static constexpr const char* kFunction = "CKOLVLib::System::Os::GetTerminalServerSessionId";
    if (clientName) {
        clientName->clear();
    }
    // The library loading steps of the system have no counterpart here; their lines are part of
    // the log all the same.
    QVLOG_FN(QVLOG_DEBUG2, kSource, kFunction, "Loading Library advapi32.");
    QVLOG_FN(QVLOG_DEBUG2, kSource, kFunction, "Determining Session-Id.");
    std::string client;
    const std::uint32_t id = platform::SessionId(&client);
    if (id != 0 && clientName) {
        QVLOG_FN(QVLOG_DEBUG2, kSource, kFunction, "Loading Library Wtsapi32.");
        QVLOG_FN(QVLOG_DEBUG2, kSource, kFunction, "Determining TS client name.");
        *clientName = client;
        QVLOG_FN(QVLOG_DEBUG2, kSource, kFunction,
                 StrFormat("GetTerminalServerSessionId: Found session-Id %u and TS client name '",
                           static_cast<unsigned>(id)) +
                     client + "'");
    }
    return id;
}

// Clearing `cached` makes the next GetWindowsVersion identify again with the new source.
void SetOsVersionSource(OsVersionSource source) {
    IdentificationState& state = State();
    std::lock_guard lock(state.mutex);
    state.versionSource = std::move(source);
    state.cached = false;
}

void SetSystemDescriptionSource(SystemDescriptionSource source) {
    IdentificationState& state = State();
    std::lock_guard lock(state.mutex);
    state.descriptionSource = std::move(source);
    state.cached = false;
}

// std::nullopt removes the override, so the platform answers again.
void SetIsWow64Override(std::optional<bool> isWow64) {
    IdentificationState& state = State();
    std::lock_guard lock(state.mutex);
    state.isWow64Override = isWow64;
    state.cached = false;
}

// Unlike the setters, this also empties the cached code and name.
void ResetWindowsVersionCache() {
    IdentificationState& state = State();
    std::lock_guard lock(state.mutex);
    state.cached = false;
    state.code = kCodeUnknown;
    state.displayName.clear();
}

} // namespace CKOLVLib::System::Os
