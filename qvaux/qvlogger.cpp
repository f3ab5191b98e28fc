/*
 * Process-wide logging that decides per line whether its level is written, formats it, and passes
 * it to an optional observer, an optional real-time echo and the log writer. The configured level
 * starts from a default computed once from the installation history. After that it is refreshed
 * from the registry at most every ten seconds, as is the real-time mode, and an override can only
 * lower it. All shared state sits in one never-freed LoggerState of atomics and mutexes, and a
 * thread-local flag keeps a settings read from re-entering itself. QvLibraryCleanup runs once: it
 * destroys the logger object, waits for lines in flight, destroys the writer and removes the
 * diagnostic sink, and lines logged after that are dropped.
 */
#include "qvaux/qvlogger.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "platform/commandline.h"
#include "platform/diagnostics.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/sysinfo.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "platform/ui.h"
#include "qvaux/kolvlibsystemos.h"
#include "qvaux/kolvlibsystemos_identification.h"
#include "qvaux/kolvlibsystemregistry.h"
#include "qvaux/kolvlibutilitiesfiles.h"
#include "qvaux/qvlogwriter.h"
#include "qvaux/readattribute.h"
#include "qvaux/strformat.h"
#include "qvaux/textutil.h"
#include "qvlogger_internal.h"

namespace Registry = CKOLVLib::System::Registry;

namespace {

// Indexed by level, so QvLogLevelFromName and QvLogLevelName rely on the level constants running
// from DEBUG1 to UNKNOWN in this order.
constexpr const char* kLevelNames[] = {"DEBUG1", "DEBUG2",   "INFO",   "WARNING",
                                       "ERROR",  "DISABLED", "UNKNOWN"};
// How long a cached registry setting is used before it is read again; see IsFresh.
constexpr std::uint64_t kRefreshIntervalMs = 10000;
// Until the installation-history default is known, and for lines logged while it is computed.
constexpr int kProvisionalLevel = QVLOG_WARNING;
// The level used when the history gives no special level: no readable history, no parsable setup
// date, or a setup older than the configured days.
constexpr int kDefaultLevel = QVLOG_WARNING;
// Days after setup during which the special level applies, when the settings file names no valid
// count.
constexpr int kDefaultSpecialDays = 60;
constexpr std::size_t kMaxDatenLength = 259;
constexpr std::size_t kMaxSetupDateLength = 254;
constexpr std::size_t kMaxTraceText = 3000;

// Its only member of its own is the destructor, run by DestroyLogger; constructing it registers
// the exit check through the base class.
class QvLogger final : public QvAuxEnableAutoCleanup {
public:
    QvLogger() = default;
    ~QvLogger() override;
};

// Process-wide state. Allocated once and never freed, so threads that log while the process ends
// never meet a destroyed object.
struct LoggerState {
    // Set through QvLogSetOverrideLevel; UNKNOWN means no override.
    std::atomic<int> overrideLevel{QVLOG_UNKNOWN};

    std::mutex defaultMutex; // the one computation of the installation-history default
    std::atomic<bool> defaultComputed{false};
    // Holds kProvisionalLevel until the installation default is stored, then the last valid
    // LoggingLevel read.
    std::atomic<int> configuredLevel{kProvisionalLevel};
    // Tick of the last LoggingLevel read; 0 means never, which IsFresh treats as stale.
    std::atomic<std::uint64_t> configuredTick{0};

    std::atomic<QvLogRealtimeMode> realtimeMode{QvLogRealtimeMode::eNone};
    std::atomic<std::uint64_t> realtimeTick{0};

    // Once set, QvLog and WriteLine drop every line.
    std::atomic<bool> loggerStopped{false};
    // Set by QvLibraryCleanup; from then on EnsureLogger creates no logger.
    std::atomic<bool> cleanupStarted{false};
    // Lines between the stopped check and their hand-off to the writer; the cleanup waits for 0.
    std::atomic<int> inFlight{0};

    std::mutex loggerMutex;
    std::atomic<QvLogger*> logger{nullptr};

    std::atomic<int> assertEnabled{-1}; // -1: not read yet
    std::atomic<bool> sinkInstalled{false};

