#include "platform/programstart.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include "platform/error.h"
#include "platform/posix/elevation.h"

extern char** environ;

namespace platform {
namespace {

class SpawnSetup {
public:
    SpawnSetup() {
        attrOk_ = ::posix_spawnattr_init(&attr_) == 0;
        actionsOk_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    }
    ~SpawnSetup() {
        if (attrOk_) {
            ::posix_spawnattr_destroy(&attr_);
        }
        if (actionsOk_) {
            ::posix_spawn_file_actions_destroy(&actions_);
        }
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    int Prepare(const ProgramStart& start) {
        if (!attrOk_ || !actionsOk_) {
            return ENOMEM;
        }
        sigset_t all;
        sigset_t none;
        sigfillset(&all);
        sigemptyset(&none);
        if (int error = ::posix_spawnattr_setsigdefault(&attr_, &all)) {
            return error;
        }
        if (int error = ::posix_spawnattr_setsigmask(&attr_, &none)) {
            return error;
        }
        if (int error = ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF |
                                                               POSIX_SPAWN_SETSIGMASK)) {
            return error;
        }
        if (!start.outputFile.empty()) {
            if (int error = ::posix_spawn_file_actions_addopen(
                    &actions_, STDOUT_FILENO, start.outputFile.c_str(),
                    O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600)) {
                return error;
            }
        }
        if (int error = ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3)) {
            return error;
        }
        if (!start.directory.empty()) {
            if (int error =
                    ::posix_spawn_file_actions_addchdir_np(&actions_, start.directory.c_str())) {
                return error;
            }
        }
        return 0;
    }

    const posix_spawnattr_t* Attributes() const { return &attr_; }
    const posix_spawn_file_actions_t* Actions() const { return &actions_; }

private:
    posix_spawnattr_t attr_{};
    posix_spawn_file_actions_t actions_{};
    bool attrOk_ = false;
    bool actionsOk_ = false;
};

bool ReadUserId(const char* name, std::uint32_t* userId) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long id = std::strtoul(value, &end, 10);
    if (errno != 0 || *end != '\0' || id == 0 || id > 0xFFFFFFFEul) {
        return false;
    }
    *userId = static_cast<std::uint32_t>(id);
    return true;
}

} // namespace

bool StartProgram(const ProgramStart& start, std::shared_ptr<Process>* process) {
    if (process) {
        process->reset();
    }
    if (start.arguments.empty() || start.arguments.front().empty()) {
        SetLastError(ENOENT);
        return false;
    }
    SpawnSetup spawn;
    if (int error = spawn.Prepare(start)) {
        SetLastError(static_cast<ErrorCode>(error));
        return false;
    }
    std::vector<char*> pointers;
    pointers.reserve(start.arguments.size() + 1);
    for (const std::string& argument : start.arguments) {
        pointers.push_back(const_cast<char*>(argument.c_str()));
    }
    pointers.push_back(nullptr);
    const std::string& program = start.arguments.front();
    pid_t pid = 0;
    const int error = program.find('/') == std::string::npos
                          ? ::posix_spawnp(&pid, program.c_str(), spawn.Actions(),
                                           spawn.Attributes(), pointers.data(), environ)
                          : ::posix_spawn(&pid, program.c_str(), spawn.Actions(),
                                          spawn.Attributes(), pointers.data(), environ);
    if (error != 0) {
        SetLastError(static_cast<ErrorCode>(error));
        return false;
    }
    auto started = std::make_shared<Process>(static_cast<std::uint32_t>(pid));
    started->SetExitCodes(start.exitCodes);
    if (process) {
        *process = std::move(started);
    }
    return true;
}

bool ElevatedOnBehalfOf(std::uint32_t* userId) {
    if (::geteuid() != 0) {
        return false;
    }
    // pkexec names the user who asked; sudo does the same under its own name.
    return ReadUserId("PKEXEC_UID", userId) || ReadUserId("SUDO_UID", userId);
}

bool GiveToUser(const std::string& path, std::uint32_t userId) {
    const auto uid = static_cast<uid_t>(userId);
    const auto gid = static_cast<gid_t>(-1);
    if (::lchown(path.c_str(), uid, gid) != 0) {
        SetLastError(static_cast<ErrorCode>(errno));
        return false;
    }
    std::error_code error;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, error))) {
        return true;
    }
    std::filesystem::recursive_directory_iterator it(path, error);
    for (const std::filesystem::recursive_directory_iterator end; !error && it != end;
         it.increment(error)) {
        if (::lchown(it->path().c_str(), uid, gid) != 0) {
            SetLastError(static_cast<ErrorCode>(errno));
            return false;
        }
    }
    if (error) {
        SetLastError(static_cast<ErrorCode>(error.value()));
        return false;
    }
    return true;
}

} // namespace platform
