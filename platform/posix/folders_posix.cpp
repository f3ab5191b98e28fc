#include "platform/folders.h"

#include <cerrno>
#include <cstdint>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "folders_internal.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/posix/sandbox.h"
#include "platform/sysinfo.h"

namespace platform {

namespace {

constexpr mode_t kSharedMode = 0755;
constexpr mode_t kPrivateMode = 0700;

struct FolderPart {
    std::string name;
    mode_t mode;
};

// Creates one folder; an existing folder is fine, an existing file in its place is not. A private
// folder that exists already must be the user's own and closed to others: one planted by somebody
// else (in a shared root) would let them read or change what the program keeps there.
bool MakeFolder(const std::string& path, mode_t mode) {
    if (mkdir(path.c_str(), mode) == 0) {
        return true;
    }
    const int error = errno;
    struct stat info {};
    if (error == EEXIST && stat(path.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) {
            SetLastError(ENOTDIR);
            return false;
        }
        if (mode == kPrivateMode && (info.st_uid != geteuid() || (info.st_mode & 022) != 0)) {
            SetLastError(EACCES);
            return false;
        }
        return true;
    }
    SetLastError(static_cast<ErrorCode>(error));
    return false;
}

// Creates the sandbox root with its missing parents, as "mkdir -p" would.
bool MakeRoot(const std::string& root) {
    std::size_t pos = root.find_first_not_of('/');
    while (pos != std::string::npos && pos < root.size()) {
        const std::size_t end = root.find('/', pos);
        const std::string prefix = root.substr(0, end);
        if (!MakeFolder(prefix, kSharedMode)) {
            return false;
        }
        pos = end == std::string::npos ? end : root.find_first_not_of('/', end);
    }
    return true;
}

// An account name taken from the environment must stay one path component.
bool IsUsableAccount(std::string_view account) {
    return !account.empty() && account != "." && account != ".." &&
           account.find('/') == std::string_view::npos &&
           account.find('\0') == std::string_view::npos;
}

bool FolderParts(int id, std::vector<FolderPart>* parts) {
    auto shared = [&](std::initializer_list<const char*> names) {
        for (const char* name : names) {
            parts->push_back({name, kSharedMode});
        }
        return true;
    };
    auto profile = [&](std::initializer_list<const char*> names) {
        const std::string account = AccountName();
        if (!IsUsableAccount(account)) {
            SetLastError(ENOENT);
            return false;
        }
        parts->push_back({"Users", kSharedMode});
        parts->push_back({account, kPrivateMode});
        for (const char* name : names) {
            parts->push_back({name, kPrivateMode});
        }
        return true;
    };
    switch (id) {
    case kCsidlDesktop:
        return profile({"Desktop"});
    case kCsidlPersonal:
        return profile({"Documents"});
    case kCsidlAppData:
        return profile({"AppData", "Roaming"});
    case kCsidlLocalAppData:
        return profile({"AppData", "Local"});
    case kCsidlCommonAppData:
        return shared({"ProgramData"});
    case kCsidlWindows:
        return shared({"Windows"});
    case kCsidlSystem:
        return shared({"Windows", "System32"});
    case kCsidlProgramFiles:
        return shared({"Program Files"});
    case kCsidlCommonDocuments:
        return shared({"Users", "Public", "Documents"});
    default:
        SetLastError(EINVAL);
        return false;
    }
}

bool BuildFolder(const std::vector<FolderPart>& parts, bool create, std::string* folder) {
    std::string path = SandboxRoot();
    if (create && !MakeRoot(path)) {
        return false;
    }
    for (const FolderPart& part : parts) {
        path += part.name;
        if (create && !MakeFolder(path, part.mode)) {
            return false;
        }
        path += kPathSeparator;
    }
    *folder = std::move(path);
    return true;
}

std::string ReadSmallFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return {};
    }
    char buffer[16];
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    close(fd);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

bool HasRemovableFlag(const std::string& dir) {
    return ReadSmallFile(dir + "/removable").starts_with('1');
}

bool IsRemovableEntry(const std::string& dir, int depth) {
    // "<partition>/.." is the disk the partition belongs to.
    if (HasRemovableFlag(dir) || HasRemovableFlag(dir + "/..")) {
        return true;
    }
    if (depth >= 4) {
        return false;
    }
    // A mapped device (encrypted, LVM) is removable when a device below it is.
    DIR* slaves = opendir((dir + "/slaves").c_str());
    if (slaves == nullptr) {
        return false;
    }
    bool removable = false;
    while (const dirent* entry = readdir(slaves)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        if (IsRemovableEntry(dir + "/slaves/" + std::string(name), depth + 1)) {
            removable = true;
            break;
        }
    }
    closedir(slaves);
    return removable;
}

} // namespace

