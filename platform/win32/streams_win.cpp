// Named streams: not yet on Windows (see notyet_internal.h).
#include "platform/streams.h"

#include "notyet_internal.h"

namespace platform {

bool ReadFileStream(const std::string&, const std::string&, std::string*) {
    return win32::NotYet();
}

bool WriteFileStream(const std::string&, const std::string&, const std::string&) {
    return win32::NotYet();
}

bool RemoveFileStream(const std::string&, const std::string&) {
    return win32::NotYet();
}

} // namespace platform
