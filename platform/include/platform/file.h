// Files with the system's sharing rules, and the file-system operations around them.
//
// Sharing: every open names what it does (access) and what it lets others do at the same time
// (share), as on Windows. An open whose access another open's share does not allow, or whose share
// does not allow another open's access, fails with a sharing violation (EBUSY) - between processes
// as well as within one. "Write through" means the data is durable on the disk before a write
// reports success. Nobody shares delete access: a file that is open anywhere can be neither removed
// nor renamed, nor replaced by a move (EBUSY).
//
// The sharing state lives in shared byte-range locks (OFD locks) on a few bytes at the very top of
// the offset range; other code that takes record locks on these files must stay below them (or
// use flock), or it will collide with every open. Those locks need a descriptor open for reading:
// an open with write access only carries them on a second, read-only open of the file. When the
// caller may not read the file (its permission bits give it write access only), there is nothing to
// carry them: such an open is not checked against the others, and the others do not see it. Files
// that are shared between programs must be readable by every program that opens them.
//
// File names are matched without regard to case, as on Windows: a path whose exact spelling does
// not exist names an existing entry that differs only in case ("Basis/QV32GL.INI" finds
// "basis/qv32gl.ini"); a new file is created in the existing folder under the name as given.
//
// Names avoid the system's macro names (DeleteFile, CopyFile, RemoveDirectory, ...) so that a
// Windows implementation of this header can include the system headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/time.h"

namespace platform {

enum class FileAccess : unsigned { Read = 1, Write = 2, ReadWrite = 3 };
enum class FileShare : unsigned { None = 0, Read = 1, Write = 2, ReadWrite = 3 };
enum class FileDisposition {
    CreateNew,       // fails when the file exists
    CreateAlways,    // creates, or truncates an existing file
    OpenExisting,    // fails when the file does not exist
    OpenAlways,      // opens, or creates a missing file; never truncates
    TruncateExisting // opens an existing file and truncates it
};
// WriteThrough: every write is durable before it reports success. DurableWhenClosed: what was
// written is durable once Close reports success; each system keeps that promise its own way (POSIX
// with one flush when the file is closed, where a synchronous write per block would make a copy to
// a network or user-space volume crawl; Windows by writing through). A file let go by its
// destructor without Close is given up and not flushed.
enum class FileFlags : unsigned { None = 0, WriteThrough = 1, DurableWhenClosed = 2 };
enum class SeekOrigin { Begin, Current, End };

// The path separator of this platform; directory texts end with it.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// One open file. Closed by its destructor; moves, never copies.
class File {
public:
    File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // Closes a file that is open first. A truncating disposition empties the file only after the
    // sharing check has passed; TruncateExisting needs write access (EINVAL otherwise). Directories
    // cannot be opened (EISDIR).
    [[nodiscard]] bool Open(const std::string& path, FileAccess access, FileShare share,
                            FileDisposition disposition, FileFlags flags = FileFlags::None);
    bool IsOpen() const { return native_ != nullptr; }
    // False when closing reported an error (the data may not have reached the disk).
    bool Close();

    // Fills the buffer unless the end of the file comes first; *bytesRead is 0 at the end.
    [[nodiscard]] bool Read(void* buffer, std::size_t size, std::size_t* bytesRead);
    // Writes all bytes or fails.
    [[nodiscard]] bool Write(const void* data, std::size_t size);
    [[nodiscard]] bool Seek(std::int64_t offset, SeekOrigin origin,
                            std::uint64_t* newPosition = nullptr);
    [[nodiscard]] bool GetLength(std::uint64_t* length) const;
    // Growing a file reserves its space on the volume, so a full volume fails here (ENOSPC) and not
    // in a later write. The position is not changed.
    [[nodiscard]] bool SetLength(std::uint64_t length);
    // Makes everything written so far durable.
    [[nodiscard]] bool Flush();

private:
    // What the system keeps of an open file (its descriptors or handles); null when closed.
    struct Native;
    std::unique_ptr<Native> native_;
};

enum class PathKind { None, File, Directory };

// None also when the path cannot be examined.
PathKind GetPathKind(const std::string& path);

// Whether two names lead to the same file or directory, each resolved the way every other call here
// resolves it (without regard to case, through links). False when they differ or when either cannot
// be examined (the error of the first one that cannot is set). Comparing the texts is no
// substitute: "Slot/" and "slot/" may be one folder.
[[nodiscard]] bool IsSameFile(const std::string& a, const std::string& b);

[[nodiscard]] bool RemoveFile(const std::string& path);
enum class MoveMode { FailIfExists, ReplaceExisting };
// Renames or moves a file or directory; a file moves across file systems by copy and delete (a
// directory does not: EXDEV). Named streams move with it. A move to a name that differs only in
// case renames the entry to that case.
[[nodiscard]] bool MovePath(const std::string& from, const std::string& to, MoveMode mode);
enum class CopyMode { FailIfExists, ReplaceExisting };
// Copies the content, the named streams, the permission bits and the last write time of a file, as
// the system's copy does. The source is opened sharing reading only, the target is written
// exclusively; FailIfExists is decided atomically. A failed copy leaves no target behind.
[[nodiscard]] bool CopyFileTo(const std::string& from, const std::string& to, CopyMode mode);
// Creates one directory; its parent must exist. Fails (EEXIST) when it exists already.
[[nodiscard]] bool MakeDirectory(const std::string& path);
[[nodiscard]] bool RemoveEmptyDirectory(const std::string& path);

struct FileInfo {
    std::uint64_t size = 0;
    SystemTime lastWriteTime{};
    bool isDirectory = false;
};
[[nodiscard]] bool GetFileInfo(const std::string& path, FileInfo* info);

// What tells one version of a file from another: the file itself (its volume and its number on
// that volume) and the state of its content (size, last write, last change of data or attributes).
// Equal identities taken at two moments mean the same file, not written in between as far as the
// system's time stamps can tell; a rename keeps the file but counts as a change.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    std::uint64_t size = 0;
    std::int64_t lastWriteTicks = 0;  // the system's finest unit
    std::int64_t lastChangeTicks = 0; // also moves when only the attributes or the name change
    bool operator==(const FileIdentity&) const = default;
};
// The identity of the file at `path` (resolved as every other call here resolves it). Directories
// fail (EISDIR).
[[nodiscard]] bool GetFileIdentity(const std::string& path, FileIdentity* identity);

struct DirectoryEntry {
    std::string name; // without folder
    FileInfo info;
    bool infoKnown = false; // false when the entry vanished or could not be examined
};
// Entries of a directory whose names match the pattern ("*" and "?" wildcards, compared without
// regard to case, as the system's file search does; "name.*" also finds "name", so "*.*" and an
// empty pattern find everything); "." and ".." are never listed. Sorted by name without regard to
// case.
[[nodiscard]] bool ListDirectory(const std::string& directory, const std::string& pattern,
                                 std::vector<DirectoryEntry>* entries);

// Bytes available to the caller on the volume of the path.
[[nodiscard]] bool GetFreeDiskSpace(const std::string& path, std::uint64_t* freeBytes);

} // namespace platform
