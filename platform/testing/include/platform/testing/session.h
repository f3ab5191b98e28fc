// A login session the process can see. In a container the session leader may live outside the
// process's PID namespace; the session id then reads as 0, which the product treats as "no
// session". Tests of the session's client name start a session of their own in that case.
#pragma once

#include <string>

namespace platform::testing {

// True when the process is in a session with a visible id, after starting a new one if needed.
// False with a reason in *why when that is not possible (the process leads a process group).
bool EnsureVisibleSession(std::string* why);

} // namespace platform::testing
