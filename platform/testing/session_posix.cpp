/*
 * Makes sure the calling process belongs to a session: the one getsid reports, or else a new one
 * from setsid, with the errno text in why on failure.
 */
#include "platform/testing/session.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace platform::testing {

bool EnsureVisibleSession(std::string* why) {
    if (getsid(0) > 0) {
        return true;
    }
    if (setsid() != -1) {
        return true;
    }
    if (why != nullptr) {
        *why = std::string("cannot start a session of its own: ") + std::strerror(errno);
    }
    return false;
}

} // namespace platform::testing
