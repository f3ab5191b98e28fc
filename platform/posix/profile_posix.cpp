#include "platform/profile.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../common/profile_format.h"
#include "pathcase_internal.h"
#include "pathparts_internal.h"
#include "platform/asciitext.h"
#include "platform/error.h"
#include "scopedfd_internal.h"

namespace platform {

namespace {

// A settings file larger than this is not a settings file; reading it whole would only cost memory.
constexpr std::size_t kMaxFileSize = 64u << 20;

// Reads a whole regular file. A missing file is reported with ENOENT in *error.
bool ReadWholeFile(const std::string& path, std::string* content, int* error) {
    // Non-blocking, so that a FIFO in place of the file cannot stall the caller.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    struct stat info {};
    bool ok = fstat(fd, &info) == 0;
    if (!ok) {
        *error = errno;
    } else if (!S_ISREG(info.st_mode)) {
        *error = EISDIR;
        ok = false;
    } else if (static_cast<std::uint64_t>(info.st_size) > kMaxFileSize) {
        *error = EFBIG;
        ok = false;
    }
    content->clear();
    char buffer[65536];
    while (ok) {
        const ssize_t got = read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            *error = errno;
            ok = false;
        } else if (got == 0) {
            break;
        } else if (content->size() + static_cast<std::size_t>(got) > kMaxFileSize) {
            *error = EFBIG;
            ok = false;
        } else {
            content->append(buffer, static_cast<std::size_t>(got));
        }
    }
    close(fd);
    return ok;
}

// Replaces the file with new content: a reader sees either the old or the new file, never a mix,
// and a crash leaves the old one.
bool ReplaceFile(const std::string& path, std::string_view content, const struct stat* oldInfo) {
    static std::atomic<unsigned> counter{0};
    const std::string folder = ParentFolder(path);
    const std::string base = LastComponent(path);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        const auto stamp = static_cast<unsigned long long>(
            std::chrono::steady_clock::now().time_since_epoch().count());
        temp = folder + "/." + base + ".tmp-" + std::to_string(getpid()) + "-" +
               std::to_string(counter.fetch_add(1)) + "-" + std::to_string(stamp % 1000000007ull);
        // 0666 so that the umask decides, as for any new file; O_EXCL keeps out planted files.
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST) {
            SetLastError(static_cast<ErrorCode>(errno));
            return false;
        }
    }
    if (fd < 0) {
        SetLastError(EEXIST);
        return false;
    }
    bool ok = true;
    if (oldInfo != nullptr && fchmod(fd, oldInfo->st_mode & 07777) != 0) {
        ok = false;
    }
    ok = ok && WriteAll(fd, content.data(), content.size()) && fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (close(fd) != 0 && ok) {
        error = errno;
        ok = false;
    }
    if (ok && rename(temp.c_str(), path.c_str()) != 0) {
        error = errno;
        ok = false;
    }
    if (!ok) {
        unlink(temp.c_str());
        SetLastError(static_cast<ErrorCode>(error != 0 ? error : EIO));
        return false;
    }
    // The rename itself is durable only when the folder is.
    if (const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

// The file a write changes: an existing file is found whatever the case of its name (a new one
// gets the name as given), and a symbolic link is followed so that its target is replaced, not the
// link.
bool ResolveWriteTarget(const std::string& path, std::string* target) {
    *target = ResolvePathCase(path);
    struct stat info {};
    if (lstat(target->c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        char* resolved = realpath(target->c_str(), nullptr);
        if (resolved == nullptr) {
            SetLastError(static_cast<ErrorCode>(errno));
            return false;
        }
        *target = resolved;
        std::free(resolved);
    }
    return true;
}

// The current content of the file (empty when there is none) and its permissions, which the new
// file keeps.
bool ReadFileToChange(const std::string& target, std::string* content, struct stat* oldInfo,
                      bool* haveOldInfo) {
    int error = 0;
    const bool exists = ReadWholeFile(target, content, &error);
    if (!exists && error != ENOENT) {
        SetLastError(static_cast<ErrorCode>(error));
        return false;
    }
    *haveOldInfo = exists && stat(target.c_str(), oldInfo) == 0;
    return true;
}

std::mutex& WriteMutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace

std::string ReadProfileString(std::string_view section, std::string_view key,
                              std::string_view defaultValue, const std::string& path) {
    std::string content;
    int error = 0;
    std::string value;
    if (ReadWholeFile(ResolvePathCase(path), &content, &error) &&
        ProfileDocument::Parse(content).Lookup(section, key, &value)) {
        return value;
    }
    if (error != 0) {
        SetLastError(static_cast<ErrorCode>(error));
    }
    // The system cuts trailing blanks off the default.
    while (!defaultValue.empty() && profile::IsBlank(defaultValue.back())) {
        defaultValue.remove_suffix(1);
    }
    return std::string(defaultValue);
}

int ReadProfileInt(std::string_view section, std::string_view key, int defaultValue,
                   const std::string& path) {
    std::string content;
    int error = 0;
    std::string value;
    if (!ReadWholeFile(ResolvePathCase(path), &content, &error) ||
        !ProfileDocument::Parse(content).Lookup(section, key, &value) || value.empty()) {
        return defaultValue;
    }
    return LeadingDecimal32(value);
}

bool WriteProfileValue(std::string_view section, std::string_view key, std::string_view value,
                       const std::string& path) {
    section = profile::TrimBlanks(section);
    key = profile::TrimBlanks(key);
    // Names and values that would change the file's structure are refused rather than written.
    if (path.empty() || !profile::IsWritableEntry(section, key, value)) {
        SetLastError(EINVAL);
        return false;
    }
    std::lock_guard lock(WriteMutex());
    std::string target;
    std::string content;
    struct stat oldInfo {};
    bool haveOldInfo = false;
    if (!ResolveWriteTarget(path, &target) ||
        !ReadFileToChange(target, &content, &oldInfo, &haveOldInfo)) {
        return false;
    }
    return ReplaceFile(target, profile::SetValue(content, section, key, value),
                       haveOldInfo ? &oldInfo : nullptr);
}

} // namespace platform
