#include "platform/file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "pathcase_internal.h"
#include "pathparts_internal.h"
#include "platform/asciitext.h"
#include "platform/error.h"
#include "scopedfd_internal.h"
#include "streams_internal.h"

namespace platform {

namespace {

// Sharing is kept in shared (read) byte-range locks of the open file description (OFD locks, so
// they work between two opens of one process as between processes) on bytes at the very top of the
// offset range, where no file ever has data. Every open holds the bytes of what it does and of what
// it denies; a conflicting open sees them with F_OFD_GETLK. An open takes its own bytes first and
// checks for conflicts afterwards, so of two racing conflicting opens at most one succeeds.
constexpr off_t kMarkerBase = std::numeric_limits<off_t>::max() - 7;
enum class Marker : off_t {
    OpenedForRead = 0,
    OpenedForWrite = 1,
    DeniesRead = 2,
    DeniesWrite = 3
};

bool Fail(int error) {
    SetLastError(static_cast<ErrorCode>(error));
    return false;
}

bool FailErrno() {
    return Fail(errno);
}

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens the file behind a descriptor once more, as a new open file description.
int Reopen(int fd, int flags) {
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
    return OpenRetrying(path, flags | O_CLOEXEC | O_NOCTTY);
}

bool HoldMarker(int fd, Marker marker) {
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kMarkerBase + static_cast<off_t>(marker);
    lock.l_len = 1;
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) {
        return true;
    }
    // Only a foreign exclusive lock over our bytes can refuse a shared one.
    if (errno == EAGAIN || errno == EACCES) {
        errno = EBUSY;
    }
    return false;
}

// Whether an open other than the one of `fd` holds any of `count` markers from `first` on.
bool OthersHold(int fd, Marker first, off_t count, bool* held) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kMarkerBase + static_cast<off_t>(first);
    lock.l_len = count;
    if (fcntl(fd, F_OFD_GETLK, &lock) != 0) {
        return false;
    }
    *held = lock.l_type != F_UNLCK;
    return true;
}

// Takes the markers of an open and checks it against everyone else's; false with errno set (EBUSY
// for a sharing violation).
bool EnterSharing(int lockFd, bool reads, bool writes, FileShare share) {
    const bool sharesRead = (static_cast<unsigned>(share) & 1u) != 0;
    const bool sharesWrite = (static_cast<unsigned>(share) & 2u) != 0;
    if ((reads && !HoldMarker(lockFd, Marker::OpenedForRead)) ||
        (writes && !HoldMarker(lockFd, Marker::OpenedForWrite)) ||
        (!sharesRead && !HoldMarker(lockFd, Marker::DeniesRead)) ||
        (!sharesWrite && !HoldMarker(lockFd, Marker::DeniesWrite))) {
        return false;
    }
    const struct {
        bool applies;
        Marker marker;
    } conflicts[] = {
        {reads, Marker::DeniesRead},
        {writes, Marker::DeniesWrite},
        {!sharesRead, Marker::OpenedForRead},
        {!sharesWrite, Marker::OpenedForWrite},
    };
    for (const auto& conflict : conflicts) {
        bool held = false;
        if (conflict.applies && !OthersHold(lockFd, conflict.marker, 1, &held)) {
            return false;
        }
        if (conflict.applies && held) {
            errno = EBUSY;
            return false;
        }
    }
    return true;
}