namespace internal {

bool IsNetworkFileSystemType(std::int64_t type) {
    // Magic numbers of linux/magic.h and the file systems' own headers.
    static constexpr std::int64_t kRemoteTypes[] = {
        0x6969,     // NFS
        0x517B,     // SMB
        0xFF534D42, // CIFS
        0xFE534D42, // SMB2
        0x65735546, // FUSE
        0x0187,     // autofs (mounts on demand, mostly network shares)
        0x5346414F, // AFS
        0x6B414653, // kAFS
        0x73757245, // Coda
        0x01021997, // 9P
        0x00C36400, // Ceph
        0x564C,     // NCP
    };
    // f_type is a signed word: the 32-bit magic numbers can arrive sign-extended.
    const std::int64_t low = type & 0xFFFFFFFF;
    for (const std::int64_t remote : kRemoteTypes) {
        if (low == remote) {
            return true;
        }
    }
    return false;
}

bool IsRemovableBlockDevice(unsigned major, unsigned minor, const std::string& sysRoot) {
    std::string root = sysRoot;
    if (!root.empty() && root.back() != '/') {
        root += '/';
    }
    return IsRemovableEntry(
        root + "dev/block/" + std::to_string(major) + ":" + std::to_string(minor), 0);
}

} // namespace internal

bool GetSpecialFolder(int csidl, CreateFolder creation, std::string* folder) {
    if (folder == nullptr) {
        SetLastError(EINVAL);
        return false;
    }
    folder->clear();
    const bool create = creation == CreateFolder::IfMissing || (csidl & kCsidlFlagCreate) != 0;
    std::vector<FolderPart> parts;
    if (!FolderParts(csidl & ~0xFF00, &parts)) {
        return false;
    }
    return BuildFolder(parts, create, folder);
}

std::string TempFolder() {
    std::string folder;
    // The temporary folder of a Windows user is the user's own.
    if (!BuildFolder({{"Temp", kPrivateMode}}, true, &folder)) {
        return {};
    }
    return folder;
}

std::string ModulePath() {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            SetLastError(static_cast<ErrorCode>(errno));
            return {};
        }
        if (static_cast<std::size_t>(length) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        }
        if (buffer.size() >= (1u << 20)) {
            SetLastError(ENAMETOOLONG);
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool IsOnFixedDrive(const std::string& path) {
    if (path.empty() || path.front() != '/') {
        return false;
    }
    // A path that does not exist yet is judged by the nearest folder that does.
    std::string existing = path;
    struct stat info {};
    while (stat(existing.c_str(), &info) != 0) {
        while (existing.size() > 1 && existing.back() == '/') {
            existing.pop_back();
        }
        const std::size_t slash = existing.rfind('/');
        if (existing == "/" || slash == std::string::npos) {
            SetLastError(static_cast<ErrorCode>(errno));
            return false;
        }
        existing.erase(slash == 0 ? 1 : slash);
    }
    struct statfs fs {};
    if (statfs(existing.c_str(), &fs) != 0) {
        SetLastError(static_cast<ErrorCode>(errno));
        return false;
    }
    if (internal::IsNetworkFileSystemType(static_cast<std::int64_t>(fs.f_type))) {
        return false;
    }
    return !internal::IsRemovableBlockDevice(major(info.st_dev), minor(info.st_dev), "/sys/");
}

} // namespace platform
