// How the platform layer reports a problem that its callers' results cannot carry (a damaged hive
// file, say). The logger installs a sink at start; until then the text goes to standard error.
#pragma once

#include <string_view>

namespace platform {

using DiagnosticSink = void (*)(std::string_view source, std::string_view function,
                                std::string_view text);

void SetDiagnosticSink(DiagnosticSink sink);
void ReportDiagnostic(std::string_view source, std::string_view function, std::string_view text);

} // namespace platform