// Whether some open of this file exists (in any process). A file that cannot be examined counts as
// not in use; the operation that follows reports its own error.
bool IsInUse(const std::string& path) {
    ScopedFd fd(
        OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    struct stat st;
    if (fd.Get() < 0 || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    bool held = false;
    return OthersHold(fd.Get(), Marker::OpenedForRead, 2, &held) && held;
}

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void SyncFolder(const std::string& path) {
    ScopedFd dir(OpenRetrying(ParentFolder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() >= 0) {
        fsync(dir.Get());
    }
}

SystemTime FromTimespec(const struct timespec& time) {
    return SystemTime(std::chrono::duration_cast<SystemTime::duration>(
        std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

FileInfo ToFileInfo(const struct stat& st) {
    FileInfo info;
    info.size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
    info.lastWriteTime = FromTimespec(st.st_mtim);
    info.isDirectory = S_ISDIR(st.st_mode);
    return info;
}

// The descriptors of one open: the data descriptor and, when that one cannot carry read locks, a
// second open of the same file that carries the sharing locks.
struct OpenedFile {
    int fd = -1;
    int lockFd = -1;
};

// What an open asks of the system, worked out from its arguments.
struct OpenMode {
    bool reads = false;
    bool writes = false;
    bool writeThrough = false;
    bool mayCreate = false;
    bool truncates = false;
    int flags = 0; // for open(2)
};

// The access an open asks for; false for an unknown access or share, or a truncation without
// write access (truncating an existing file is a write, as on Windows).
bool CheckAccess(FileAccess access, FileShare share, FileDisposition disposition, OpenMode* mode) {
    const unsigned accessBits = static_cast<unsigned>(access);
    if (accessBits == 0 || accessBits > 3 || static_cast<unsigned>(share) > 3) {
        return false;
    }
    mode->reads = (accessBits & 1u) != 0;
    mode->writes = (accessBits & 2u) != 0;
    return disposition != FileDisposition::TruncateExisting || mode->writes;
}

// The open(2) flags of the access, disposition and flags; false for an unknown disposition.
bool ChooseOpenFlags(FileDisposition disposition, FileFlags flags, OpenMode* mode) {
    mode->writeThrough =
        (static_cast<unsigned>(flags) & static_cast<unsigned>(FileFlags::WriteThrough)) != 0;
    // Never O_TRUNC: an open that turns out to violate sharing must not have touched the data.
    // O_NONBLOCK keeps a FIFO from blocking the open; it is cleared again once the file is open.
    mode->flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    mode->flags |= mode->reads && mode->writes ? O_RDWR : (mode->writes ? O_WRONLY : O_RDONLY);
    if (mode->writeThrough) {
        mode->flags |= O_DSYNC;
    }
    switch (disposition) {
    case FileDisposition::CreateNew:
        mode->flags |= O_CREAT | O_EXCL;
        mode->mayCreate = true;
        break;
    case FileDisposition::CreateAlways:
    case FileDisposition::OpenAlways:
        mode->flags |= O_CREAT;
        mode->mayCreate = true;
        break;
    case FileDisposition::OpenExisting:
    case FileDisposition::TruncateExisting:
        break;
    default:
        return false;
    }
    mode->truncates = disposition == FileDisposition::TruncateExisting ||
                      disposition == FileDisposition::CreateAlways;
    return true;
}

// Opens the file with a blocking descriptor; a folder is refused.
bool OpenDescriptor(const std::string& path, int openFlags, ScopedFd* fd, struct stat* st) {
    fd->Reset(OpenRetrying(path.c_str(), openFlags, 0666));
    if (fd->Get() < 0) {
        return FailErrno();
    }
    const int statusFlags = fcntl(fd->Get(), F_GETFL);
    if (statusFlags < 0 || fcntl(fd->Get(), F_SETFL, statusFlags & ~O_NONBLOCK) != 0 ||
        fstat(fd->Get(), st) != 0) {
        return FailErrno();
    }
    if (S_ISDIR(st->st_mode)) {
        return Fail(EISDIR);
    }
    return true;
}

// Takes this open's part in the sharing of a regular file. Read locks need a descriptor open for
// reading; a write-only open gets a second, read-only open of the same file for them. A file its
// writer may not read cannot carry the locks; such an open goes without sharing checks.
bool TakeSharing(int fd, const OpenMode& mode, FileShare share, ScopedFd* lockFd) {
    if (!mode.reads) {
        lockFd->Reset(Reopen(fd, O_RDONLY));
    }
    const int carrier = mode.reads ? fd : lockFd->Get();
    return carrier < 0 || EnterSharing(carrier, mode.reads, mode.writes, share);
}

// Empties the open file; CreateAlways with read access only still empties it.
bool Truncate(int fd, bool writes) {
    if (writes) {
        return ftruncate(fd, 0) == 0;
    }
    ScopedFd writer(Reopen(fd, O_WRONLY));
    return writer.Get() >= 0 && ftruncate(writer.Get(), 0) == 0;
}

bool OpenShared(const std::string& path, FileAccess access, FileShare share,
                FileDisposition disposition, FileFlags flags, OpenedFile* opened) {
    OpenMode mode;
    if (!CheckAccess(access, share, disposition, &mode)) {
        return Fail(EINVAL);
    }
    const std::string resolved = ResolvePathCase(path);
    if (resolved.empty()) {
        return Fail(ENOENT);
    }
    if (!ChooseOpenFlags(disposition, flags, &mode)) {
        return Fail(EINVAL);
    }
    // Only a write-through open asks, for the durability of a new name.
    const bool existed = mode.writeThrough && mode.mayCreate &&
                         disposition != FileDisposition::CreateNew && Exists(resolved);
    ScopedFd fd;
    struct stat st;
    if (!OpenDescriptor(resolved, mode.flags, &fd, &st)) {
        return false;
    }
    ScopedFd lockFd;
    if (S_ISREG(st.st_mode) && !TakeSharing(fd.Get(), mode, share, &lockFd)) {
        return FailErrno();
    }
    if (mode.truncates && st.st_size != 0 && !Truncate(fd.Get(), mode.writes)) {
        return FailErrno();
    }
    if (mode.writeThrough && mode.mayCreate && !existed) {
        // The new name is part of what must survive a crash.
        SyncFolder(resolved);
    }
    opened->fd = fd.Release();
    opened->lockFd = lockFd.Release();
    return true;
}

void CloseOpened(OpenedFile* opened) {
    ScopedFd(opened->fd).Reset();
    ScopedFd(opened->lockFd).Reset();
    opened->fd = opened->lockFd = -1;
}

// Fills the buffer unless the end of the file comes first.
bool ReadFully(int fd, void* buffer, std::size_t size, std::size_t* bytesRead) {
    char* next = static_cast<char*>(buffer);
    std::size_t total = 0;
    while (total < size) {
        const ssize_t got = read(fd, next + total, size - total);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (got == 0) {
            break;
        }
        total += static_cast<std::size_t>(got);
    }
    *bytesRead = total;
    return true;
}

// Copies content, streams, permission bits and modification time of an open file into a new one;
// the target is removed again when the copy fails.
bool CopyResolved(const std::string& source, const std::string& target, CopyMode mode) {
    OpenedFile in;
    if (!OpenShared(source, FileAccess::Read, FileShare::Read, FileDisposition::OpenExisting,
                    FileFlags::None, &in)) {
        return false;
    }
    struct stat st;
    if (fstat(in.fd, &st) != 0) {
        const int error = errno;
        CloseOpened(&in);
        return Fail(error);
    }
    OpenedFile out;
    const FileDisposition disposition =
        mode == CopyMode::FailIfExists ? FileDisposition::CreateNew : FileDisposition::CreateAlways;
    if (!OpenShared(target, FileAccess::Write, FileShare::None, disposition, FileFlags::None,
                    &out)) {
        const ErrorCode error = GetLastError();
        CloseOpened(&in);
        SetLastError(error);
        return false;
    }

    bool ok = true;
    constexpr std::size_t kChunk = 1u << 20;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kChunk]);
    if (!buffer) {
        errno = ENOMEM;
        ok = false;
    }
    while (ok) {
        std::size_t got = 0;
        if (!ReadFully(in.fd, buffer.get(), kChunk, &got)) {
            ok = false;
        } else if (got == 0) {
            break;
        } else if (!WriteAll(out.fd, buffer.get(), got)) {
            ok = false;
        }
    }
    ok = ok && CopyFileStreams(in.fd, out.fd);
    if (ok) {
        // As the system's copy does: same attributes and last write time. Permission bits may be
        // refused on a file of another owner, which does not fail the copy.
        (void)fchmod(out.fd, st.st_mode & 0777);
        const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
        ok = futimens(out.fd, times) == 0;
    }
    int error = ok ? 0 : errno;
    CloseOpened(&in);
    const int outFd = std::exchange(out.fd, -1);
    if (close(outFd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    CloseOpened(&out);
    if (!ok) {
        unlink(ResolvePathCase(target).c_str());
        return Fail(error);
    }
    return true;
}

// Windows file search matching: '*' any run, '?' one character, without regard to ASCII case.
bool MatchWildcard(std::string_view pattern, std::string_view name) {
    // '?' stands for one character, so it takes a whole UTF-8 sequence.
    auto characterLength = [](std::string_view text, std::size_t at) {
        std::size_t length = 1;
        while (at + length < text.size() &&
               (static_cast<unsigned char>(text[at + length]) & 0xC0u) == 0x80u) {
            ++length;
        }
        return length;
    };
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t starPattern = std::string_view::npos;
    std::size_t starName = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starPattern = p++;
            starName = n;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            n += characterLength(name, n);
        } else if (p < pattern.size() && AsciiToLower(pattern[p]) == AsciiToLower(name[n])) {
            ++p;
            ++n;
        } else if (starPattern != std::string_view::npos) {
            p = starPattern + 1;
            starName += characterLength(name, starName);
            n = starName;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

bool MatchesSearchPattern(const std::string& pattern, const std::string& name) {
    if (pattern.empty() || MatchWildcard(pattern, name)) {
        return true;
    }
    // "name.*" also finds "name" without extension, so "*.*" finds everything.
    return pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
           MatchWildcard(std::string_view(pattern).substr(0, pattern.size() - 2), name);
}

} // namespace

struct File::Native {
    int fd = -1;
    int lockFd = -1; // carries the sharing locks when fd cannot (a write-only open)
    bool flushOnClose = false;
};

File::File() = default;

File::File(File&& other) noexcept : native_(std::move(other.native_)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        Close();
        native_ = std::move(other.native_);
    }
    return *this;
}

File::~File() {
    // Given up: whoever wanted the data durable closes the file and looks at the result.
    if (native_) {
        native_->flushOnClose = false;
    }
    Close();
}

bool File::Open(const std::string& path, FileAccess access, FileShare share,
                FileDisposition disposition, FileFlags flags) {
    (void)Close();
    OpenedFile opened;
    if (!OpenShared(path, access, share, disposition, flags, &opened)) {
        return false;
    }
    const bool flushOnClose =
        (static_cast<unsigned>(flags) & static_cast<unsigned>(FileFlags::DurableWhenClosed)) != 0;
    native_.reset(new (std::nothrow) Native{opened.fd, opened.lockFd, flushOnClose});
    if (!native_) {
        close(opened.fd);
        if (opened.lockFd >= 0) {
            close(opened.lockFd);
        }
        return Fail(ENOMEM);
    }
    return true;
}

bool File::Close() {
    if (!native_) {
        return true;
    }
    const std::unique_ptr<Native> closing = std::move(native_);
    bool ok = true;
    if (closing->flushOnClose && fsync(closing->fd) != 0) {
        ok = Fail(errno);
    }
    // The data descriptor goes first, so the sharing locks last until the file is really closed.
    if (close(closing->fd) != 0 && errno != EINTR) {
        ok = Fail(errno);
    }
    if (closing->lockFd >= 0) {
        close(closing->lockFd);
    }
    return ok;
}

bool File::Read(void* buffer, std::size_t size, std::size_t* bytesRead) {
    std::size_t got = 0;
    if (bytesRead != nullptr) {
        *bytesRead = 0;
    }
    if (!native_) {
        return Fail(EBADF);
    }
    if (!ReadFully(native_->fd, buffer, size, &got)) {
        return FailErrno();
    }
    if (bytesRead != nullptr) {
        *bytesRead = got;
    }
    return true;
}

bool File::Write(const void* data, std::size_t size) {
    if (!native_) {
        return Fail(EBADF);
    }
    return WriteAll(native_->fd, data, size) || FailErrno();
}

bool File::Seek(std::int64_t offset, SeekOrigin origin, std::uint64_t* newPosition) {
    if (!native_) {
        return Fail(EBADF);
    }
    const int whence = origin == SeekOrigin::Begin     ? SEEK_SET
                       : origin == SeekOrigin::Current ? SEEK_CUR
                                                       : SEEK_END;
    const off_t position = lseek(native_->fd, static_cast<off_t>(offset), whence);
    if (position < 0) {
        return FailErrno();
    }
    if (newPosition != nullptr) {
        *newPosition = static_cast<std::uint64_t>(position);
    }
    return true;
}

bool File::GetLength(std::uint64_t* length) const {
    struct stat st;
    if (!native_) {
        return Fail(EBADF);
    }
    if (fstat(native_->fd, &st) != 0) {
        return FailErrno();
    }
    *length = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool File::SetLength(std::uint64_t length) {
    if (!native_) {
        return Fail(EBADF);
    }
    if (length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - 16) {
        return Fail(EFBIG);
    }
    struct stat st;
    if (fstat(native_->fd, &st) != 0) {
        return FailErrno();
    }
    const off_t current = st.st_size;
    const off_t wanted = static_cast<off_t>(length);
    if (wanted <= current) {
        return wanted == current || ftruncate(native_->fd, wanted) == 0 || FailErrno();
    }
    int result;
    do {
        result = fallocate(native_->fd, 0, current, wanted - current);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        return true;
    }
    const int error = errno;
    if (error == EOPNOTSUPP) {
        // A file system that cannot reserve space: grow the file at least.
        return ftruncate(native_->fd, wanted) == 0 || FailErrno();
    }
    // Give back whatever a partly successful reservation took.
    (void)ftruncate(native_->fd, current);
    return Fail(error);
}

bool File::Flush() {
    if (!native_) {
        return Fail(EBADF);
    }
    return fsync(native_->fd) == 0 || FailErrno();
}

PathKind GetPathKind(const std::string& path) {
    struct stat st;
    if (path.empty() || stat(ResolvePathCase(path).c_str(), &st) != 0) {
        if (path.empty()) {
            SetLastError(ENOENT);
        } else {
            SetLastError(static_cast<ErrorCode>(errno));
        }
        return PathKind::None;
    }
    return S_ISDIR(st.st_mode) ? PathKind::Directory : PathKind::File;
}

bool IsSameFile(const std::string& a, const std::string& b) {
    struct stat first;
    struct stat second;
    if (a.empty() || b.empty()) {
        return Fail(ENOENT);
    }
    if (stat(ResolvePathCase(a).c_str(), &first) != 0 ||
        stat(ResolvePathCase(b).c_str(), &second) != 0) {
        return FailErrno();
    }
    // The identity of a file on POSIX: its volume and its inode there.
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool RemoveFile(const std::string& path) {
    const std::string resolved = ResolvePathCase(path);
    // Nobody shares delete access: a file that is open anywhere stays.
    if (IsInUse(resolved)) {
        return Fail(EBUSY);
    }
    return unlink(resolved.c_str()) == 0 || FailErrno();
}

bool MovePath(const std::string& from, const std::string& to, MoveMode mode) {
    const std::string source = ResolvePathCase(from);
    std::string target = ResolvePathCase(to);
    struct stat st;
    if (lstat(source.c_str(), &st) != 0) {
        return FailErrno();
    }
    if (target == source) {
        // Only the case of the name changes (or nothing at all).
        const std::string given = LastComponent(to);
        if (given.empty() || given == LastComponent(source)) {
            return true;
        }
        target = ParentFolder(source) + "/" + given;
        return rename(source.c_str(), target.c_str()) == 0 || FailErrno();
    }
    if (IsInUse(source) || (mode == MoveMode::ReplaceExisting && IsInUse(target))) {
        return Fail(EBUSY);
    }
    int result;
    if (mode == MoveMode::FailIfExists) {
        result = renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        if (result != 0 && errno == EINVAL && !Exists(target)) {
            // A file system without the flag; not atomic, but the best it offers.
            result = rename(source.c_str(), target.c_str());
        } else if (result != 0 && errno == EINVAL) {
            errno = EEXIST;
        }
    } else {
        result = rename(source.c_str(), target.c_str());
    }
    if (result == 0) {
        return true;
    }
    if (errno != EXDEV) {
        return FailErrno();
    }
    // Another volume: copy, then delete; directories do not move between volumes.
    if (!S_ISREG(st.st_mode)) {
        return Fail(EXDEV);
    }
    if (!CopyResolved(source, target,
                      mode == MoveMode::FailIfExists ? CopyMode::FailIfExists
                                                     : CopyMode::ReplaceExisting)) {
        return false;
    }
    if (unlink(source.c_str()) != 0) {
        // Never leave the file in two places while reporting failure.
        const int error = errno;
        unlink(ResolvePathCase(target).c_str());
        return Fail(error);
    }
    return true;
}

bool CopyFileTo(const std::string& from, const std::string& to, CopyMode mode) {
    return CopyResolved(ResolvePathCase(from), ResolvePathCase(to), mode);
}

bool MakeDirectory(const std::string& path) {
    return mkdir(ResolvePathCase(path).c_str(), 0777) == 0 || FailErrno();
}

bool RemoveEmptyDirectory(const std::string& path) {
    return rmdir(ResolvePathCase(path).c_str()) == 0 || FailErrno();
}

bool GetFileInfo(const std::string& path, FileInfo* info) {
    struct stat st;
    if (stat(ResolvePathCase(path).c_str(), &st) != 0) {
        return FailErrno();
    }
    *info = ToFileInfo(st);
    return true;
}

bool GetFileIdentity(const std::string& path, FileIdentity* identity) {
    struct stat st;
    if (stat(ResolvePathCase(path).c_str(), &st) != 0) {
        return FailErrno();
    }
    if (S_ISDIR(st.st_mode)) {
        return Fail(EISDIR);
    }
    const auto ticks = [](const struct timespec& time) {
        return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
    };
    identity->volume = static_cast<std::uint64_t>(st.st_dev);
    identity->index = static_cast<std::uint64_t>(st.st_ino);
    identity->size = static_cast<std::uint64_t>(st.st_size);
    identity->lastWriteTicks = ticks(st.st_mtim);
    identity->lastChangeTicks = ticks(st.st_ctim);
    return true;
}

bool ListDirectory(const std::string& directory, const std::string& pattern,
                   std::vector<DirectoryEntry>* entries) {
    entries->clear();
    DIR* dir = opendir(ResolvePathCase(directory).c_str());
    if (dir == nullptr) {
        return FailErrno();
    }
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, closedir);
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) {
                const int error = errno;
                entries->clear();
                return Fail(error);
            }
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || !MatchesSearchPattern(pattern, name)) {
            continue;
        }
        DirectoryEntry found;
        found.name = name;
        struct stat st;
        if (fstatat(dirfd(dir), entry->d_name, &st, 0) == 0) {
            found.info = ToFileInfo(st);
            found.infoKnown = true;
        }
        entries->push_back(std::move(found));
    }
    // The order the system's search gives on its own file system: by name, without regard to case.
    std::sort(entries->begin(), entries->end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) {
                  return AsciiLessNoCase(a.name, b.name) ||
                         (!AsciiLessNoCase(b.name, a.name) && a.name < b.name);
              });
    return true;
}

bool GetFreeDiskSpace(const std::string& path, std::uint64_t* freeBytes) {
    struct statvfs st;
    if (statvfs(ResolvePathCase(path).c_str(), &st) != 0) {
        return FailErrno();
    }
    *freeBytes = static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
    return true;
}

} // namespace platform
