// The HTTP transport: not yet on Windows (see notyet_internal.h).
#include "platform/http.h"

#include "notyet_internal.h"

namespace platform::http {

std::unique_ptr<Session> Session::Open(const SessionOptions&, std::string* errorText) {
    (void)win32::NotYet();
    if (errorText != nullptr) {
        *errorText = "This build has no HTTP transport for Windows yet";
    }
    return nullptr;
}

} // namespace platform::http
