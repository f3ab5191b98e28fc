// Started programs: starting them directly and collecting them when they end.
#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <mutex>
#include <optional>
#include <thread>

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/error.h"

namespace platform {

namespace {

int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    // The descriptor comes with close-on-exec set.
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        return static_cast<int>(fd);
    }
#else
    (void)pid;
#endif
    return -1;
}

std::uint32_t ExitCodeFromStatus(int status) {
    if (WIFEXITED(status)) {
        return static_cast<std::uint32_t>(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    }
    return 0;
}

} // namespace

struct Process::State {
    std::mutex mutex;
    int pidfd = -1;
    bool finished = false;
    bool foreign = false;
    // Empty when the process ended but was not our child, so its status is unknown.
    std::optional<std::uint32_t> exitCode;

    // Collects the process if it has ended; call with the mutex held. True once it has ended.
    bool TryReap(pid_t pid) {
        if (finished) {
            return true;
        }
        int status = 0;
        pid_t result;
        do {
            result = ::waitpid(pid, &status, WNOHANG);
        } while (result < 0 && errno == EINTR);
        if (result == pid) {
            finished = true;
            exitCode = ExitCodeFromStatus(status);
        } else if (result < 0 && errno == ECHILD) {
            foreign = true;
            // Not our child: its status is not ours to read, but we can still see that it ended.
            if (pidfd >= 0) {
                pollfd entry{pidfd, POLLIN, 0};
                finished = ::poll(&entry, 1, 0) > 0;
            } else {
                finished = ::kill(pid, 0) < 0 && errno == ESRCH;
            }
        }
        return finished;
    }
};

Process::Process(std::uint32_t pid) : pid_(pid), state_(std::make_unique<State>()) {
    state_->pidfd = OpenPidFd(static_cast<pid_t>(pid));
}

Process::~Process() {
    bool finished;
    {
        std::lock_guard lock(state_->mutex);
        // Someone else's child is collected by its own parent.
        finished = state_->TryReap(static_cast<pid_t>(pid_)) || state_->foreign;
    }
    if (state_->pidfd >= 0) {
        ::close(state_->pidfd);
    }
    if (finished) {
        return;
    }
    // Still running: it goes on by itself, and a thread collects it when it ends so it never stays
    // behind as a zombie.
    const pid_t pid = static_cast<pid_t>(pid_);
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the process is collected when this program ends.
    }
}

WaitResult Process::Wait(std::uint32_t timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const pid_t pid = static_cast<pid_t>(pid_);
    const bool infinite = timeoutMs == kInfinite;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->TryReap(pid)) {
                return WaitResult::Signaled;
            }
        }
        int waitMs = -1;
        if (!infinite) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                return WaitResult::Timeout;
            }
            waitMs = static_cast<int>(std::min<long long>(left, INT_MAX));
        }
        if (state_->pidfd >= 0) {
            pollfd entry{state_->pidfd, POLLIN, 0};
            const int ready = ::poll(&entry, 1, waitMs);
            if (ready < 0 && errno != EINTR) {
                SetLastError(static_cast<ErrorCode>(errno));
                return WaitResult::Failed;
            }
        } else {
            // Without a process descriptor there is nothing to block on: look again shortly.
            const int sliceMs = waitMs < 0 ? 5 : std::min(waitMs, 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(sliceMs));
        }
    }
}

bool Process::GetExitCode(std::uint32_t* code) {
    std::lock_guard lock(state_->mutex);
    if (!state_->TryReap(static_cast<pid_t>(pid_))) {
        SetLastError(EBUSY);
        return false;
    }
    if (!state_->exitCode) {
        SetLastError(ECHILD);
        return false;
    }
    if (code) {
        *code = exitCodes_ == ExitCodes::WindowsInstaller
                    ? WindowsInstallerExitCode(*state_->exitCode)
                    : *state_->exitCode;
    }
    return true;
}

std::uint32_t WindowsInstallerExitCode(std::uint32_t lowBits) {
    // The codes the installer ends with; their low 8 bits differ from each other and from the
    // codes of programs ended by a signal (128 + 1..64).
    static constexpr std::uint32_t kCodes[] = {1602, 1603, 1618, 1619, 1620, 1625,
                                               1633, 1638, 1639, 1641, 3010};
    for (const std::uint32_t code : kCodes) {
        if ((code & 0xFF) == lowBits) {
            return code;
        }
    }
    return lowBits;
}

} // namespace platform
