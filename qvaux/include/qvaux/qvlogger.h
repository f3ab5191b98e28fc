// The process-wide diagnostic log.
//
// Callers test QvLogIsEnabled before they build a message, so a suppressed message costs only the
// level check; the QVLOG macros do that and supply the source line and the function name.
#pragma once

#include <string>
#include <string_view>

enum QvLogLevel : int {
    QVLOG_DEBUG1 = 0,
    QVLOG_DEBUG2 = 1,
    QVLOG_INFO = 2,
    QVLOG_WARNING = 3,
    QVLOG_ERROR = 4,
    QVLOG_DISABLED = 5, // as a threshold only
    QVLOG_UNKNOWN = 6,  // as a threshold only; as the override: no override in force
};

// Writes one finished message (% signs in it are not interpreted). `source` is the bare source name
// ("maincontroller"), `function` the qualified function name ("MainController::SetState").
void QvLog(int level, std::string_view source, int line, std::string_view function,
           std::string_view message);

// Whether a message of that level would be written now.
bool QvLogIsEnabled(int level);

// The level filter: the override can only make the log more detailed than the configured level.
int QvLogGetEffectiveLevel();
int QvLogGetConfiguredLevel();
void QvLogSetOverrideLevel(int level);
// Sets the override from a level name; an empty or unknown name leaves it unchanged.
void QvLogSetOverrideLevelByName(std::string_view name);
// The level of a name ("debug1" -> 0), compared without regard to case; anything else is
// QVLOG_UNKNOWN, a number such as "2" included.
int QvLogLevelFromName(std::string_view name);
// The name of a level ("DEBUG1"...); "UNKNOWN" for values outside 0..6.
const char* QvLogLevelName(int level);
// Where every written line is echoed at once, besides the log file ("LogRealtime").
enum class QvLogRealtimeMode {
    eNone,     // no echo
    eDebugger, // "yes": the debugger output
    eFile      // "file": a file per thread beside the log file
};
QvLogRealtimeMode QvLogGetRealtimeMode();
// A logging setting ("LoggingLevel", "LogRealtime", "LogFilePath"): first under the logging key,
// then under the product's root key; false when neither has it.
bool QvLogReadSetting(std::string_view name, std::string* value);
// The folder of the log files (not necessarily ending with the separator); empty when unknown.
std::string QvLogGetFolder();
// Folder, date, program name and process id: the name the real-time files are derived from.
std::string QvLogGetBaseFilePath();
// One complete log line ("hh:mm:ss.mmm [tid] [LEVEL] [source] [line] [function,s] - message\r\n").
std::string QvLogFormatLine(std::string_view message, int level, std::string_view source, int line,
                            std::string_view function);
// The command line with the value of its option "/KEY:" hidden: every occurrence of the value, and
// all of every argument that carries the option, however it is quoted or spelled.
std::string QvLogMaskKeyParameter(std::string_view commandLine);

// The assertion box of the support library (shown only when "EnableAssertRelease" is 1); true.
bool QvAssertionBox(std::string_view source, int line);
// The product runtime's error report: logged at ERROR (source "QuarnRuntime", function "ErrBox").
void ErrBox(std::string_view text);
// The ordered shutdown of the support library: ends logging after the queued lines are written.
void QvLibraryCleanup();

// Base of the support library's singletons, which only QvLibraryCleanup may destroy: destroying
// one before the cleanup has started shows the assertion box ("qvaux", line 147), and a process
// that ends without the cleanup shows it at exit ("qvaux", line 134).
class QvAuxEnableAutoCleanup {
public:
    QvAuxEnableAutoCleanup();
    virtual ~QvAuxEnableAutoCleanup();
    QvAuxEnableAutoCleanup(const QvAuxEnableAutoCleanup&) = delete;
    QvAuxEnableAutoCleanup& operator=(const QvAuxEnableAutoCleanup&) = delete;
};

// Test seams.
// Ends the singletons as QvLibraryCleanup does (queued lines are written), then forgets every
// process-wide logging state (override, cached settings, the installation-history default, the
// assertion setting, the stopped and cleanup flags), so the next call starts as in a new process.
// No other thread may log meanwhile.
void QvLogResetForTesting();
// Receives every line that is written (after the filter, before it is handed to the writer);
// an empty observer removes it.
using QvLogLineObserver = void (*)(std::string_view line, void* context);
void QvLogSetLineObserver(QvLogLineObserver observer, void* context);

// "Class::Method" from a compiler's __PRETTY_FUNCTION__ text: return type, parameters and template
// arguments of the function are dropped.
std::string_view QvLogFunctionName(std::string_view prettyFunction);

// QVLOG(QVLOG_INFO, "msifile", "text " + path): logs with the calling function's qualified name.
// QVLOG_FN(QVLOG_ERROR, "msifile", "MsiFile::CopyFileA", text): with an explicit function name, for
// lines whose function name is fixed by the log format rather than by the code.
// The message expression is evaluated only when the level is enabled.
#define QVLOG(level, source, message)                                                              \
    do {                                                                                           \
        if (::QvLogIsEnabled(level)) {                                                             \
            ::QvLog((level), (source), __LINE__, ::QvLogFunctionName(__PRETTY_FUNCTION__),         \
                    (message));                                                                    \
        }                                                                                          \
    } while (false)

#define QVLOG_FN(level, source, function, message)                                                 \
    do {                                                                                           \
        if (::QvLogIsEnabled(level)) {                                                             \
            ::QvLog((level), (source), __LINE__, (function), (message));                           \
        }                                                                                          \
    } while (false)
