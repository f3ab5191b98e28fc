/*
 * Mounts a file system of a given type on a test folder, creating the folder first, with
 * set-user-id bits and device files disabled, and detaches it again. When a plain mount is refused
 * with EPERM, the process moves into a private user and mount namespace and tries once more. That
 * move is tried at most once per process; its outcome and reason are kept in statics, so later
 * mounts run inside the same namespace.
 */
#include "platform/testing/volume.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace platform::testing {

namespace {

// The stream is closed before fail() is checked, so a write rejected when the buffer is flushed
// also counts as a failure.
bool WriteProcFile(const char* path, const std::string& content) {
    std::ofstream out(path);
    out << content;
    out.close();
    return !out.fail();
}

// Makes the calling process root of a user namespace of its own, with a mount namespace in which
// it may mount. The user keeps its own identity on every file outside.
bool EnterPrivateNamespace(std::string* why) {
    // -1 means not tried yet, 0 failed and 1 entered; reason keeps the failure text for every
    // later caller.
    static int entered = -1;
    static std::string reason;
    if (entered < 0) {
        // Read before unshare, because inside the new user namespace the ids stay unmapped until
        // uid_map and gid_map are written.
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        // After unshare, setgroups must be denied before an unprivileged process may write
        // gid_map; each map makes root inside stand for the caller's own id, one id wide.
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            reason =
                std::string("cannot enter a private user namespace (") + std::strerror(errno) + ")";
            entered = 0;
        } else if (!WriteProcFile("/proc/self/setgroups", "deny") ||
                   !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
                   !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            reason = "cannot map the user into its private namespace";
            entered = 0;
        } else {
            entered = 1;
        }
    }
    if (entered == 0 && why != nullptr) {
        *why = reason;
    }
    return entered == 1;
}

} // namespace

bool MountTestVolume(const std::string& folder, const char* type, const char* options,
                     std::string* why) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    if (mount(type, folder.c_str(), type, MS_NOSUID | MS_NODEV, options) == 0) {
        return true;
    }
    // Kept because EnterPrivateNamespace and its file writes may change errno.
    const int firstError = errno;
    if (firstError == EPERM && EnterPrivateNamespace(why)) {
        if (mount(type, folder.c_str(), type, MS_NOSUID | MS_NODEV, options) == 0) {
            return true;
        }
    }
    // A reason already set by EnterPrivateNamespace is not overwritten.
    if (why != nullptr && why->empty()) {
        *why = std::string("cannot mount ") + type + " (" + std::strerror(errno) + ")";
    }
    return false;
}

void UnmountTestVolume(const std::string& folder) {
    // MNT_DETACH unmounts lazily even when the volume is busy; the result is ignored.
    umount2(folder.c_str(), MNT_DETACH);
}

} // namespace platform::testing
