// Files: not yet on Windows (see notyet_internal.h).
#include "platform/file.h"

#include "notyet_internal.h"

namespace platform {

using win32::NotYet;

// Native holds no state here, and no code in this file ever gives native_ a value.
struct File::Native {};

File::File() = default;

// Moving hands native_ over to the new object.
File::File(File&& other) noexcept : native_(std::move(other.native_)) {}

File& File::operator=(File&& other) noexcept {
    native_ = std::move(other.native_);
    return *this;
}

File::~File() = default;

bool File::Open(const std::string&, FileAccess, FileShare, FileDisposition, FileFlags) {
    return NotYet();
}

// Close only drops native_ and reports success, so it also succeeds on a file that was never
// opened.
bool File::Close() {
    native_.reset();
    return true;
}

// bytesRead is zeroed before the failure, so a caller that reads it after a failed Read sees no
// bytes.
bool File::Read(void*, std::size_t, std::size_t* bytesRead) {
    if (bytesRead != nullptr) {
        *bytesRead = 0;
    }
    return NotYet();
}

bool File::Write(const void*, std::size_t) {
    return NotYet();
}

bool File::Seek(std::int64_t, SeekOrigin, std::uint64_t*) {
    return NotYet();
}

bool File::GetLength(std::uint64_t*) const {
    return NotYet();
}

bool File::SetLength(std::uint64_t) {
    return NotYet();
}

bool File::Flush() {
    return NotYet();
}

// The result of NotYet is discarded, and PathKind::None is returned for every path.
PathKind GetPathKind(const std::string&) {
    (void)NotYet();
    return PathKind::None;
}

bool IsSameFile(const std::string&, const std::string&) {
    return NotYet();
}

bool RemoveFile(const std::string&) {
    return NotYet();
}

bool MovePath(const std::string&, const std::string&, MoveMode) {
    return NotYet();
}

bool CopyFileTo(const std::string&, const std::string&, CopyMode) {
    return NotYet();
}

bool MakeDirectory(const std::string&) {
    return NotYet();
}

bool RemoveEmptyDirectory(const std::string&) {
    return NotYet();
}

bool GetFileInfo(const std::string&, FileInfo*) {
    return NotYet();
}

bool GetFileIdentity(const std::string&, FileIdentity*) {
    return NotYet();
}

bool ListDirectory(const std::string&, const std::string&, std::vector<DirectoryEntry>*) {
    return NotYet();
}

bool GetFreeDiskSpace(const std::string&, std::uint64_t*) {
    return NotYet();
}

} // namespace platform
