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
    QVLOG_DISABLED = 5,  // as a threshold only
    QVLOG_UNKNOWN = 6,   // as a threshold only; as the override: no override in force
};

// Writes one finished message (% signs in it are not interpreted). `source` is the bare source name
// ("maincontroller"), `function` the qualified function name ("MainController::SetState").
void QvLog(int level, std::string_view source, int line, std::string_view function,
           std::string_view message);

// Whether a message of that level would be written now.
bool QvLogIsEnabled(int level);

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
