// Fixtures shared by the tests of every module: temporary folders, environment changes that are
// undone, a sandbox root, whole-file reads and writes.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

// A fresh folder of its own below the system's temporary folder (TMPDIR, /tmp; on Windows the
// user's temporary folder), private to its owner, removed with its content at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Ends with the path separator.
    const std::string& Path() const { return path_; }
    // Path() + relative.
    std::string operator/(std::string_view relative) const;

private:
    std::string path_;
};

// Sets (or, with nullopt, unsets) an environment variable and restores the previous state.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// A temporary sandbox root: QUARN_ROOT and XDG_CONFIG_HOME point into a fresh folder.
class Sandbox {
public:
    Sandbox();
    const std::string& Root() const { return dir_.Path(); }
    std::string operator/(std::string_view relative) const { return dir_ / relative; }

private:
    TempDir dir_;
    ScopedEnv root_;
    ScopedEnv config_;
};

// Whole-file helpers that fail the test on error.
std::string ReadFileOrFail(const std::string& path);
void WriteFileOrFail(const std::string& path, std::string_view content);

// Runs a program (arguments[0], searched in PATH) with its arguments until it ends, through the
// platform's program start: its exit code, or -1 when it could not be started.
int RunProgram(const std::vector<std::string>& arguments);

// For tests on POSIX hosts that drive command-line tools through the shell (not built on Windows):
// a text as one single-quoted word for /bin/sh, and a command line run through /bin/sh (its exit
// code, 128 + the signal number when a signal ended it, or -1 when it could not be started).
std::string ShellQuote(const std::string& text);
int RunShellCommand(const std::string& command);

// Whether the process with this id has ended, waiting up to `guardMs` for it (a hang guard, not a
// timing). A zombie counts as ended: where the container's first process does not collect orphans
// they stay so. POSIX hosts only.
bool ProcessEnds(unsigned long pid, int guardMs);

// Waits until `done` holds, looking every 10 ms; false after `limit`. A hang guard, never a
// measure: give it a limit far beyond what the awaited thing needs.
template <typename Condition>
bool WaitUntil(Condition done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The build folder's programs (QUARN_TEST_BINARY_DIR, set by CTest), ending with "/"; empty when
// unset.
std::string BinaryDir();

} // namespace testsupport
