/*
 * Answers questions about the machine and the current user on POSIX: host name, account name,
 * session id and SSH client, OS description, 64-bit machine, and locale names. Each function reads
 * system calls, files or environment variables at call time and keeps no state between calls.
 * Where a lookup fails, most functions set the last error from errno or a fixed code and return an
 * empty string or 0. Locale names come from LocaleFromEnvironment, which picks the first set
 * variable and converts it with LocaleNameFromPosix.
 */
#include "platform/sysinfo.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "../common/osrelease.h"
#include "platform/asciitext.h"
#include "platform/error.h"
#include "platform/file.h"

namespace platform {

namespace {

// The start of a text file (the first 64 KiB); false when it cannot be read.
bool ReadTextStart(const std::string& path, std::string* text) {
    File file;
    if (!file.Open(path, FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting)) {
        return false;
    }
    // A single Read of at most 64 KiB; a longer file, or a short read, keeps only what that one
    // call returned.
    text->resize(64 * 1024);
    std::size_t got = 0;
    if (!file.Read(text->data(), text->size(), &got)) {
        // Callers receive empty text on a failed read.
        text->clear();
        return false;
    }
    text->resize(got);
    return true;
}

// NetBIOS names have at most 15 characters.
constexpr std::size_t kMaxComputerName = 15;

bool IsAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// "de_DE.UTF-8@euro" -> "de-DE"; anything that is not a language (and region) -> "en-US".
std::string LocaleNameFromPosix(std::string_view value) {
    // Trace "de_DE.UTF-8@euro": the cut at '.' leaves "de_DE", sep is 2, language "de", region
    // "DE", giving "de-DE". "C" (1 letter) and "POSIX" (5 letters) give "en-US".
    const std::size_t cut = value.find_first_of(".@");
    if (cut != std::string_view::npos) {
        value = value.substr(0, cut);
    }
    const std::size_t sep = value.find_first_of("_-");
    const std::string_view language = value.substr(0, sep);
    const std::string_view region =
        sep == std::string_view::npos ? std::string_view() : value.substr(sep + 1);
    if (language.size() < 2 || language.size() > 3) {
        return "en-US";
    }
    std::string name;
    for (const char c : language) {
        if (!IsAlpha(c)) {
            return "en-US";
        }
        name += AsciiToLower(c);
    }
    if (sep == std::string_view::npos) {
        return name;
    }
    // The region is two letters or three digits, so "es_419" gives "es-419" and "en_GBR" gives
    // "en-US".
    const bool letters = region.size() == 2 && IsAlpha(region[0]) && IsAlpha(region[1]);
    const bool digits =
        region.size() == 3 && IsDigit(region[0]) && IsDigit(region[1]) && IsDigit(region[2]);
    if (!letters && !digits) {
        return "en-US";
    }
    name += '-';
    for (const char c : region) {
        name += AsciiToUpper(c);
    }
    return name;
}

// The first variable that is set and not empty decides, as in the C library's own lookup.
std::string LocaleFromEnvironment(std::initializer_list<const char*> variables) {
    for (const char* variable : variables) {
        // An empty value is skipped and the next variable is tried.
        if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') {
            return LocaleNameFromPosix(value);
        }
    }
    return "en-US";
}

} // namespace

std::string ComputerName() {
    char buffer[HOST_NAME_MAX + 1] = {};
    // Passing one byte less keeps the last byte zero, since a truncated name need not be
    // terminated.
    if (gethostname(buffer, sizeof(buffer) - 1) != 0) {
        SetLastError(static_cast<ErrorCode>(errno));
        return {};
    }
    std::string_view host = buffer;
    // The domain part goes and at most 15 characters remain, upper-cased, so "web-7.lab" gives
    // "WEB-7".
    host = host.substr(0, host.find('.'));
    std::string name;
    for (const char c : host.substr(0, kMaxComputerName)) {
        name += AsciiToUpper(c);
    }
    return name;
}

