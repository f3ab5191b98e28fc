// The harnesses' check: a broken expectation ends the run the way the fuzzer recognises as a
// finding, whatever the build's assertion settings.
#pragma once

#include <cstdlib>

inline void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}
