// Shell commands and processes, for the tests of POSIX hosts that drive command-line tools.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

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

bool ProcessEnds(unsigned long pid, int guardMs) {
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    const auto ended = [&stat] {
        std::ifstream in(stat);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t paren = text.rfind(')');
        return text.empty() ||
               (paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z');
    };
    for (int waited = 0; waited < guardMs && !ended(); waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ended();
}

} // namespace testsupport