std::string AccountName() {
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it knows no limit; 16384 bytes are used then.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE doubles the buffer until it reaches 1 MiB; past that, any other error or a
        // missing entry falls through to USER.
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error == 0 && found != nullptr && found->pw_name != nullptr && *found->pw_name) {
            return found->pw_name;
        }
        break;
    }
    // A user without a password entry (a container's uid, say).
    if (const char* user = std::getenv("USER"); user != nullptr && *user != '\0') {
        return user;
    }
    SetLastError(ENOENT);
    return {};
}

std::string SamCompatibleUserName() {
    const std::string account = AccountName();
    if (account.empty()) {
        return {};
    }
    const std::string computer = ComputerName();
    // Without a computer name the plain account name is all the system has.
    return computer.empty() ? account : computer + "\\" + account;
}

std::uint32_t SessionId(std::string* clientName) {
    if (clientName != nullptr) {
        clientName->clear();
    }
    // Zero is a valid answer: it means the session leader lives outside this
    // process's PID namespace, as in a container.
    const pid_t session = getsid(0);
    // getsid(0) asks about the calling process's own session.
    if (session < 0) {
        SetLastError(static_cast<ErrorCode>(errno));
        return 0;
    }
    if (clientName != nullptr) {
        // SSH_CLIENT is tried first; the client name is the first field after leading blanks, and
        // a variable of only blanks is skipped.
        for (const char* variable : {"SSH_CLIENT", "SSH_CONNECTION"}) {
            const char* value = std::getenv(variable);
            if (value == nullptr) {
                continue;
            }
            std::string_view text = value;
            const std::size_t start = text.find_first_not_of(" \t");
            if (start == std::string_view::npos) {
                continue;
            }
            text = text.substr(start);
            *clientName = std::string(text.substr(0, text.find_first_of(" \t")));
            break;
        }
    }
    return static_cast<std::uint32_t>(session);
}

bool GetOsVersionRecord(OsVersionRecord* record) {
    if (record == nullptr) {
        SetLastError(EINVAL);
        return false;
    }
    *record = OsVersionRecord{};
    return true;
}

bool GetSystemDescription(SystemDescription* description) {
    *description = SystemDescription{};
    // The distribution's own file, or the vendor's copy where the system has none.
    std::string text;
    // When neither file can be read, text stays empty and the three values are read from empty
    // text.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        if (ReadTextStart(path, &text)) {
            break;
        }
    }
    description->distribution = osrelease::Value(text, "PRETTY_NAME");
    description->distributionId = osrelease::Value(text, "ID");
    description->versionId = osrelease::Value(text, "VERSION_ID");
    utsname name{};
    if (uname(&name) == 0) {
        description->kernelName = name.sysname;
        description->kernelRelease = name.release;
        description->architecture = name.machine;
    }
    // True when at least the distribution name or the kernel name was found.
    return !description->distribution.empty() || !description->kernelName.empty();
}

bool IsWow64Process() {
    // A 64-bit process can only run on a 64-bit system.
    if constexpr (sizeof(void*) == 8) {
        return true;
    }
    // Only 32-bit builds get here; the machine string must match one of the listed names, and an
    // unknown one gives false.
    utsname name{};
    if (uname(&name) != 0) {
        return false;
    }
    const std::string_view machine = name.machine;
    static constexpr std::string_view kMachines64[] = {
        "x86_64",  "aarch64", "arm64",       "ppc64",   "ppc64le", "s390x",
        "riscv64", "mips64",  "loongarch64", "sparc64", "ia64",    "alpha"};
    for (const std::string_view known : kMachines64) {
        if (machine == known) {
            return true;
        }
    }
    return false;
}

std::string UserDefaultLocaleName() {
    // LC_TIME decides here and LC_MESSAGES for UserUiLanguageName, each still behind LC_ALL and
    // ahead of LANG.
    return LocaleFromEnvironment({"LC_ALL", "LC_TIME", "LANG"});
}

std::string UserUiLanguageName() {
    return LocaleFromEnvironment({"LC_ALL", "LC_MESSAGES", "LANG"});
}

} // namespace platform
