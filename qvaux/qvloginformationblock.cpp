/*
 * Builds the text that heads each new log file: start time, program path and version, machine,
 * system, user, terminal client and command-line parameters. At the two debug levels it also lists
 * the environment, with secret-looking values starred out. Empty values read as "unknown", each
 * line ends with CRLF, and a dashes line closes the block.
 */
#include "qvaux/qvloginformationblock.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <vector>

#include "platform/folders.h"
#include "platform/process.h"
#include "qvaux/kolvlibsystemos_identification.h"
#include "qvaux/kolvlibutilitiesfiles.h"
#include "qvaux/qvlogger.h"
#include "qvaux/strformat.h"
#include "qvaux/textutil.h"
#include "qvlogger_internal.h"

namespace {

// These are matched as substrings of the upper-cased name, so any name containing one of them,
// such as HOTKEYS, is masked too.
constexpr const char* kSecretNameParts[] = {"KEY",    "TOKEN",      "SECRET", "PASSWORD",
                                            "PASSWD", "CREDENTIAL", "AUTH"};

bool IsSecretName(std::string_view name) {
    const std::string upper = textutil::ToUpper(name);
    return std::any_of(std::begin(kSecretNameParts), std::end(kSecretNameParts),
                       [&](const char* part) { return upper.find(part) != std::string::npos; });
}

// "NAME=value" with the value hidden when the name suggests a secret.
std::string MaskEnvironmentString(std::string_view entry) {
    // A leading "=" belongs to the name (the system's hidden "=C:" variables).
    const std::size_t equals = entry.find('=', 1);
    // An entry with no "=" after its first character, or a name that matches no secret part, comes
    // back unchanged.
    if (equals == std::string_view::npos || !IsSecretName(entry.substr(0, equals))) {
        return std::string(entry);
    }
    // Keeps the length: API_TOKEN=abc becomes API_TOKEN=***.
    return std::string(entry.substr(0, equals + 1)) + std::string(entry.size() - equals - 1, '*');
}

} // namespace

std::string QvLogBuildInformationBlock(const platform::LocalTime& creationTime) {
    namespace Os = CKOLVLib::System::Os;
    const auto orUnknown = [](std::string text) {
        return text.empty() ? std::string("unknown") : text;
    };
    std::string block;
    block += "Current date: ";
    // The placeholder is replaced with the date only when the block is written to a file, which
    // can be a later day than this build.
    block += qvlog_internal::kDatePlaceholder;
    block += "\r\n";
    block += StrFormat("Timestamp of process start: %04d-%02d-%02d %02d:%02d:%02d\r\n",
                       creationTime.year, creationTime.month, creationTime.day, creationTime.hour,
                       creationTime.minute, creationTime.second);
    const std::string program = platform::ModulePath();
    block += "Executable: " + orUnknown(program) + "\r\n";
    std::string version;
    // Cleared on failure, so a failed lookup always shows as unknown.
    if (program.empty() ||
        !CKOLVLib::Utilities::Files::GetFileVersionText(program, version, "%ld.%ld.%ld.%ld")) {
        version.clear();
    }
    block += "Executable version: " + orUnknown(version) + "\r\n";
    // The support library is part of the program, not a library file of its own.
    block += "Library: (linked into the program)\r\n";
    block += "Library version: static, may be revised below\r\n";
    block += "Computer: " + orUnknown(Os::GetComputerName()) + "\r\n";
    std::string system;
    Os::GetWindowsVersion(nullptr, &system);
    block += "Operating system: " + orUnknown(system) + "\r\n";
    block += "User: " + orUnknown(Os::GetUserName()) + "\r\n";
    std::string client;
    Os::GetTerminalServerSessionId(&client);
    block += "Terminal server client: " + (client.empty() ? std::string("none") : client) + "\r\n";
    const std::string parameters = platform::ProgramParameters();
    if (!parameters.empty()) {
        block += "Parameters: " + QvLogMaskKeyParameter(parameters) + "\r\n";
    }
    const int effective = QvLogGetEffectiveLevel();
    // The environment is listed only at the two debug levels.
    if (effective == QVLOG_DEBUG1 || effective == QVLOG_DEBUG2) {
        // The first variable stands on the heading's line.
        block += "Environment block below:";
        const std::vector<std::string> environment = platform::EnvironmentStrings();
        // With no variables, the heading still needs its own line end.
        if (environment.empty()) {
            block += "\r\n";
        }
        for (const std::string& entry : environment) {
            block += MaskEnvironmentString(entry) + "\r\n";
        }
    }
    block += "-----\r\n";
    return block;
}
