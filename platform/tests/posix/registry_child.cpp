// A second process for the registry tests, working on the hive of the inherited QUARN_ROOT:
//   platform_registry_child write lm|cu <key> <prefix> <count>
//       creates the key and sets the DWORD values <prefix>0 .. <prefix><count-1> to their number
//   platform_registry_child dump lm|cu <key>
//       prints each value of the key as "<name>\t<type>\t<hex data>\n", in enumeration order
//   platform_registry_child hold lm|cu
//       takes the hive's lock and leaves a temporary file beside the hive, as a writer in the
//       middle of a change does, prints the temporary file's name and waits to be killed
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/registryhive.h"
#include "platform/registry.h"

namespace {

using platform::registry::Key;
using platform::registry::RootKey;
using platform::registry::View;

int Write(RootKey root, const char* path, const std::string& prefix, int count) {
    for (int i = 0; i < count; ++i) {
        Key key;
        platform::ErrorCode error = Key::Create(root, path, View::Registry64, &key);
        if (error == 0) {
            error = key.SetDword(prefix + std::to_string(i), static_cast<std::uint32_t>(i));
        }
        if (error != 0) {
            std::fprintf(stderr, "write %s%d: error %u\n", prefix.c_str(), i, error);
            return 1;
        }
    }
    return 0;
}

int Dump(RootKey root, const char* path) {
    Key key;
    std::vector<std::string> names;
    platform::ErrorCode error =
        Key::Open(root, path, View::Registry64, platform::registry::Access::Read, &key);
    if (error == 0) {
        error = key.EnumValues(&names);
    }
    for (const std::string& name : names) {
        platform::registry::ValueType type;
        std::vector<std::uint8_t> data;
        if (error == 0) {
            error = key.QueryValue(name, &type, &data);
        }
        if (error != 0) {
            break;
        }
        std::printf("%s\t%u\t", name.c_str(), static_cast<unsigned>(type));
        for (std::uint8_t byte : data) {
            std::printf("%02x", byte);
        }
        std::printf("\n");
    }
    if (error != 0) {
        std::fprintf(stderr, "dump: error %u\n", error);
        return 1;
    }
    return 0;
}

int Hold(RootKey root) {
    const std::string file = platform::registry::HiveFilePath(root);
    const int lock = ::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    std::string temporary = file + ".XXXXXX";
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        std::perror("lock");
        return 1;
    }
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0 || ::write(fd, "Windows Registry", 16) != 16) {
        std::perror("temporary file");
        return 1;
    }
    std::printf("%s\n", temporary.c_str());
    std::fflush(stdout);
    while (true) {
        ::pause();
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s write|dump|hold lm|cu [<key> ...]\n", argv[0]);
        return 2;
    }
    const std::string_view command = argv[1];
    const RootKey root =
        std::string_view(argv[2]) == "cu" ? RootKey::CurrentUser : RootKey::LocalMachine;
    if (command == "write" && argc == 6) {
        return Write(root, argv[3], argv[4], std::atoi(argv[5]));
    }
    if (command == "dump" && argc == 4) {
        return Dump(root, argv[3]);
    }
    if (command == "hold" && argc == 3) {
        return Hold(root);
    }
    std::fprintf(stderr, "bad arguments\n");
    return 2;
}