    std::mutex observerMutex;
    std::atomic<bool> hasObserver{false};
    // Written and called only under observerMutex; hasObserver lets WriteLine skip that lock when
    // none is set.
    QvLogLineObserver observer = nullptr;
    void* observerContext = nullptr;
};

// Used when the logger cannot be allocated.
alignas(QvLogger) unsigned char g_fallbackLogger[sizeof(QvLogger)];

// Built on the first call from any thread, exactly once, and never deleted.
LoggerState& State() {
    static LoggerState* state = new LoggerState;
    return *state;
}

// Set while this thread reads the logging settings: lines logged from inside that read (a damaged
// hive reported by the registry, say) use the cached values instead of reading again.
thread_local bool t_readingSettings = false;

// Keeps the previous value, so a nested scope leaves t_readingSettings set until the outer one
// ends.
class SettingsReadScope {
public:
    SettingsReadScope() : previous_(t_readingSettings) { t_readingSettings = true; }
    ~SettingsReadScope() { t_readingSettings = previous_; }
    SettingsReadScope(const SettingsReadScope&) = delete;
    SettingsReadScope& operator=(const SettingsReadScope&) = delete;

private:
    bool previous_;
};

// Restores the platform's last error on exit, so logging never changes the error code a caller is
// about to read.
class LastErrorKeeper {
public:
    LastErrorKeeper() : saved_(platform::GetLastError()) {}
    ~LastErrorKeeper() { platform::SetLastError(saved_); }
    LastErrorKeeper(const LastErrorKeeper&) = delete;
    LastErrorKeeper& operator=(const LastErrorKeeper&) = delete;

private:
    platform::ErrorCode saved_;
};

// Both levels must lie in DEBUG1..ERROR, so an effective DISABLED or UNKNOWN writes nothing.
// Otherwise a line passes when its level is at least the effective one: with WARNING, WARNING and
// ERROR lines pass and INFO does not.
bool IsWritten(int level, int effective) {
    return effective >= QVLOG_DEBUG1 && effective <= QVLOG_ERROR && level >= QVLOG_DEBUG1 &&
           level <= QVLOG_ERROR && level >= effective;
}

// The cache of a refreshed setting is fresh when it was refreshed (tick not 0), not in the future
// and at most 10 seconds ago.
bool IsFresh(std::uint64_t lastRefresh, std::uint64_t now) {
    // Refreshed at 5000, a reading at 15000 is still fresh and one at 15001 is not.
    return lastRefresh != 0 && now >= lastRefresh && now - lastRefresh <= kRefreshIntervalMs;
}

// The data folder comes from the "Daten" value under the root key. An empty value, or one longer
// than kMaxDatenLength, yields an empty path, which callers read as no file.
std::string BasisFilePath(std::string_view fileName) {
    std::string daten = Registry::ReadString(platform::registry::RootKey::LocalMachine,
                                             qvlog_internal::kRootKey, "Daten", {});
    if (daten.empty() || daten.size() > kMaxDatenLength) {
        return {};
    }
    return CKOLVLib::Utilities::Files::WithBackslash(std::move(daten)) + "basis" +
           platform::kPathSeparator + std::string(fileName);
}

// The special level applies only while the setup recorded for this computer in history.ini is
// younger than the configured number of days; any missing or unreadable piece gives kDefaultLevel.
int ComputeInstallationHistoryDefault() {
    const std::string historyPath = BasisFilePath("history.ini");
    if (historyPath.empty()) {
        return kDefaultLevel;
    }
    std::string setupDate = platform::ReadProfileString(CKOLVLib::System::Os::GetComputerName(),
                                                        "SETUP55", "", historyPath);
    // The date text is cut to kMaxSetupDateLength characters before parsing.
    if (setupDate.size() > kMaxSetupDateLength) {
        setupDate.resize(kMaxSetupDateLength);
    }
    platform::LocalTime setupTime;
    if (setupDate.empty() || !platform::ParseLocaleDateTime(setupDate, &setupTime)) {
        return kDefaultLevel;
    }
    const std::string settingsPath = BasisFilePath("qv32gl.ini");
    int days = kDefaultSpecialDays;
    if (!settingsPath.empty()) {
        days = platform::ReadProfileInt("INSTALL", "DAYS_SPECIAL_LOGLEVEL", kDefaultSpecialDays,
                                        settingsPath);
        // Counts outside 0..36500 fall back to 60, while 0 turns the special level off.
        if (days < 0 || days > 36500) {
            days = kDefaultSpecialDays;
        }
    }
    if (days <= 0) {
        return kDefaultLevel;
    }
    platform::LocalTime now = platform::GetLocalTime();
    now.millisecond = 0;
    // With 60 days and a setup 10 days ago, the setup's seconds exceed since and the special level
    // is used; a setup exactly 60 days old or older is not.
    const std::int64_t since =
        qvlog_internal::CalendarSeconds(now) - static_cast<std::int64_t>(days) * 86400;
    if (qvlog_internal::CalendarSeconds(setupTime) <= since) {
        return kDefaultLevel;
    }
    const int special = QvLogLevelFromName(
        settingsPath.empty()
            ? std::string()
            : platform::ReadProfileString("INSTALL", "SPECIAL_LOGLEVEL", "", settingsPath));
    // A missing or unknown SPECIAL_LOGLEVEL means DEBUG1; any listed name, DISABLED included, is
    // returned as it is.
    return special == QVLOG_UNKNOWN ? QVLOG_DEBUG1 : special;
}

// Only the value 1 enables assertion boxes; a missing value reads as 0.
bool ReadAssertEnabled() {
    return Registry::ReadDword(qvlog_internal::kRootKey, "EnableAssertRelease", 0) == 1;
}

// The assertion setting is read once per process: by the first level computation or the first
// assertion, whichever comes first (so the check at exit never reads the registry).
bool AssertEnabled() {
    LoggerState& state = State();
    int enabled = state.assertEnabled.load();
    if (enabled < 0) {
        enabled = ReadAssertEnabled() ? 1 : 0;
        state.assertEnabled.store(enabled);
    }
    return enabled == 1;
}

// Platform diagnostics become ERROR lines, written only while ERROR lines are enabled.
void DiagnosticToLog(std::string_view source, std::string_view function, std::string_view text) {
    if (QvLogIsEnabled(QVLOG_ERROR)) {
        QvLog(QVLOG_ERROR, source, 0, function, text);
    }
}

// Before the logger's first settings read, so that a damaged hive met there is logged too (the
// registry reports a damage only once).
void EnsureDiagnosticSink() {
    LoggerState& state = State();
    // The exchange lets only the first of racing threads install the sink.
    if (!state.sinkInstalled.load(std::memory_order_acquire) &&
        !state.sinkInstalled.exchange(true)) {
        platform::SetDiagnosticSink(&DiagnosticToLog);
    }
}

// Computed once per process, under defaultMutex with a second check inside. A call from inside a
// settings read returns at once, so the read never nests and its own lines use the provisional
// level. The assertion setting is read here as well, inside the scope.
void EnsureInstallationHistoryDefault() {
    LoggerState& state = State();
    if (state.defaultComputed.load(std::memory_order_acquire) || t_readingSettings) {
        return;
    }
    EnsureDiagnosticSink();
    std::lock_guard lock(state.defaultMutex);
    if (state.defaultComputed.load(std::memory_order_relaxed)) {
        return;
    }
    SettingsReadScope scope;
    state.configuredLevel.store(ComputeInstallationHistoryDefault());
    AssertEnabled();
    // Released only after both values are stored, so a thread that sees defaultComputed also sees
    // configuredLevel.
    state.defaultComputed.store(true, std::memory_order_release);
}

// Creates the logger once and never after cleanup started. If the heap allocation fails it is
// built in g_fallbackLogger, which DestroyLogger recognises by its address.
void EnsureLogger() {
    LoggerState& state = State();
    if (state.logger.load(std::memory_order_acquire) != nullptr) {
        return;
    }
    std::lock_guard lock(state.loggerMutex);
    if (state.logger.load(std::memory_order_relaxed) != nullptr || state.cleanupStarted.load()) {
        return;
    }
    QvLogger* logger = new (std::nothrow) QvLogger;
    if (logger == nullptr) {
        logger = new (g_fallbackLogger) QvLogger;
    }
    state.logger.store(logger, std::memory_order_release);
    EnsureDiagnosticSink();
}

// The observer runs with observerMutex held, so it must not call QvLogSetLineObserver.
void NotifyObserver(std::string_view line) {
    LoggerState& state = State();
    if (!state.hasObserver.load(std::memory_order_acquire)) {
        return;
    }
    std::lock_guard lock(state.observerMutex);
    if (state.observer != nullptr) {
        state.observer(line, state.observerContext);
    }
}

// Cuts the last four characters of the base path, the ".log" that QvLogGetBaseFilePath ends with,
// and adds "_<thread id>_RT.log", so each thread gets its own file. A base shorter than four
// characters gives no path.
std::string RealtimeFilePath() {
    std::string base = QvLogGetBaseFilePath();
    if (base.size() < 4) {
        return {};
    }
    base.resize(base.size() - 4);
    return base + StrFormat("_%u_RT.log", static_cast<unsigned>(platform::CurrentThreadId()));
}

// Opened and appended to for each line, with write-through; an empty path or a failed open drops
// the echo.
void AppendToRealtimeFile(std::string_view line) {
    const std::string path = RealtimeFilePath();
    if (path.empty()) {
        return;
    }
    platform::File file;
    if (!file.Open(path, platform::FileAccess::Write, platform::FileShare::Read,
                   platform::FileDisposition::OpenAlways, platform::FileFlags::WriteThrough)) {
        return;
    }
    if (file.Seek(0, platform::SeekOrigin::End) && file.Write(line.data(), line.size())) {
        file.Close();
    }
}

// Steps 5 and 6 of a written line: the real-time echo and the hand-off to the writer.
void WriteLine(std::string_view line) {
    LoggerState& state = State();
    // inFlight rises before the stopped flag is read, so either this line skips everything or
    // StopLogging waits until its hand-off is done.
    state.inFlight.fetch_add(1);
    if (!state.loggerStopped.load()) {
        NotifyObserver(line);
        switch (QvLogGetRealtimeMode()) {
        case QvLogRealtimeMode::eDebugger:
            // Drops the first 13 characters, the "hh:mm:ss.mmm " time that QvLogFormatLine puts
            // first.
            platform::WriteDebugOutput(line.size() > 13 ? line.substr(13) : std::string_view());
            break;
        case QvLogRealtimeMode::eFile:
            AppendToRealtimeFile(line);
            break;
        case QvLogRealtimeMode::eNone:
            break;
        }
        // Without a writer instance the line still reaches the observer and the echo.
        if (QvLogWriter* writer = QvLogWriter::Instance()) {
            writer->Submit(line);
        }
    }
    state.inFlight.fetch_sub(1);
}

// Sets the stopped flag and waits until no line is between its check and the writer.
void StopLogging() {
    // Polls every millisecond; once it returns, no further line reaches the writer.
    LoggerState& state = State();
    state.loggerStopped.store(true);
    while (state.inFlight.load() != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Registered with atexit; shows an assertion box when the process ends before QvLibraryCleanup
// began and assertions are enabled.
void ExitCheck() {
    // Only the cached setting: the registry may already be gone when the process ends.
    if (!State().cleanupStarted.load() && State().assertEnabled.load() == 1) {
        QvAssertionBox("qvaux", 134);
    }
}

// Writes a closing line only when DEBUG lines are on, then waits up to 5000 for a started writer
// thread. Logging stops last, so the closing line still passes WriteLine.
QvLogger::~QvLogger() {
    LoggerState& state = State();
    if (!state.loggerStopped.load()) {
        const int effective = QvLogGetEffectiveLevel();
        if (effective == QVLOG_DEBUG1 || effective == QVLOG_DEBUG2) {
            WriteLine(QvLogFormatLine("Logging stopped.", QVLOG_DEBUG2, "qvlogger", __LINE__,
                                      "QvLogger::~QvLogger"));
        }
    }
    // The log file gets its information block before the process goes on.
    if (QvLogWriter* writer = QvLogWriter::ExistingInstance();
        writer && writer->IsThreadStarted()) {
        writer->WaitForThreadStart(5000);
    }
    StopLogging();
}

// Runs under loggerMutex so it cannot overlap EnsureLogger; a fallback logger is destroyed in
// place, a heap one deleted.
void DestroyLogger() {
    LoggerState& state = State();
    std::lock_guard lock(state.loggerMutex);
    QvLogger* logger = state.logger.load();
    if (logger == nullptr) {
        return;
    }
    if (static_cast<void*>(logger) == static_cast<void*>(g_fallbackLogger)) {
        logger->~QvLogger();
    } else {
        delete logger;
    }
    state.logger.store(nullptr);
}

} // namespace

namespace qvlog_internal {

// The module's file name up to its first dot, so "app.exe" gives "app"; an empty result gives a
// fixed fallback name.
std::string ProgramName() {
    const std::string path = platform::ModulePath();
    const std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    name = name.substr(0, name.find('.'));
    return name.empty() ? std::string("Quarn") : name;
}

// Year, two-digit month and two-digit day joined by hyphens.
std::string DateText(const platform::LocalTime& time) {
    return StrFormat("%ld-%02ld-%02ld", static_cast<long>(time.year), static_cast<long>(time.month),
                     static_cast<long>(time.day));
}

namespace {
// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}
} // namespace

// Seconds since 1970-01-01 of a local time; milliseconds are ignored.
std::int64_t CalendarSeconds(const platform::LocalTime& time) {
    const std::int64_t days = DaysFromCivil(time.year, static_cast<unsigned>(time.month),
                                            static_cast<unsigned>(time.day));
    return days * 86400 + time.hour * 3600 + time.minute * 60 + time.second;
}

bool LibraryCleanupStarted() {
    return State().cleanupStarted.load();
}

} // namespace qvlog_internal

// Registers ExitCheck with atexit once per process, however many such objects are built.
QvAuxEnableAutoCleanup::QvAuxEnableAutoCleanup() {
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(&ExitCheck); });
}

