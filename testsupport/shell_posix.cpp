// Shell commands, for the tests of POSIX hosts that drive command-line tools.
#include <cstdlib>
#include <string>

#include "testsupport/testsupport.h"

namespace testsupport {

std::string ShellQuote(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// std::system hands back the wait status, whose layout is fixed on the systems the tests run on.
int RunShellCommand(const std::string& command) {
    const int status = std::system(command.c_str());
    if (status == -1) {
        return -1;
    }
    if ((status & 0x7f) != 0) {
        return 128 + (status & 0x7f);
    }
    return (status >> 8) & 0xff;
}

} // namespace testsupport
