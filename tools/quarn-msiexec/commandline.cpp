/*
 * Turns the installer's argument list into an InstallRequest and derives the kind of run from its
 * properties. ParseCommandLine walks the arguments once: /i takes the next argument as the
 * package, display and restart switches are dropped, and every other argument must be NAME=value,
 * stored under the upper-cased name. The result is written back only when the whole line parses.
 * Lookups upper-case the name the same way, and Mode reads QVHUNINSTALL and REINSTALL through
 * them.
 */
#include "quarnmsiexec/commandline.h"

#include <algorithm>
#include <cctype>

#include "platform/asciitext.h"

namespace quarnmsiexec {
namespace {

bool IsPropertyName(const std::string& name) {
    // Applied to the upper-cased name: a letter or underscore first, then letters, digits,
    // underscores or dots, so INSTALL.DIR passes while 1X and A-B fail.
    if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) {
        return false;
    }
    return std::all_of(name.begin(), name.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '.'; });
}

bool IsSwitch(const std::string& argument) {
    // A lone '/' or '-' is not a switch; it falls through to property parsing and is refused there
    // for lacking '='.
    return argument.size() > 1 && (argument[0] == '/' || argument[0] == '-');
}

// Display and restart switches change nothing here: the stand-in shows no user interface.
bool IsIgnoredSwitch(const std::string& name) {
    static const char* const kIgnored[] = {
        "Q",           "QN", "QB", "QR", "QF", "PASSIVE", "QUIET", "NORESTART", "PROMPTRESTART",
        "FORCERESTART"};
    return std::any_of(std::begin(kIgnored), std::end(kIgnored),
                       [&](const char* ignored) { return name == ignored; });
}

} // namespace

const char* Name(InstallMode mode) {
    switch (mode) {
    case InstallMode::Install:
        return "install";
    case InstallMode::MinorUpgrade:
        return "minor upgrade";
    case InstallMode::Remove:
        return "removal";
    }
    return "unknown";
}

std::string InstallRequest::Property(const std::string& name) const {
    const auto it = properties.find(platform::AsciiUppercase(name));
    return it == properties.end() ? std::string() : it->second;
}

InstallMode InstallRequest::Mode() const {
    // QVHUNINSTALL=1 wins over REINSTALL, so a line with both removes.
    if (Property("QVHUNINSTALL") == "1") {
        return InstallMode::Remove;
    }
    if (!Property("REINSTALL").empty()) {
        return InstallMode::MinorUpgrade;
    }
    return InstallMode::Install;
}

bool ParseCommandLine(const std::vector<std::string>& arguments, InstallRequest* request,
                      std::string* error) {
    InstallRequest parsed;
    bool sawInstall = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (IsSwitch(argument)) {
            const std::string name = platform::AsciiUppercase(argument.substr(1));
            if (name == "I") {
                // A second /i, a /i as the last argument, or an empty path after it is an error.
                if (sawInstall || i + 1 >= arguments.size() || arguments[i + 1].empty()) {
                    *error = "/i needs exactly one package path";
                    return false;
                }
                parsed.packagePath = arguments[++i];
                sawInstall = true;
            } else if (!IsIgnoredSwitch(name)) {
                *error = "unknown switch " + argument;
                return false;
            }
            continue;
        }
        const std::size_t equals = argument.find('=');
        const std::string name = platform::AsciiUppercase(argument.substr(0, equals));
        // Without '=', the whole argument becomes the name and is refused; otherwise only the text
        // before the first '=' is the name, so a=b=c sets A to b=c.
        if (equals == std::string::npos || !IsPropertyName(name)) {
            *error = "not a property (NAME=value): " + argument;
            return false;
        }
        // As with the real installer, the last assignment of a property wins.
        parsed.properties[name] = argument.substr(equals + 1);
    }
    if (!sawInstall) {
        *error = "no package given (/i \"package.msi\")";
        return false;
    }
    *request = std::move(parsed);
    return true;
}

} // namespace quarnmsiexec