// Shows a box when such an object is destroyed before QvLibraryCleanup began. QvLibraryCleanup
// sets the flag before DestroyLogger, so the logger's destruction there shows none.
QvAuxEnableAutoCleanup::~QvAuxEnableAutoCleanup() {
    if (!State().cleanupStarted.load()) {
        QvAssertionBox("qvaux", 147);
    }
}

// Drops the line once logging has stopped. Otherwise the logger is made to exist before the level
// check, so even a suppressed line creates it.
void QvLog(int level, std::string_view source, int line, std::string_view function,
           std::string_view message) {
    LastErrorKeeper keeper;
    LoggerState& state = State();
    if (state.loggerStopped.load(std::memory_order_acquire)) {
        return;
    }
    EnsureLogger();
    if (!IsWritten(level, QvLogGetEffectiveLevel())) {
        return;
    }
    WriteLine(QvLogFormatLine(message, level, source, line, function));
}

bool QvLogIsEnabled(int level) {
    return IsWritten(level, QvLogGetEffectiveLevel());
}

// The override applies only when it is below the configured level: configured WARNING with
// override DEBUG2 gives DEBUG2, while override ERROR leaves WARNING.
int QvLogGetEffectiveLevel() {
    LastErrorKeeper keeper;
    const int configured = QvLogGetConfiguredLevel();
    const int override = State().overrideLevel.load(std::memory_order_relaxed);
    return override != QVLOG_UNKNOWN && override < configured ? override : configured;
}

