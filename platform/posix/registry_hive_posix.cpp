#include "registry_hive_internal.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/diagnostics.h"
#include "platform/posix/registryhive.h"
#include "scopedfd_internal.h"

namespace platform::registry::detail {

namespace {

constexpr off_t kMaxHiveSize = static_cast<off_t>(kMaxHiveFileSize);
// A file over the reader's limit is still read for a change up to this size, so that the values
// that made it grow can be deleted.
constexpr off_t kMaxRepairableSize = 4 * kMaxHiveSize;

ErrorCode Errno() {
    return errno != 0 ? static_cast<ErrorCode>(errno) : EIO;
}

// The version of a hive file as far as the cache is concerned. A rewrite is a rename, so it gives
// a new inode; an edit in place changes size or times.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static FileIdentity Of(const struct stat& info) {
        return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
    }
    bool operator==(const FileIdentity& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

// The last version of each hive file seen by this process; a null hive marks a damaged version.
struct CacheEntry {
    FileIdentity identity;
    std::shared_ptr<const Node> hive;
};

// The cache is never destroyed: a background thread (the log writer, say) may still read settings
// while the process runs its exit handlers.
std::mutex& CacheMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

std::map<std::string, CacheEntry>& Cache() {
    static auto* cache = new std::map<std::string, CacheEntry>;
    return *cache;
}

const std::shared_ptr<const Node>& EmptyHive() {
    static const auto* empty = new std::shared_ptr<const Node>(std::make_shared<Node>());
    return *empty;
}

void ReportDamage(const std::string& file, const ParseError& damage, std::string_view function) {
    std::string text = file + ": ";
    if (damage.line != 0) {
        text += "line " + std::to_string(damage.line) + ": ";
    }
    ReportDiagnostic("registry", function, text + damage.what);
}

// Remembers what was read from a file version and reports damage, once per version.
void Remember(const std::string& file, const FileIdentity& identity,
              std::shared_ptr<const Node> hive, const ParseError* damage,
              std::string_view function) {
    bool report = false;
    {
        std::lock_guard<std::mutex> lock(CacheMutex());
        auto& cache = Cache();
        auto it = cache.find(file);
        if (it != cache.end()) {
            report = hive == nullptr && !(it->second.identity == identity && !it->second.hive);
            it->second = CacheEntry{identity, std::move(hive)};
        } else {
            report = hive == nullptr;
            // Tests and tools switch sandbox roots; keep only a few files.
            if (cache.size() >= 8) {
                cache.clear();
            }
            cache.emplace(file, CacheEntry{identity, std::move(hive)});
        }
    }
    // Reported outside the lock: the sink may read settings from the registry.
    if (report && damage != nullptr) {
        ReportDamage(file, *damage, function);
    }
}

// Marks a file version damaged, reporting it the first time.
ErrorCode Damaged(const std::string& file, const FileIdentity& identity, const ParseError& damage,
                  std::string_view function) {
    Remember(file, identity, nullptr, &damage, function);
    return EBADMSG;
}

// The cached hive of this version of the file, if the cache knows it: *error is EBADMSG for a
// damaged version.
bool FromCache(const std::string& file, const struct stat& info, std::shared_ptr<const Node>* hive,
               ErrorCode* error) {
    std::lock_guard<std::mutex> lock(CacheMutex());
    const auto it = Cache().find(file);
    if (it == Cache().end() || !(it->second.identity == FileIdentity::Of(info))) {
        return false;
    }
    *error = it->second.hive ? 0 : EBADMSG;
    if (it->second.hive) {
        *hive = it->second.hive;
    }
    return true;
}

// What a read of a hive file gave.
struct HiveRead {
    std::unique_ptr<Node> hive;
    struct stat info {};
    bool oversized = false; // read for a change beyond the reader's limit
    bool salvaged = false;  // read for a change with damaged values
    bool Healthy() const { return !oversized && !salvaged; }
};

ErrorCode ReadAll(int fd, off_t limit, std::string* content) {
    content->clear();
    char buffer[65536];
    while (true) {
        const ssize_t count = ::read(fd, buffer, sizeof(buffer));
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Errno();
        }
        if (count == 0) {
            return 0;
        }
        if (content->size() + static_cast<std::size_t>(count) > static_cast<std::size_t>(limit)) {
            return EFBIG;
        }
        content->append(buffer, static_cast<std::size_t>(count));
    }
}

// Opens a hive file for reading. Non-blocking, so that a FIFO in its place cannot stall the
// caller; ReadContent refuses anything but a regular file.
ErrorCode OpenHiveFile(const std::string& file, ScopedFd* fd) {
    fd->Reset(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    return fd->IsValid() ? 0 : Errno();
}

// The bytes of the hive file open on fd: a regular file within the size limit of the purpose.
ErrorCode ReadContent(const std::string& file, int fd, Purpose purpose, std::string_view function,
                      HiveRead* read, std::string* content) {
    if (::fstat(fd, &read->info) != 0) {
        return Errno();
    }
    const FileIdentity identity = FileIdentity::Of(read->info);
    if (!S_ISREG(read->info.st_mode)) {
        return Damaged(file, identity, {0, "not a regular file"}, function);
    }
    if (read->info.st_size > kMaxHiveSize) {
        const ErrorCode error =
            Damaged(file, identity, {0, "the file is larger than 64 MiB, the most a hive may hold"},
                    function);
        if (purpose == Purpose::Read || read->info.st_size > kMaxRepairableSize) {
            return error;
        }
        read->oversized = true;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return Errno();
    }
    content->reserve(static_cast<std::size_t>(read->info.st_size));
    return ReadAll(fd, read->oversized ? kMaxRepairableSize : kMaxHiveSize, content);
}

// Reads and parses the hive file open on fd. For a change, a damaged hive that can still be
// repaired is salvaged.
ErrorCode ReadHive(RootKey root, const std::string& file, int fd, Purpose purpose,
                   std::string_view function, HiveRead* read) {
    std::string content;
    if (const ErrorCode error = ReadContent(file, fd, purpose, function, read, &content)) {
        return error;
    }
    auto parsed = std::make_unique<Node>();
    ParseError damage;
    if (ParseHive(content, RootName(root), parsed.get(), &damage)) {
        read->hive = std::move(parsed);
        return 0;
    }
    const ErrorCode error = Damaged(file, FileIdentity::Of(read->info), damage, function);
    parsed = std::make_unique<Node>();
    if (purpose == Purpose::Read ||
        !ParseHive(content, RootName(root), parsed.get(), &damage, ParseMode::Salvage)) {
        return error;
    }
    read->hive = std::move(parsed);
    read->salvaged = true;
    return 0;
}

// Creates the registry folder and the missing folders above it. The machine hive in it is read by
// every account, so the folder is kept open to them: a new folder despite the umask, one of ours
// made owner-only earlier by widening it.
ErrorCode MakeRegistryFolder(const std::string& folder) {
    for (std::size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), kRegistryFolderMode) == 0) {
            ::chmod(part.c_str(), kRegistryFolderMode);
        } else if (errno != EEXIST) {
            return Errno();
        }
        if (at == std::string::npos) {
            break;
        }
    }
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0) {
        return Errno();
    }
    if (!S_ISDIR(info.st_mode)) {
        return ENOTDIR;
    }
    constexpr mode_t kOpenToAll = 0555;
    if (info.st_uid == ::geteuid() && (info.st_mode & kOpenToAll) != kOpenToAll) {
        ::chmod(folder.c_str(), (info.st_mode & 07777) | kOpenToAll);
    }
    return 0;
}

