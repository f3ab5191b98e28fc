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
#include "platform/calendar.h"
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
    text->resize(64 * 1024);
    std::size_t got = 0;
    if (!file.Read(text->data(), text->size(), &got)) {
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
        if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') {
            return LocaleNameFromPosix(value);
        }
    }
    return "en-US";
}

// 0 = Sunday (Sakamoto's method).
int DayOfWeek(int year, int month, int day) {
    static constexpr int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (month < 3) {
        --year;
    }
    return (year + year / 4 - year / 100 + year / 400 + kOffsets[month - 1] + day) % 7;
}

class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    bool AtEnd() const { return pos_ == text_.size(); }

    // A number of minDigits to maxDigits ASCII digits.
    bool Number(std::size_t minDigits, std::size_t maxDigits, int* value) {
        std::size_t count = 0;
        int number = 0;
        while (pos_ < text_.size() && count < maxDigits && IsDigit(text_[pos_])) {
            number = number * 10 + (text_[pos_] - '0');
            ++pos_;
            ++count;
        }
        // A longer run of digits is not this number.
        if (count < minDigits || (pos_ < text_.size() && IsDigit(text_[pos_]))) {
            return false;
        }
        *value = number;
        return true;
    }

    bool Char(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // Skips blanks; true when there was at least one.
    bool Blanks() {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) {
            ++pos_;
        }
        return pos_ > start;
    }

    // "AM" or "PM" in either case; *pm tells which.
    bool Meridiem(bool* pm) {
        if (text_.size() - pos_ < 2 || AsciiToUpper(text_[pos_ + 1]) != 'M') {
            return false;
        }
        const char first = AsciiToUpper(text_[pos_]);
        if (first != 'A' && first != 'P') {
            return false;
        }
        *pm = first == 'P';
        pos_ += 2;
        return true;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

enum class DateOrder { DayMonthYear, MonthDayYear };

bool ParseDate(Cursor* cursor, char separator, DateOrder order, LocalTime* result) {
    int first = 0;
    int second = 0;
    if (!cursor->Number(1, 2, &first) || !cursor->Char(separator) ||
        !cursor->Number(1, 2, &second) || !cursor->Char(separator) ||
        !cursor->Number(4, 4, &result->year)) {
        return false;
    }
    result->day = order == DateOrder::DayMonthYear ? first : second;
    result->month = order == DateOrder::DayMonthYear ? second : first;
    return true;
}

bool ParseIsoDate(Cursor* cursor, LocalTime* result) {
    return cursor->Number(4, 4, &result->year) && cursor->Char('-') &&
           cursor->Number(1, 2, &result->month) && cursor->Char('-') &&
           cursor->Number(1, 2, &result->day);
}

} // namespace

std::string ComputerName() {
    char buffer[HOST_NAME_MAX + 1] = {};
    if (gethostname(buffer, sizeof(buffer) - 1) != 0) {
        SetLastError(static_cast<ErrorCode>(errno));
        return {};
    }
    std::string_view host = buffer;
    host = host.substr(0, host.find('.'));
    std::string name;
    for (const char c : host.substr(0, kMaxComputerName)) {
        name += AsciiToUpper(c);
    }
    return name;
}

std::string AccountName() {
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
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
    if (session < 0) {
        SetLastError(static_cast<ErrorCode>(errno));
        return 0;
    }
    if (clientName != nullptr) {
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
    return !description->distribution.empty() || !description->kernelName.empty();
}

bool IsWow64Process() {
    // A 64-bit process can only run on a 64-bit system.
    if constexpr (sizeof(void*) == 8) {
        return true;
    }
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
    return LocaleFromEnvironment({"LC_ALL", "LC_TIME", "LANG"});
}

std::string UserUiLanguageName() {
    return LocaleFromEnvironment({"LC_ALL", "LC_MESSAGES", "LANG"});
}

bool ParseLocaleDateTime(const std::string& text, LocalTime* time) {
    if (time == nullptr) {
        return false;
    }
    const std::string locale = UserDefaultLocaleName();
    const bool german = locale == "de" || locale.starts_with("de-");
    const bool english = locale == "en" || locale.starts_with("en-");
    const bool usEnglish = locale == "en-US";

    std::string_view trimmed = text;
    while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) {
        trimmed.remove_prefix(1);
    }
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) {
        trimmed.remove_suffix(1);
    }

    LocalTime result;
    Cursor cursor(trimmed);
    Cursor iso = cursor;
    if (ParseIsoDate(&iso, &result)) {
        cursor = iso;
    } else if (german) {
        if (!ParseDate(&cursor, '.', DateOrder::DayMonthYear, &result)) {
            return false;
        }
    } else if (english) {
        if (!ParseDate(&cursor, '/', usEnglish ? DateOrder::MonthDayYear : DateOrder::DayMonthYear,
                       &result)) {
            return false;
        }
    } else {
        return false;
    }

    if (!cursor.AtEnd()) {
        if (!cursor.Blanks() || !cursor.Number(1, 2, &result.hour) || !cursor.Char(':') ||
            !cursor.Number(2, 2, &result.minute)) {
            return false;
        }
        if (cursor.Char(':') && !cursor.Number(2, 2, &result.second)) {
            return false;
        }
        if (usEnglish) {
            cursor.Blanks();
            bool pm = false;
            if (cursor.Meridiem(&pm)) {
                // 12 AM is midnight, 12 PM noon.
                if (result.hour < 1 || result.hour > 12) {
                    return false;
                }
                result.hour = result.hour % 12 + (pm ? 12 : 0);
            }
        }
        if (!cursor.AtEnd()) {
            return false;
        }
    }

    if (!IsValidCalendarTime(result)) {
        return false;
    }
    result.dayOfWeek = DayOfWeek(result.year, result.month, result.day);
    *time = result;
    return true;
}

} // namespace platform