// A fresh cache, or a call from inside a settings read, returns the cached level. Otherwise
// LoggingLevel is read, and a missing, empty or unknown value keeps the current level. The tick is
// stored even then, so a missing setting is read at most every ten seconds.
int QvLogGetConfiguredLevel() {
    LoggerState& state = State();
    EnsureInstallationHistoryDefault();
    const std::uint64_t now = platform::GetTickCount64();
    if (t_readingSettings || IsFresh(state.configuredTick.load(std::memory_order_relaxed), now)) {
        return state.configuredLevel.load(std::memory_order_relaxed);
    }
    {
        SettingsReadScope scope;
        std::string value;
        if (QvLogReadSetting("LoggingLevel", &value) && !value.empty()) {
            const int level = QvLogLevelFromName(value);
            if (level != QVLOG_UNKNOWN) {
                state.configuredLevel.store(level, std::memory_order_relaxed);
            }
        }
    }
    state.configuredTick.store(now, std::memory_order_relaxed);
    return state.configuredLevel.load(std::memory_order_relaxed);
}

void QvLogSetOverrideLevel(int level) {
    State().overrideLevel.store(level);
}

// An empty or unknown name leaves the override as it was.
void QvLogSetOverrideLevelByName(std::string_view name) {
    if (name.empty()) {
        return;
    }
    const int level = QvLogLevelFromName(name);
    if (level != QVLOG_UNKNOWN) {
        QvLogSetOverrideLevel(level);
    }
}