// Takes the hive's lock, waiting at most kHiveLockWaitSeconds for a writer that holds it. The lock
// lives in a file of its own, because the hive file itself is replaced by renames.
ErrorCode LockHive(const std::string& file, std::string_view function, ScopedFd* lock) {
    const std::string lockFile = file + ".lock";
    lock->Reset(
        ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600));
    if (!lock->IsValid()) {
        return Errno();
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(kHiveLockWaitSeconds);
    std::chrono::milliseconds pause(1);
    while (::flock(lock->Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK) {
            return Errno();
        }
        if (Clock::now() >= deadline) {
            ReportDiagnostic("registry", function,
                             file +
                                 ": the change is not made: another process has held the "
                                 "hive's lock for more than " +
                                 std::to_string(kHiveLockWaitSeconds) + " seconds");
            return ETIMEDOUT;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    return 0;
}

// A temporary file of the hive's writer: "<hive file name>.XXXXXX", as mkostemp fills it in.
bool IsTemporaryName(std::string_view name, std::string_view prefix) {
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) {
        return false;
    }
    return std::all_of(
        name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        });
}

// Removes the temporary files of writers that were killed before their rename. Called under the
// hive's lock: a writer that is alive holds the lock while its temporary file exists.
void RemoveOrphans(const std::string& folder, const std::string& file) {
    const std::string prefix = file.substr(folder.size() + 1) + ".";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        struct stat info;
        if (IsTemporaryName(entry->d_name, prefix) &&
            ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode)) {
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
    }
    ::closedir(dir);
}

// The hive as a change finds it under the lock; *exists tells whether there is a file.
ErrorCode ReadForChange(RootKey root, const std::string& file, std::string_view function,
                        HiveRead* read, bool* exists) {
    ScopedFd fd;
    if (const ErrorCode error = OpenHiveFile(file, &fd)) {
        if (error != ENOENT) {
            return error;
        }
        read->hive = std::make_unique<Node>();
        *exists = false;
        return 0;
    }
    *exists = true;
    return ReadHive(root, file, fd.Get(), Purpose::Change, function, read);
}

// Gives a rewritten hive the owner, group and mode of the file it replaces, so that a change by
// another account (an elevated installer, say) leaves the hive usable by its owner. Handing a file
// to someone else needs the privilege to; without it the file is the writer's, with the mode kept.
bool SetOwnership(int fd, RootKey root, const struct stat* existing) {
    if (existing == nullptr) {
        return ::fchmod(fd, root == RootKey::CurrentUser ? kUserHiveMode : kMachineHiveMode) == 0;
    }
    if ((existing->st_uid != ::geteuid() || existing->st_gid != ::getegid()) &&
        ::fchown(fd, existing->st_uid, existing->st_gid) != 0 && errno != EPERM) {
        return false;
    }
    return ::fchmod(fd, existing->st_mode & 07777) == 0;
}

