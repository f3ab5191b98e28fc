/*
 * Creates an empty file only when nothing, not even a dangling link, has that name yet, then
 * closes it; any failing step leaves errno as the last error.
 */
#include "platform/newfile.h"

#include <errno.h>
#include <fcntl.h>

#include "platform/error.h"
#include "scopedfd_internal.h"

namespace platform {

bool CreateNewFile(const std::string& path, NewFileReaders readers) {
    // The umask still narrows either mode.
    const mode_t mode = readers == NewFileReaders::OwnerOnly ? 0600 : 0666;
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                    mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        SetLastError(static_cast<ErrorCode>(errno));
        return false;
    }
    ScopedFd owned(fd);
    if (owned.Close() != 0) {
        SetLastError(static_cast<ErrorCode>(errno));
        return false;
    }
    return true;
}

} // namespace platform