// Case-blind; "UNKNOWN" itself and any name not listed both give QVLOG_UNKNOWN.
int QvLogLevelFromName(std::string_view name) {
    for (int level = QVLOG_DEBUG1; level <= QVLOG_UNKNOWN; ++level) {
        if (textutil::EqualsNoCase(name, kLevelNames[level])) {
            return level;
        }
    }
    return QVLOG_UNKNOWN;
}

// Levels outside the table give "UNKNOWN".
const char* QvLogLevelName(int level) {
    return level >= QVLOG_DEBUG1 && level <= QVLOG_UNKNOWN ? kLevelNames[level] : "UNKNOWN";
}

// Refreshed like the configured level and starting as eNone. "yes" selects debugger output and
// "file" the per-thread file.
QvLogRealtimeMode QvLogGetRealtimeMode() {
    LoggerState& state = State();
    const std::uint64_t now = platform::GetTickCount64();
    if (t_readingSettings || IsFresh(state.realtimeTick.load(std::memory_order_relaxed), now)) {
        return state.realtimeMode.load(std::memory_order_relaxed);
    }
    {
        SettingsReadScope scope;
        std::string value;
        if (QvLogReadSetting("LogRealtime", &value)) {
            if (textutil::EqualsNoCase(value, "yes")) {
                state.realtimeMode.store(QvLogRealtimeMode::eDebugger, std::memory_order_relaxed);
            } else if (textutil::EqualsNoCase(value, "file")) {
                state.realtimeMode.store(QvLogRealtimeMode::eFile, std::memory_order_relaxed);
            }
        }
    }
    state.realtimeTick.store(now, std::memory_order_relaxed);
    return state.realtimeMode.load(std::memory_order_relaxed);
}

