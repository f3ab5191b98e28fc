#include "platform/diagnostics.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "threadreport_internal.h"

namespace platform {

namespace {
// Atomic rather than guarded by a lock: a sink may itself call into code that reports.
std::atomic<DiagnosticSink> currentSink{nullptr};
} // namespace

void SetDiagnosticSink(DiagnosticSink sink) {
    currentSink.store(sink);
}

void ReportDiagnostic(std::string_view source, std::string_view function, std::string_view text) {
    try {
        if (const DiagnosticSink sink = currentSink.load()) {
            sink(source, function, text);
            return;
        }
        std::string line;
        line.reserve(source.size() + function.size() + text.size() + 5);
        line.append(source).append(": ").append(function).append(": ").append(text).append("\n");
        // One call, so that lines of several threads do not interleave.
        std::fwrite(line.data(), 1, line.size(), stderr);
    } catch (...) {
        // A report that cannot be made must not take its caller down.
    }
}

void ReportThreadException(std::uint32_t id, const char* what) {
    std::string text = "Thread " + std::to_string(id) + " ended by an exception";
    if (what != nullptr) {
        text += ": ";
        text += what;
    }
    ReportDiagnostic("thread", "platform::Thread::Start", text);
}

} // namespace platform
