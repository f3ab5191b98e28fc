// What `quarn-sign inspect` prints about a package's signature.
#pragma once

#include <string>
#include <string_view>

#include "qvquarnsetup/msisignaturefile.h"

namespace quarnsign {

// A value as one line of plain text: control characters, C1 controls, bytes that are no UTF-8
// character and the backslash itself are written as escapes (\n, \r, \t, \\, \xHH), so a value can
// neither add lines to the report nor steer the terminal.
std::string EscapeForDisplay(std::string_view value);

// The report, one "name: value" line each. The new-setup address stands outside the signed data:
// its line says so.
std::string InspectReport(MsiSignatureFile::Result result,
                          MsiSignatureFile::SignatureLocation location,
                          const MsiSignatureInfo& info);

} // namespace quarnsign
