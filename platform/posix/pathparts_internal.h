// The two parts of a path: the folder its entry is in and the entry's own name.
#pragma once

#include <string>

namespace platform {

// The folder that holds the path's last entry: "." for a bare name, "/" for an entry of the root.
inline std::string ParentFolder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The last entry's name: everything after the last "/" (empty when the path ends with one).
inline std::string LastComponent(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace platform
