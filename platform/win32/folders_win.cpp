// Special folders: not yet on Windows (see notyet_internal.h).
#include "platform/folders.h"

#include "notyet_internal.h"

namespace platform {

bool GetSpecialFolder(int, CreateFolder, std::string*) {
    return win32::NotYet();
}

std::string TempFolder() {
    (void)win32::NotYet();
    return {};
}

std::string ModulePath() {
    (void)win32::NotYet();
    return {};
}

bool IsOnFixedDrive(const std::string&) {
    return win32::NotYet();
}

} // namespace platform
