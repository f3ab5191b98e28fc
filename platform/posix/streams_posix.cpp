/*
 * Stores a file's named streams as extended attributes in the "user." namespace: stream "s" is the
 * attribute "user.s". Read, write and remove work on the path after ResolvePathCase and report
 * failures through the last error. CopyFileStreams works on open descriptors, replaces the
 * target's user attributes with the source's, and leaves the cause in errno.
 */
#include "platform/streams.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include <sys/xattr.h>

#include "pathcase_internal.h"
#include "platform/error.h"
#include "streams_internal.h"

namespace platform {

namespace {

constexpr std::string_view kStreamPrefix = "user.";
// Limit for the whole attribute name, prefix included, which leaves at most 250 characters for the
// stream name.
constexpr std::size_t kMaxAttributeName = 255;

bool Fail(int error) {
    SetLastError(static_cast<ErrorCode>(error));
    return false;
}

// A missing stream is a missing file, as opening "file:stream" reports it.
bool FailErrno() {
    return Fail(errno == ENODATA ? ENOENT : errno);
}

// The attribute that holds a stream; false for a name no stream can have.
bool AttributeName(const std::string& stream, std::string* name) {
    // Rejects empty names, names over 250 characters, and names containing ':', '/', '\\' or NUL.
    // The view has length 4 so that the NUL is part of the set.
    if (stream.empty() || stream.size() > kMaxAttributeName - kStreamPrefix.size() ||
        stream.find_first_of(std::string_view(":/\\\0", 4)) != std::string::npos) {
        return false;
    }
    *name = std::string(kStreamPrefix) + stream;
    return true;
}

// Reads with a size query first; the value may grow between the two calls, so ERANGE retries.
template <typename Query>
bool ReadGrowing(Query query, std::vector<char>* data) {
    for (;;) {
        // A query with no buffer returns the current size without copying anything.
        const ssize_t size = query(nullptr, 0);
        if (size < 0) {
            return false;
        }
        data->resize(static_cast<std::size_t>(size));
        const ssize_t got = query(data->data(), data->size());
        // The second call may copy less than was sized, so the buffer is trimmed to what it got.
        if (got >= 0) {
            data->resize(static_cast<std::size_t>(got));
            return true;
        }
        // ERANGE means the value outgrew the buffer after the size query. Any other error ends the
        // read with errno set.
        if (errno != ERANGE) {
            return false;
        }
    }
}

bool ListStreamAttributes(int fd, std::vector<std::string>* names) {
    std::vector<char> list;
    names->clear();
    if (!ReadGrowing([fd](char* buffer, std::size_t size) { return flistxattr(fd, buffer, size); },
                     &list)) {
        return false;
    }
    // The list is a run of NUL-terminated names, and strnlen stops a final unterminated name at
    // the buffer's end. Only names starting with "user." are kept.
    for (std::size_t at = 0; at < list.size();) {
        const std::string name(list.data() + at, strnlen(list.data() + at, list.size() - at));
        at += name.size() + 1;
        if (name.compare(0, kStreamPrefix.size(), kStreamPrefix) == 0) {
            names->push_back(name);
        }
    }
    return true;
}

} // namespace

bool CopyFileStreams(int from, int to) {
    std::vector<std::string> wanted;
    if (!ListStreamAttributes(from, &wanted)) {
        // A source without attribute support counts as having no streams. The copy goes on with an
        // empty list, so the target's streams are still cleared.
        if (errno != ENOTSUP) {
            return false;
        }
        wanted.clear();
    }
    std::vector<std::string> present;
    if (!ListStreamAttributes(to, &present)) {
        // A target without attribute support ends up with no streams, and that counts as success.
        return errno == ENOTSUP;
    }
    // Every target stream is removed first, so the target ends with the source's set. ENODATA
    // means one vanished meanwhile.
    for (const std::string& name : present) {
        if (fremovexattr(to, name.c_str()) != 0 && errno != ENODATA) {
            return false;
        }
    }
    for (const std::string& name : wanted) {
        std::vector<char> value;
        if (!ReadGrowing(
                [&](char* buffer, std::size_t size) {
                    return fgetxattr(from, name.c_str(), buffer, size);
                },
                &value)) {
            if (errno == ENODATA) {
                continue; // removed meanwhile
            }
            return false;
        }
        if (fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) {
            // ENOTSUP here ends the copy as a success, as for a target without streams.
            return errno == ENOTSUP;
        }
    }
    return true;
}

bool ReadFileStream(const std::string& path, const std::string& stream, std::string* content) {
    std::string name;
    if (!AttributeName(stream, &name)) {
        return Fail(EINVAL);
    }
    const std::string resolved = ResolvePathCase(path);
    std::vector<char> value;
    if (!ReadGrowing(
            [&](char* buffer, std::size_t size) {
                return getxattr(resolved.c_str(), name.c_str(), buffer, size);
            },
            &value)) {
        return FailErrno();
    }
    content->assign(value.begin(), value.end());
    return true;
}

bool WriteFileStream(const std::string& path, const std::string& stream,
                     const std::string& content) {
    std::string name;
    if (!AttributeName(stream, &name)) {
        return Fail(EINVAL);
    }
    const std::string resolved = ResolvePathCase(path);
    // Flags 0 creates the attribute or replaces an existing one.
    return setxattr(resolved.c_str(), name.c_str(), content.data(), content.size(), 0) == 0 ||
           FailErrno();
}

bool RemoveFileStream(const std::string& path, const std::string& stream) {
    std::string name;
    if (!AttributeName(stream, &name)) {
        return Fail(EINVAL);
    }
    const std::string resolved = ResolvePathCase(path);
    return removexattr(resolved.c_str(), name.c_str()) == 0 || FailErrno();
}

} // namespace platform
