// The installer's command line, as the setup program writes it: "/i", the package, then public
// properties NAME=value. The arguments arrive split by the Windows command-line rules.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace quarnmsiexec {

enum class InstallMode { Install, MinorUpgrade, Remove };
const char* Name(InstallMode mode);

struct InstallRequest {
    std::string packagePath;
    // Property names upper-cased, as the installer treats public properties.
    std::map<std::string, std::string> properties;

    std::string Property(const std::string& name) const;
    InstallMode Mode() const;
};

// False with an error text for anything the installer does not understand.
[[nodiscard]] bool ParseCommandLine(const std::vector<std::string>& arguments,
                                    InstallRequest* request, std::string* error);

} // namespace quarnmsiexec
