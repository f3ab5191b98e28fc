/*
 * Formats printf-style text into a std::string. StrFormat gathers its variable arguments and hands
 * them to StrFormatV, which first formats into a 256-byte stack buffer and allocates only when the
 * result does not fit.
 */
#include "qvaux/strformat.h"

#include <cstdio>
#include <vector>

std::string StrFormat(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string text = StrFormatV(format, args);
    va_end(args);
    return text;
}

std::string StrFormatV(const char* format, std::va_list args) {
    char small[256];
    std::va_list copy;
    // vsnprintf uses up a va_list, so the first pass works on a copy and args stays usable for the
    // second pass.
    va_copy(copy, args);
    const int needed = std::vsnprintf(small, sizeof(small), format, copy);
    va_end(copy);
    if (needed < 0) {
        return {};
    }
    // needed leaves out the terminating zero, so 255 characters fit the small buffer, while 256
    // characters need a heap buffer of 257.
    if (static_cast<std::size_t>(needed) < sizeof(small)) {
        return std::string(small, static_cast<std::size_t>(needed));
    }
    std::vector<char> large(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(large.data(), large.size(), format, args);
    return std::string(large.data(), static_cast<std::size_t>(needed));
}
