#include "quarnsign/inspectreport.h"

#include <cstdio>

#include "qvaux/textutil.h"

namespace quarnsign {

namespace {

void AppendHexEscape(std::string& out, unsigned char byte) {
    char escape[8];
    std::snprintf(escape, sizeof(escape), "\\x%02X", byte);
    out += escape;
}

// U+0080..U+009F, which some terminals take as control sequences.
bool IsC1Control(std::string_view character) {
    return character.size() == 2 && static_cast<unsigned char>(character[0]) == 0xC2 &&
           static_cast<unsigned char>(character[1]) <= 0x9F;
}

void AppendLine(std::string& out, std::string_view name, std::string_view value) {
    out.append(name).append(": ").append(value).append("\n");
}

} // namespace

std::string EscapeForDisplay(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size();) {
        const std::size_t length = textutil::CharacterLength(value, i);
        const std::string_view character = value.substr(i, length);
        const auto byte = static_cast<unsigned char>(character[0]);
        i += length;
        if (length == 1 && byte >= 0x20 && byte < 0x7F) {
            if (byte == '\\') {
                out += "\\\\";
            } else {
                out += character;
            }
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (length == 1 || IsC1Control(character)) {
            for (const char c : character) {
                AppendHexEscape(out, static_cast<unsigned char>(c));
            }
        } else {
            out += character;
        }
    }
    return out;
}

std::string InspectReport(MsiSignatureFile::Result result,
                          MsiSignatureFile::SignatureLocation location,
                          const MsiSignatureInfo& info) {
    std::string report;
    AppendLine(report, "result", MsiSignatureFile::Name(result));
    AppendLine(report, "location", MsiSignatureFile::Name(location));
    AppendLine(report, "version", EscapeForDisplay(info.Version));
    AppendLine(report, "package id", EscapeForDisplay(info.PackageId));
    AppendLine(report, "payload length", std::to_string(info.PayloadLength));
    AppendLine(report, "new setup url (not covered by the signature)",
               EscapeForDisplay(info.NewSetupUrl));
    AppendLine(report, "blacklist", EscapeForDisplay(info.WindowsBlacklist));
    AppendLine(report, "min uninstall version", EscapeForDisplay(info.MinUninstallVersion));
    return report;
}

} // namespace quarnsign
