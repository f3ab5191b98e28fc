// Preloaded into a program under test (LD_PRELOAD): ends the program with SIGKILL right after it
// renamed a file to the name that QUARN_TEST_KILL_AFTER_RENAME_TO gives (compared with the last
// component of the new name). A kill at exactly that moment cannot be timed from outside; this
// shows what such a kill leaves behind.
#include <dlfcn.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>

namespace {

bool IsWatchedName(const char* path) {
    const char* name = std::getenv("QUARN_TEST_KILL_AFTER_RENAME_TO");
    if (name == nullptr || *name == '\0' || path == nullptr) {
        return false;
    }
    const char* slash = std::strrchr(path, '/');
    return std::strcmp(slash != nullptr ? slash + 1 : path, name) == 0;
}

template <typename Function>
Function Next(const char* symbol) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, symbol));
}

} // namespace

extern "C" int rename(const char* from, const char* to) {
    static const auto next = Next<int (*)(const char*, const char*)>("rename");
    const int result = next(from, to);
    if (result == 0 && IsWatchedName(to)) {
        raise(SIGKILL);
    }
    return result;
}

extern "C" int renameat2(int fromDirectory, const char* from, int toDirectory, const char* to,
                         unsigned int flags) {
    static const auto next =
        Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    const int result = next(fromDirectory, from, toDirectory, to, flags);
    if (result == 0 && IsWatchedName(to)) {
        raise(SIGKILL);
    }
    return result;
}