// The logging key is asked first, then the root key. kMissingValue marks an absent value, so an
// empty value that exists still counts as found and ends the search. value may be null to test
// presence only, and on failure it is cleared.
bool QvLogReadSetting(std::string_view name, std::string* value) {
    using platform::registry::RootKey;
    for (const std::string_view key : {qvlog_internal::kLoggingKey, qvlog_internal::kRootKey}) {
        std::string text =
            Registry::ReadString(RootKey::LocalMachine, key, name, qvlog_internal::kMissingValue);
        if (text != qvlog_internal::kMissingValue) {
            if (value) {
                *value = std::move(text);
            }
            return true;
        }
    }
    if (value) {
        value->clear();
    }
    return false;
}

// A non-empty LogFilePath wins. Otherwise a fixed subfolder of the common application-data folder
// is used, created when missing, or nothing when that folder is unknown.
std::string QvLogGetFolder() {
    std::string folder;
    if (QvLogReadSetting("LogFilePath", &folder) && !folder.empty()) {
        return folder;
    }
    folder = CKOLVLib::System::Os::GetSpecialFolderPath(platform::kCsidlCommonAppData, false);
    if (folder.empty()) {
        return {};
    }
    folder = CKOLVLib::Utilities::Files::WithBackslash(std::move(folder)) + "Velmora" +
             platform::kPathSeparator + "QuarnV4 LOGS";
    // The folder is used even when it cannot be created: opening a file in it then fails.
    (void)CKOLVLib::Utilities::Files::CreateDirectoryPath(folder);
    return folder;
}

