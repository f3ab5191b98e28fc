/*
 * Maps a path to the spelling its existing entries have on disk, one component at a time: a
 * component that exists as given is kept, otherwise its folder is listed for a case-insensitive
 * match.
 */
#include "pathcase_internal.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>

#include "platform/asciitext.h"

namespace platform {

namespace {

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The entry of `folder` that matches `name` without regard to case; empty when there is none.
std::string FindEntryIgnoringCase(const std::string& folder, const std::string& name) {
    // An empty folder means the first component of a relative path, looked up in the working
    // folder.
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) {
        return {};
    }
    std::string best;
    while (const dirent* entry = readdir(dir)) {
        const std::string candidate = entry->d_name;
        if (candidate == "." || candidate == "..") {
            continue;
        }
        // Keeping the byte-wise smallest match makes the result independent of readdir order: with
        // "Readme" and "README" present, "README" wins.
        if (AsciiEqualsNoCase(candidate, name) && (best.empty() || candidate < best)) {
            best = candidate;
        }
    }
    closedir(dir);
    return best;
}

} // namespace

std::string ResolvePathCase(const std::string& path) {
    if (path.empty() || Exists(path)) {
        return path;
    }
    // Failures such as EACCES mean the path cannot be examined, so it is returned as given.
    const int error = errno;
    if (error != ENOENT && error != ENOTDIR) {
        return path;
    }

    std::string result;
    std::size_t pos = 0;
    if (path[0] == '/') {
        result = "/";
        pos = 1;
    }
    // Once a component exists in no spelling, nothing below it can exist either.
    bool resolving = true;
    while (pos < path.size()) {
        const std::size_t next = path.find('/', pos);
        const bool last = next == std::string::npos;
        const std::string component = path.substr(pos, last ? std::string::npos : next - pos);
        // Empty components from doubled slashes, "." and ".." are copied, never looked up.
        if (!resolving || component.empty() || component == "." || component == "..") {
            result += component;
        } else if (Exists(result + component)) {
            result += component;
        } else {
            const std::string match =
                errno == ENOENT ? FindEntryIgnoringCase(result, component) : std::string();
            if (match.empty()) {
                result += component;
                resolving = false;
            } else {
                result += match;
            }
        }
        if (last) {
            break;
        }
        result += '/';
        pos = next + 1;
    }
    return result;
}

} // namespace platform
