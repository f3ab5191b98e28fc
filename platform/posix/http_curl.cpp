#include "platform/http.h"

namespace platform::http {

std::unique_ptr<Session> Session::Open(const SessionOptions&, std::string* errorText) {
    if (errorText != nullptr) {
        *errorText = "not available";
    }
    return nullptr;
}

} // namespace platform::http
