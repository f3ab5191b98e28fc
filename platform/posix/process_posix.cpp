// Started programs: starting them directly and collecting them when they end.
#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/error.h"
#include "process_internal.h"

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

// A line of the report longer than this is no report line; it is dropped unread.
constexpr std::size_t kLongestReportLine = 256;

bool ParseDecimal(std::string_view text, std::uint32_t* value) {
    if (text.empty() || text.size() > 10) {
        return false;
    }
    std::uint64_t number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (number > 0xFFFFFFFFu) {
        return false;
    }
    *value = static_cast<std::uint32_t>(number);
    return true;
}

} // namespace

struct Process::State {
    std::mutex mutex;
    int pidfd = -1;
    bool finished = false;
    bool foreign = false;
    // Empty when the process ended but was not our child, so its status is unknown.
    std::optional<std::uint32_t> exitCode;
    bool endedBySignal = false;

    // The read end of the installer's report pipe (-1: none), open until the object goes.
    int reportFd = -1;
    bool reportOpen = false;
    std::string reportLine;
    bool reportLineTooLong = false;
    bool startReported = false;
    std::optional<std::uint32_t> reportedExitCode;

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
            if (WIFEXITED(status)) {
                exitCode = static_cast<std::uint32_t>(WEXITSTATUS(status));
            } else if (WIFSIGNALED(status)) {
                exitCode = 128u + static_cast<std::uint32_t>(WTERMSIG(status));
                endedBySignal = true;
            } else {
                exitCode = 0;
            }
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

    // Reads what the report pipe holds without blocking; call with the mutex held. The pipe is
    // drained as it fills, so a program that writes much to its standard output never stalls.
    void ReadReport() {
        char buffer[4096];
        while (reportOpen) {
            const ssize_t got = ::read(reportFd, buffer, sizeof(buffer));
            if (got > 0) {
                TakeReport(std::string_view(buffer, static_cast<std::size_t>(got)));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                reportOpen = false; // every writer has closed it
            } else if (errno == EAGAIN) {
                return;
            }
        }
    }

    void TakeReport(std::string_view bytes) {
        for (const char c : bytes) {
            if (c != '\n') {
                if (reportLine.size() < kLongestReportLine) {
                    reportLine += c;
                } else {
                    reportLineTooLong = true;
                }
                continue;
            }
            if (!reportLineTooLong) {
                TakeReportLine(reportLine);
            }
            reportLine.clear();
            reportLineTooLong = false;
        }
    }

    void TakeReportLine(std::string_view line) {
        const std::string_view exitPrefix = kInstallerExitCodeReport;
        std::uint32_t code = 0;
        if (line == kInstallerStartedReport) {
            startReported = true;
        } else if (line.starts_with(exitPrefix) &&
                   ParseDecimal(line.substr(exitPrefix.size()), &code)) {
            reportedExitCode = code;
        }
    }

    // The exit code as the caller reads it; call once the process has ended and was collected.
    std::uint32_t CodeFor(ExitCodes kind) const {
        // The report counts only when the program then ended with it: a program killed after its
        // report, or a report that some other program wrote, says nothing of the end.
        if (kind == ExitCodes::WindowsInstaller && reportedExitCode && !endedBySignal &&
            (*reportedExitCode & 0xFFu) == *exitCode) {
            return *reportedExitCode;
        }
        return *exitCode;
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
    if (state_->reportFd >= 0) {
        ::close(state_->reportFd);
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

namespace {

enum class WaitFor { End, ReportedStart };

// Waits until the process ends or (ReportedStart) it reports its start. Signaled when that
// happened.
WaitResult WaitForProcess(Process::State& state, pid_t pid, std::uint32_t timeoutMs, WaitFor what) {
    using Clock = std::chrono::steady_clock;
    const bool infinite = timeoutMs == kInfinite;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        bool reportOpen = false;
        {
            std::lock_guard lock(state.mutex);
            state.ReadReport();
            if ((what == WaitFor::ReportedStart && state.startReported) || state.TryReap(pid)) {
                // What the program wrote before it ended is all in the pipe by now.
                state.ReadReport();
                return WaitResult::Signaled;
            }
            reportOpen = state.reportOpen;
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
        pollfd entries[2];
        nfds_t count = 0;
        if (state.pidfd >= 0) {
            entries[count++] = pollfd{state.pidfd, POLLIN, 0};
        } else {
            // Without a process descriptor there is nothing to block on: look again shortly.
            waitMs = waitMs < 0 ? 5 : std::min(waitMs, 5);
        }
        if (reportOpen) {
            entries[count++] = pollfd{state.reportFd, POLLIN, 0};
        }
        if (count == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
            continue;
        }
        if (::poll(entries, count, waitMs) < 0 && errno != EINTR) {
            SetLastError(static_cast<ErrorCode>(errno));
            return WaitResult::Failed;
        }
    }
}

} // namespace

WaitResult Process::Wait(std::uint32_t timeoutMs) {
    return WaitForProcess(*state_, static_cast<pid_t>(pid_), timeoutMs, WaitFor::End);
}

bool Process::GetExitCode(std::uint32_t* code) {
    std::lock_guard lock(state_->mutex);
    state_->ReadReport();
    if (!state_->TryReap(static_cast<pid_t>(pid_))) {
        SetLastError(EBUSY);
        return false;
    }
    state_->ReadReport();
    if (!state_->exitCode) {
        SetLastError(ECHILD);
        return false;
    }
    if (code) {
        *code = state_->CodeFor(exitCodes_);
    }
    return true;
}

void ProcessInternals::AttachReport(Process& process, int readFd) {
    std::lock_guard lock(process.state_->mutex);
    process.state_->reportFd = readFd;
    process.state_->reportOpen = readFd >= 0;
}

bool ProcessInternals::WaitForReportedStart(Process& process) {
    Process::State& state = *process.state_;
    if (WaitForProcess(state, static_cast<pid_t>(process.pid_), kInfinite,
                       WaitFor::ReportedStart) != WaitResult::Signaled) {
        return false;
    }
    std::lock_guard lock(state.mutex);
    return state.startReported;
}

std::optional<std::uint32_t> ProcessInternals::SystemExitCode(Process& process) {
    std::lock_guard lock(process.state_->mutex);
    if (!process.state_->TryReap(static_cast<pid_t>(process.pid_))) {
        return std::nullopt;
    }
    return process.state_->exitCode;
}

namespace {

// Only into the starter's pipe: on a terminal or in a file the lines would only be noise.
void WriteReportLine(const std::string& line) {
    struct stat info {};
    if (::fstat(STDOUT_FILENO, &info) != 0 || !S_ISFIFO(info.st_mode)) {
        return;
    }
    ::signal(SIGPIPE, SIG_IGN);
    const std::string text = line + "\n";
    // One write below the pipe's atomic size: the line arrives whole or not at all.
    ssize_t written;
    do {
        written = ::write(STDOUT_FILENO, text.data(), text.size());
    } while (written < 0 && errno == EINTR);
}

} // namespace

void ReportInstallerStarted() {
    WriteReportLine(kInstallerStartedReport);
}

void ReportInstallerExitCode(std::uint32_t code) {
    WriteReportLine(kInstallerExitCodeReport + std::to_string(code));
}

} // namespace platform
