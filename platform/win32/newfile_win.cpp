// New private files: not yet on Windows (see notyet_internal.h).
#include "platform/newfile.h"

#include "notyet_internal.h"

namespace platform {

bool CreateNewFile(const std::string&, NewFileReaders) {
    return win32::NotYet();
}

} // namespace platform
