// Points in time for tests that set the clock.
#pragma once

#include "platform/time.h"

namespace testsupport {

// The moment a local wall-clock time names; fails the test when it names none.
platform::SystemTime LocalClock(int year, int month, int day, int hour, int minute, int second,
                                int millisecond = 0);

} // namespace testsupport