// Replaces the hive file with content: temporary file, fsync, rename, fsync of the folder.
ErrorCode ReplaceFile(const std::string& file, const std::string& folder, RootKey root,
                      const struct stat* existing, const std::string& content) {
    std::string temporary = file + ".XXXXXX";
    ScopedFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.IsValid()) {
        return Errno();
    }
    if (!SetOwnership(fd.Get(), root, existing) ||
        !WriteAll(fd.Get(), content.data(), content.size()) || ::fsync(fd.Get()) != 0 ||
        fd.Close() != 0 || ::rename(temporary.c_str(), file.c_str())) {
        const ErrorCode error = Errno();
        fd.Reset();
        ::unlink(temporary.c_str());
        return error;
    }
    ScopedFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.IsValid() || ::fsync(directory.Get()) != 0) {
        return Errno();
    }
    return 0;
}

// The lock file follows the hive's owner too, or a lock file made by another account would keep
// the owner from changing the hive.
void KeepLockOwner(int lock, const struct stat* hive) {
    struct stat info;
    if (hive != nullptr && ::fstat(lock, &info) == 0 &&
        (info.st_uid != hive->st_uid || info.st_gid != hive->st_gid)) {
        if (::fchown(lock, hive->st_uid, hive->st_gid) != 0) {
            // Without the privilege the lock file stays as it is.
        }
    }
}

// Writes a changed hive, unless damage is left in it or it would grow past the reader's limit (a
// hive already past it may shrink, one step of its repair).
ErrorCode WriteChange(RootKey root, const std::string& file, const std::string& folder,
                      std::string_view function, const HiveRead& read, bool exists) {
    if (read.salvaged && HasDamagedValue(*read.hive)) {
        return EBADMSG;
    }
    const std::string content = WriteHive(*read.hive, RootName(root));
    const bool shrinks =
        read.oversized && content.size() < static_cast<std::size_t>(read.info.st_size);
    if (content.size() > kMaxHiveFileSize && !shrinks) {
        ReportDiagnostic("registry", function,
                         file + ": the change is not made: the hive would grow to " +
                             std::to_string(content.size()) +
                             " bytes, more than the 64 MiB a hive may hold");
        return EFBIG;
    }
    return ReplaceFile(file, folder, root, exists ? &read.info : nullptr, content);
}

} // namespace

std::string_view RootName(RootKey root) {
    return root == RootKey::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

ErrorCode LoadHive(RootKey root, std::string_view function, Purpose purpose,
                   std::shared_ptr<const Node>* hive) {
    const std::string file = HiveFilePath(root);
    struct stat info;
    if (::stat(file.c_str(), &info) != 0) {
        if (errno == ENOENT) {
            *hive = EmptyHive();
            return 0;
        }
        return Errno();
    }
    ErrorCode cached = 0;
    if (FromCache(file, info, hive, &cached) && (cached == 0 || purpose == Purpose::Read)) {
        return cached;
    }
    ScopedFd fd;
    if (const ErrorCode error = OpenHiveFile(file, &fd)) {
        if (error == ENOENT) {
            *hive = EmptyHive();
            return 0;
        }
        return error;
    }
    HiveRead read;
    if (const ErrorCode error = ReadHive(root, file, fd.Get(), purpose, function, &read)) {
        return error;
    }
    std::shared_ptr<const Node> shared(std::move(read.hive));
    if (read.Healthy()) {
        Remember(file, FileIdentity::Of(read.info), shared, nullptr, function);
    }
    *hive = std::move(shared);
    return 0;
}

ErrorCode ChangeHive(RootKey root, std::string_view function, const Change& change) {
    const std::string file = HiveFilePath(root);
    const std::string folder = file.substr(0, file.rfind('/'));
    if (const ErrorCode error = MakeRegistryFolder(folder)) {
        return error;
    }
    ScopedFd lock;
    if (const ErrorCode error = LockHive(file, function, &lock)) {
        return error;
    }
    RemoveOrphans(folder, file);
    HiveRead read;
    bool exists = false;
    if (const ErrorCode error = ReadForChange(root, file, function, &read, &exists)) {
        return error;
    }
    bool changed = false;
    if (const ErrorCode error = change(*read.hive, &changed)) {
        return error;
    }
    if (!changed) {
        if (exists && read.Healthy()) {
            Remember(file, FileIdentity::Of(read.info), std::move(read.hive), nullptr, function);
        }
        return 0;
    }
    if (const ErrorCode error = WriteChange(root, file, folder, function, read, exists)) {
        return error;
    }
    KeepLockOwner(lock.Get(), exists ? &read.info : nullptr);
    // Still under the lock, so this is the version just written.
    struct stat info;
    if (::stat(file.c_str(), &info) == 0) {
        Remember(file, FileIdentity::Of(info), std::move(read.hive), nullptr, function);
    }
    return 0;
}

} // namespace platform::registry::detail