// Folder, date, program name and process id, as in "<folder>\<date>_app_1234.log";
// RealtimeFilePath relies on the ".log" ending.
std::string QvLogGetBaseFilePath() {
    const std::string folder = QvLogGetFolder();
    if (folder.empty()) {
        return {};
    }
    return CKOLVLib::Utilities::Files::WithBackslash(folder) +
           qvlog_internal::DateText(platform::GetLocalTime()) + "_" +
           qvlog_internal::ProgramName() +
           StrFormat("_%u.log", static_cast<unsigned>(platform::CurrentProcessId()));
}

// Builds "hh:mm:ss.mmm [thread] [LEVEL] [source] [line] [function,s] - message" ending in CRLF.
std::string QvLogFormatLine(std::string_view message, int level, std::string_view source, int line,
                            std::string_view function) {
    const platform::LocalTime now = platform::GetLocalTime();
    const unsigned threadId = platform::CurrentThreadId();

    // The last folder and the file name: the text after the second-last separator.
    std::string_view shownSource = source;
    // "src/qvaux/qvlogger.cpp" shows as "qvaux/qvlogger.cpp". A path with one separator, or one
    // whose last separator is its first character, is shown whole.
    const std::size_t last = source.find_last_of("\\/");
    if (last != std::string_view::npos && last > 0) {
        const std::size_t secondLast = source.find_last_of("\\/", last - 1);
        if (secondLast != std::string_view::npos) {
            shownSource = source.substr(secondLast + 1);
        }
    }

    // The head holds the time and thread id; snprintf's returned length is the count appended.
    char head[64];
    const int headLength =
        std::snprintf(head, sizeof(head), "%02ld:%02ld:%02ld.%03ld [%u] [",
                      static_cast<long>(now.hour), static_cast<long>(now.minute),
                      static_cast<long>(now.second), static_cast<long>(now.millisecond), threadId);
    char number[16];
    const int numberLength = std::snprintf(number, sizeof(number), "%d", line);

    const std::string_view levelName = QvLogLevelName(level);
    std::string text;
    text.reserve(static_cast<std::size_t>(headLength) + levelName.size() + shownSource.size() +
                 function.size() + message.size() + 32);
    text.append(head, static_cast<std::size_t>(headLength));
    text.append(levelName).append("] [").append(shownSource).append("] [");
    text.append(number, static_cast<std::size_t>(numberLength)).append("] [");
    text.append(function).append(",s] - ").append(message).append("\r\n");
    return text;
}

namespace {

// Hides everything after each "/KEY:" up to the end of its argument as the command-line rules
// delimit it, but for the quotes that enclose it. What the attribute reader takes for the value can
// be less than what was given (a doubled or escaped quote, an option inside a quoted argument), and
// none of it may reach the log.
void HideKeyArguments(std::string& commandLine) {
    // Each occurrence is handled, in any letter case. The value starts after the colon and ends
    // where platform::ArgumentEnd ends the argument, so /KEY:"abc" becomes /KEY:"***" with its
    // quotes kept.
    constexpr std::string_view kKey = "/KEY:";
    for (std::size_t at = textutil::FindNoCase(commandLine, kKey); at != std::string::npos;
         at = textutil::FindNoCase(commandLine, kKey, at + kKey.size())) {
        std::size_t begin = at + kKey.size();
        std::size_t end = platform::ArgumentEnd(commandLine, at);
        if (begin < end && commandLine[begin] == '"') {
            ++begin;
        }
        if (begin < end && commandLine[end - 1] == '"') {
            --end;
        }
        for (std::size_t i = begin; i < end; ++i) {
            commandLine[i] = '*';
        }
    }
}

} // namespace

