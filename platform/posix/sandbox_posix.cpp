#include "platform/posix/sandbox.h"

#include <cstdlib>

namespace platform {

std::string SandboxRoot() {
    std::string root;
    if (const char* value = std::getenv("QUARN_ROOT"); value && *value) {
        root = value;
    } else if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
        root = std::string(data) + "/quarn";
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        root = std::string(home) + "/.local/share/quarn";
    } else {
        // No home: a folder of the current directory rather than a shared, predictable one.
        root = "quarn-root";
    }
    if (root.back() != '/') {
        root += '/';
    }
    return root;
}

} // namespace platform
