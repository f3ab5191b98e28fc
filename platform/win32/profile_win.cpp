// Settings files: not yet on Windows (see notyet_internal.h); they need the file services.
#include "platform/profile.h"

#include "notyet_internal.h"

namespace platform {

std::string ReadProfileString(std::string_view, std::string_view, std::string_view defaultValue,
                              const std::string&) {
    (void)win32::NotYet();
    return std::string(defaultValue);
}

int ReadProfileInt(std::string_view, std::string_view, int defaultValue, const std::string&) {
    (void)win32::NotYet();
    return defaultValue;
}

bool WriteProfileValue(std::string_view, std::string_view, std::string_view, const std::string&) {
    return win32::NotYet();
}

} // namespace platform
