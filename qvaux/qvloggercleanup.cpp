/*
 * Deletes old and surplus log files from the log folder. Check runs Pass at most once per ten
 * minutes per object. It also skips the pass when the registry value LastCleanup shows another
 * writer cleaned up within the last ten minutes; otherwise it stamps the current time there first.
 * Pass splits the folder's *.log files by age in days, then removes the oldest kept files until
 * their total size fits. The stop flag is polled between files, so shutdown never waits for a
 * whole pass.
 */
#include "qvaux/qvloggercleanup.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <vector>

#include "platform/calendar.h"
#include "platform/file.h"
#include "platform/registry.h"
#include "platform/time.h"
#include "qvaux/kolvlibsystemregistry.h"
#include "qvaux/strformat.h"
#include "qvlogger_internal.h"

namespace Registry = CKOLVLib::System::Registry;

namespace {

constexpr std::uint64_t kCleanupIntervalMs = 600000;
// A LastCleanup stamp younger than this many seconds means another writer has just cleaned up.
constexpr std::int64_t kCleanupWindowSeconds = 600;

// Accepts exactly 14 digits: a four-digit year, then month, day, hour, minute and second at two
// digits each. Any other text, or a date the calendar rejects such as month 13, leaves *time
// untouched and returns false.
bool ParseLastCleanup(std::string_view text, platform::LocalTime* time) {
    if (text.size() != 14 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const auto number = [&](std::size_t offset, std::size_t length) {
        int value = 0;
        for (std::size_t i = offset; i < offset + length; ++i) {
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    platform::LocalTime parsed;
    parsed.year = number(0, 4);
    parsed.month = number(4, 2);
    parsed.day = number(6, 2);
    parsed.hour = number(8, 2);
    parsed.minute = number(10, 2);
    parsed.second = number(12, 2);
    if (!platform::IsValidCalendarTime(parsed)) {
        return false;
    }
    *time = parsed;
    return true;
}

} // namespace

QvLoggerCleanup::QvLoggerCleanup(const std::atomic<bool>& stopFlag) : stop_(stopFlag) {}

bool QvLoggerCleanup::Check() {
    if (folder_.empty()) {
        return false;
    }
    const std::uint64_t tick = platform::GetTickCount64();
    // The cheap tick test comes first, so the registry is read only once ten minutes have passed
    // since this object's last pass.
    if (tick < lastRunTick_ + kCleanupIntervalMs) {
        return false;
    }
    platform::LocalTime now = platform::GetLocalTime();
    now.millisecond = 0;
    const std::int64_t nowSeconds = qvlog_internal::CalendarSeconds(now);
    platform::LocalTime last;
    if (ParseLastCleanup(Registry::ReadString(platform::registry::RootKey::LocalMachine,
                                              qvlog_internal::kLoggingKey, "LastCleanup", {}),
                         &last)) {
        const std::int64_t lastSeconds = qvlog_internal::CalendarSeconds(last);
        // Example: with now at 12:00:00 and a stamp of 11:55:00, lastSeconds is now minus 300,
        // which is inside the window, so there is no pass. A stamp in the future or older than 600
        // seconds lets the pass run.
        if (lastSeconds <= nowSeconds && lastSeconds > nowSeconds - kCleanupWindowSeconds) {
            return false; // another writer cleaned up a moment ago
        }
    }
    // This is advanced only when a pass really starts, so a pass skipped for a recent stamp
    // re-reads the registry on the next call.
    lastRunTick_ = tick;
    if (auto key = Registry::OpenOrCreateKey(platform::registry::RootKey::LocalMachine,
                                             qvlog_internal::kLoggingKey)) {
        // A failed write does not stop the pass.
        (void)key->SetString("LastCleanup",
                             StrFormat("%04d%02d%02d%02d%02d%02d", now.year, now.month, now.day,
                                       now.hour, now.minute, now.second));
    }
    Pass();
    return true;
}

void QvLoggerCleanup::Pass() {
    if (folder_.empty()) {
        return;
    }
    // MaxSize counts millions of bytes: the default 50 gives 50,000,000, and 0 is raised to
    // 1,000,000.
    std::uint64_t sizeLimit = static_cast<std::uint64_t>(
                                  Registry::ReadDword(qvlog_internal::kLoggingKey, "MaxSize", 50)) *
                              1000000u;
    sizeLimit = std::max<std::uint64_t>(sizeLimit, 1000000u);
    const std::int64_t ageLimit =
        std::max<std::int64_t>(Registry::ReadDword(qvlog_internal::kLoggingKey, "MaxAge", 30), 1);

    std::vector<platform::DirectoryEntry> entries;
    if (!platform::ListDirectory(folder_, "*.log", &entries)) {
        return;
    }
    const platform::SystemTime now = platform::GetSystemTimeNow();
    std::vector<LogFile> keep;
    std::vector<LogFile> remove;
    std::uint64_t total = 0;
    for (const platform::DirectoryEntry& entry : entries) {
        if (stop_.load()) {
            break;
        }
        if (entry.infoKnown && entry.info.isDirectory) {
            continue;
        }
        LogFile file;
        file.name = entry.name;
        // Without file info, a file counts as one day old, which every age limit (at least 1)
        // keeps.
        file.age = 1;
        if (entry.infoKnown) {
            const auto seconds =
                std::chrono::duration_cast<std::chrono::seconds>(now - entry.info.lastWriteTime);
            // Whole days since the last write, rounded down, so 47 hours gives 1. A write time in
            // the future gives 0 or less and is kept.
            file.age = static_cast<std::int64_t>(seconds.count()) / 86400;
            file.size = static_cast<std::int64_t>(entry.info.size);
        }
        if (file.age <= ageLimit) {
            total += static_cast<std::uint64_t>(file.size);
            keep.push_back(std::move(file));
        } else {
            remove.push_back(std::move(file));
        }
    }
    if (total > sizeLimit && !stop_.load()) {
        // Oldest first; the stable sort keeps listing order among equal ages.
        std::stable_sort(keep.begin(), keep.end(),
                         [](const LogFile& a, const LogFile& b) { return a.age > b.age; });
        std::size_t next = 0;
        // Example: limit 50,000,000, with kept files of 30, 20 and 10 million bytes aged 5, 3 and
        // 1 days. The total is 60 million; removing the 5-day file leaves 30 million and the loop
        // stops.
        while (total > sizeLimit && next < keep.size()) {
            total -= static_cast<std::uint64_t>(keep[next].size);
            remove.push_back(std::move(keep[next]));
            ++next;
        }
    }
    for (const LogFile& file : remove) {
        if (stop_.load()) {
            break;
        }
        // A file another pass deleted already simply fails here.
        (void)platform::RemoveFile(folder_ + file.name);
    }
}
