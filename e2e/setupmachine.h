// One emulated computer for an end-to-end run: a fresh sandbox root, the installer stand-in as
// "msiexec.exe", no elevation, no browser, the offscreen window system, and the real QuarnSetup
// program started as a separate process (so it can be killed as a user's would be).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/testsupport.h"

namespace e2e {

// The programs and packages of this build.
std::string SetupProgram();
// A library that, preloaded, kills its program right after it renamed a file to the name in
// QUARN_TEST_KILL_AFTER_RENAME_TO.
std::string KillAfterRenameLibrary();
std::string InstallerProgram();
std::string PublishProgram();
// The signed demo package "quarn55.msis" of a version ("4.0.55.1", "4.0.55.2"), and the larger
// package used where size matters (mid-copy kills, full volumes).
std::string DemoPackage(const std::string& version);
std::string LargePackage();
// The bare demo package of a version, without its signature block.
std::string DemoPayload(const std::string& version);
inline constexpr char kOldVersion[] = "4.0.55.1";
inline constexpr char kNewVersion[] = "4.0.55.2";
inline constexpr char kLargeVersion[] = "4.0.56.1";

// The folder below a site root that the setup asks, as the base URL's path.
inline constexpr char kPackageFolder[] = "downloads/quarn-setups/msi/";

// The published folder of an update server: quarn-publish lays it out.
class Site {
public:
    Site();
    const std::string& Root() const { return dir_.Path(); }
    // Publishes a signed package as the current one.
    void Publish(const std::string& package);
    // The published file.
    std::string PackagePath() const {
        return dir_ / (std::string(kPackageFolder) + "quarn55.msis");
    }

private:
    testsupport::TempDir dir_;
};

struct RunResult {
    int exitCode = -1;
    double seconds = 0;
    bool timedOut = false;
};

class SetupMachine {
public:
    SetupMachine();

    // The sandbox root (QUARN_ROOT), ending with "/".
    std::string Root() const { return sandbox_ / "root/"; }

    // The user confirmed the agreement on an earlier run; unattended runs need that.
    void RecordAgreement();
    // Later runs start this copy of the setup program (from a folder of the test's choice)
    // instead of the build's.
    void SetProgram(std::string path) { program_ = std::move(path); }
    // Later runs start the program with these variables ("NAME=value") set for it alone.
    void SetProgramEnvironment(std::vector<std::string> assignments) {
        environment_ = std::move(assignments);
    }

    // Runs QuarnSetup with these arguments and the answers of an unattended user (see the
    // program's QUARN_UI_SCRIPT). `whileRunning` is called with the process id once it runs and
    // may kill it; the run is killed after `limit`.
    RunResult Run(const std::vector<std::string>& arguments, const std::string& script,
                  const std::function<void(int pid)>& whileRunning = {},
                  std::chrono::seconds limit = std::chrono::seconds(120));

    // What the last run wrote to its standard output and error (Qt's warnings, the installer's
    // lines).
    std::string LastOutput() const;
    // The setup's log files, all of them, one after the other.
    std::string SetupLog() const;
    // The installer stand-in's log.
    std::string InstallerLog() const;
    // Every log file in the sandbox, whoever wrote it.
    std::vector<std::string> AllLogFiles() const;
    // The installed product's version ("version.txt"), empty when it is not installed.
    std::string InstalledVersion() const;
    // The setup's working folder (package slots, download slot).
    std::string WorkingFolder() const { return Root() + "ProgramData/Velmora/Quarn/SetupV4/"; }
    // Waits until the installer stand-in has finished `runs` runs in all (it may go on after the
    // setup ends, which does not wait for a removal); false after 30 s.
    bool WaitForInstallerRuns(int runs) const;
    // The product's folder for the setup's persistent package slot, in its data directory.
    std::string PackageCopyFolder() const {
        return Root() + "ProgramData/Velmora/Quarn/Daten/Basis/versionsupdate/setup55/";
    }
    // Whether the setup's log names a signature check that failed, and which.
    bool LogNamesFailedCheck() const;
    // Regular files below a folder, relative to it, sorted.
    std::vector<std::string> FilesBelow(const std::string& folder) const;

private:
    testsupport::Sandbox sandbox_;
    testsupport::ScopedEnv msiexec_;
    testsupport::ScopedEnv elevate_;
    testsupport::ScopedEnv openUrl_;
    testsupport::ScopedEnv platform_;
    testsupport::ScopedEnv proxy_;
    testsupport::ScopedEnv noProxy_;
    int runs_ = 0;
    std::string program_ = SetupProgram();
    std::vector<std::string> environment_;
};

// The base URL of a server's package folder: `serverUrl` ends with "/".
inline std::string BaseUrl(const std::string& serverUrl) {
    return serverUrl + kPackageFolder;
}

// Reads a whole file; empty when it cannot be read.
std::string ReadFileIfPresent(const std::string& path);

// Prints a figure of a reliability case and records it with the test's result.
void ReportFigure(const std::string& name, const std::string& value);

} // namespace e2e
