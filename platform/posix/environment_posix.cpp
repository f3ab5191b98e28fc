// The environment block of this process.
#include "platform/process.h"

#include <cerrno>
#include <cstdlib>

#include "platform/error.h"

// The process's null-terminated array of environment entries, read directly rather than through a
// copy.
extern char** environ;

namespace platform {

std::vector<std::string> EnvironmentStrings() {
    std::vector<std::string> strings;
    // The loop also stops when environ itself is null, which gives an empty list.
    for (char** entry = environ; entry && *entry; ++entry) {
        strings.emplace_back(*entry);
    }
    return strings;
}

bool GetEnvironmentValue(const std::string& name, std::string* value) {
    // An empty name counts as not found (ENOENT) without asking getenv.
    const char* found = name.empty() ? nullptr : std::getenv(name.c_str());
    if (!found) {
        SetLastError(ENOENT);
        return false;
    }
    // A null value pointer only tests whether the variable exists.
    if (value) {
        *value = found;
    }
    return true;
}

bool SetEnvironmentValue(const std::string& name, const std::optional<std::string>& value) {
    // A name holding '=' cannot be stored in a "NAME=value" entry, so it is refused with EINVAL.
    if (name.empty() || name.find('=') != std::string::npos) {
        SetLastError(EINVAL);
        return false;
    }
    // An empty optional removes the variable; otherwise the third argument 1 makes setenv replace
    // an existing value.
    if (value ? setenv(name.c_str(), value->c_str(), 1) != 0 : unsetenv(name.c_str()) != 0) {
        SetLastError(static_cast<ErrorCode>(errno));
        return false;
    }
    return true;
}

} // namespace platform
