// A second process for the file sharing tests: opens a file (or removes it) the way the test asks,
// reports the outcome on standard output and keeps the file open until its standard input closes.
//
//   platform_file_child open <path> <r|w|rw> <none|r|w|rw>   -> "OK" or "ERR <code>"
//   platform_file_child remove <path>                        -> "OK" or "ERR <code>"
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/error.h"
#include "platform/file.h"

namespace {

bool ParseAccess(const std::string& text, platform::FileAccess* access) {
    if (text == "r") {
        *access = platform::FileAccess::Read;
    } else if (text == "w") {
        *access = platform::FileAccess::Write;
    } else if (text == "rw") {
        *access = platform::FileAccess::ReadWrite;
    } else {
        return false;
    }
    return true;
}

bool ParseShare(const std::string& text, platform::FileShare* share) {
    if (text == "none") {
        *share = platform::FileShare::None;
    } else if (text == "r") {
        *share = platform::FileShare::Read;
    } else if (text == "w") {
        *share = platform::FileShare::Write;
    } else if (text == "rw") {
        *share = platform::FileShare::ReadWrite;
    } else {
        return false;
    }
    return true;
}

void Report(bool ok) {
    if (ok) {
        std::printf("OK\n");
    } else {
        std::printf("ERR %u\n", static_cast<unsigned>(platform::GetLastError()));
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "remove" && argc == 3) {
        Report(platform::RemoveFile(argv[2]));
        return 0;
    }
    platform::FileAccess access;
    platform::FileShare share;
    if (command != "open" || argc != 5 || !ParseAccess(argv[3], &access) ||
        !ParseShare(argv[4], &share)) {
        std::fprintf(stderr, "usage: %s open <path> <r|w|rw> <none|r|w|rw> | remove <path>\n",
                     argv[0]);
        return 2;
    }
    platform::File file;
    const bool opened = file.Open(argv[2], access, share, platform::FileDisposition::OpenExisting);
    Report(opened);
    // Hold the file until the test lets go.
    std::string line;
    while (opened && std::getline(std::cin, line)) {
    }
    return 0;
}