// The value is read before any masking so the second pass still knows it; an empty value skips
// that pass.
std::string QvLogMaskKeyParameter(std::string_view commandLine) {
    const std::string key = ReadAttribute(commandLine, "/KEY:", "");
    std::string masked(commandLine);
    // The arguments first, while their quotes are as given.
    HideKeyArguments(masked);
    // Then every other occurrence of the value.
    if (!key.empty()) {
        textutil::ReplaceAll(masked, key, std::string(key.size(), '*'));
    }
    return masked;
}

// Always returns true. With assertions disabled it shows nothing; otherwise the box names source
// and line.
bool QvAssertionBox(std::string_view source, int line) {
    if (!AssertEnabled()) {
        return true;
    }
    const std::string text = std::string(source) + ", Line " + std::to_string(line);
    platform::ShowMessageBox(text, "Velmora Assertion Failed",
                             platform::kMbOk | platform::kMbIconError);
    return true;
}

// DEBUG2 gets a trace line of at most kMaxTraceText characters and ERROR gets the full text. Each
// level is checked on its own, so both, one or neither line may be written.
void ErrBox(std::string_view text) {
    // The trace channel's own line; the outside trace window is not served.
    if (QvLogIsEnabled(QVLOG_DEBUG2)) {
        std::string trace = "xEVx-ERROR: ";
        trace.append(textutil::FirstCharacters(text, kMaxTraceText));
        QvLog(QVLOG_DEBUG2, "qvtracing", __LINE__, "BTRC", trace);
    }
    if (QvLogIsEnabled(QVLOG_ERROR)) {
        QvLog(QVLOG_ERROR, "QuarnRuntime", __LINE__, "ErrBox", text);
    }
}

// Runs once, and later calls return at once. First the logger is destroyed, its destructor writing
// the closing line and stopping logging. Then logging is stopped in any case, the writer destroyed
// and the diagnostic sink removed.
void QvLibraryCleanup() {
    LoggerState& state = State();
    if (state.cleanupStarted.exchange(true)) {
        return;
    }
    DestroyLogger();
    // Also when no line was ever logged: nothing is written after the cleanup.
    StopLogging();
    QvLogWriter::DestroyInstance();
    platform::SetDiagnosticSink(nullptr);
}

// Runs the cleanup, then clears every flag and cache so the next line starts as in a new process;
// the observer and its context are kept.
void QvLogResetForTesting() {
    QvLibraryCleanup();
    LoggerState& state = State();
    QvLogWriter::AllowNewInstanceForTesting();
    state.overrideLevel.store(QVLOG_UNKNOWN);
    {
        std::lock_guard lock(state.defaultMutex);
        state.defaultComputed.store(false);
        state.configuredLevel.store(kProvisionalLevel);
        state.configuredTick.store(0);
    }
    state.realtimeMode.store(QvLogRealtimeMode::eNone);
    state.realtimeTick.store(0);
    state.assertEnabled.store(-1);
    state.sinkInstalled.store(false);
    state.loggerStopped.store(false);
    state.cleanupStarted.store(false);
}

// Passing null removes the observer; the flag is published after both fields are set.
void QvLogSetLineObserver(QvLogLineObserver observer, void* context) {
    LoggerState& state = State();
    std::lock_guard lock(state.observerMutex);
    state.observer = observer;
    state.observerContext = context;
    state.hasObserver.store(observer != nullptr, std::memory_order_release);
}

// "std::vector<int> Foo::Bar(int)" gives "Foo::Bar", and the blank in "std::map<int, int>" is
// skipped because it lies inside brackets. Without a '(' the whole text is scanned. The result is
// a view into pretty and lives only as long as that text.
std::string_view QvLogFunctionName(std::string_view pretty) {
    // Cut at the parameter list, then drop the return type: the name starts after the last blank
    // that is not inside template brackets.
    const std::size_t paren = pretty.find('(');
    std::string_view head = pretty.substr(0, paren);
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < head.size(); ++i) {
        const char c = head[i];
        if (c == '<') {
            ++depth;
        } else if (c == '>') {
            --depth;
        } else if (c == ' ' && depth == 0) {
            start = i + 1;
        }
    }
    return head.substr(start);
}
