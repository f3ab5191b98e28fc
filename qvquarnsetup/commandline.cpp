#include "qvquarnsetup/commandline.h"

#include <string_view>
#include <utility>

#include "qvaux/qvlogger.h"
#include "qvaux/readattribute.h"
#include "qvquarnsetup/setupcontext.h"

namespace {

// Reads and removes a flag option; only the value "1" switches it on.
bool ReadFlag(std::string& text, std::string_view name) {
    return ReadAttribute(text, name, "", true) == "1";
}

} // namespace

void ParseCommandLine(SetupContext& context, std::string commandLine) {
    context.baseUrl = ReadAttribute(commandLine, "/URL:", context.baseUrl, true);
    if (!context.baseUrl.empty() && context.baseUrl.back() != '/') {
        context.baseUrl += '/';
    }
    // The order matters: each option is cut out before the next one is looked for.
    if (ReadFlag(commandLine, "/OFFLINE:")) {
        context.offline = true;
    }
    if (ReadFlag(commandLine, "/JUSTUPDATEMSI:")) {
        context.justUpdateMsi = true;
    }
    const std::string level = ReadAttribute(commandLine, "/LOGLEVEL:", "", true);
    if (!level.empty()) {
        QvLogSetOverrideLevelByName(level);
    }
    if (ReadFlag(commandLine, "/NORTF:")) {
        context.noRtf = true;
    }
    if (ReadFlag(commandLine, "/REPAIR:")) {
        context.repair = true;
    }
    if (ReadFlag(commandLine, "/UNINSTALL:")) {
        context.uninstallMode = UninstallMode::eUninstallRequested;
    }
    context.commandLine = std::move(commandLine);
}
