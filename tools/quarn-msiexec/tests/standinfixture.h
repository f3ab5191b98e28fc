// The installer stand-in run as the setup program runs it (the "msiexec.exe" of the process start),
// on the real demo packages, in a sandbox root; what an installation leaves on disk and what the
// setup reads of it.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "testsupport/testsupport.h"

namespace quarnmsiexec::testing {

inline constexpr char kOld[] = "4.0.55.1";
inline constexpr char kNew[] = "4.0.55.2";
inline constexpr char kRegistration[] =
    "SOFTWARE\\WOW6464Node\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\"
    "Products\\EB5707385D92BE943A61CDBB18CE693C\\InstallProperties";
inline constexpr int kKilled = 128 + 9;

std::string DemoPackage(const std::string& version);

// Everything below the root that an installation consists of: files by content (a package by the
// demo version it is; the installer's own log, work folders and lock aside) and the registry
// values the setup and the product read.
using State = std::map<std::string, std::string>;
State Snapshot(const std::string& root);
// The same with what differs between two equal installations made at different times: the
// kept package's random name and the time stamp in the history.
State Comparable(const State& state);

// What the setup reads of an installation, and the product folder beside it.
struct SetupView {
    std::string setupVersion;   // "SetupVersionString"
    std::string displayVersion; // the registration's "DisplayVersion"
    std::string localPackage;   // its "LocalPackage"
    std::string keptPackage;    // what lies there: a demo version, "missing" or "other"
    std::string programVersion; // the product folder's version.txt, or "missing"
    bool operator==(const SetupView&) const = default;
};
SetupView ReadSetupView(const std::string& root);
std::string Describe(const SetupView& view);

class StandInTest : public ::testing::Test {
protected:
    StandInTest();

    // Starts the installer the way the setup program does and waits for its exit code.
    static int Run(const std::string& parameters);
    static std::string InstallLine(const std::string& version);
    static std::string UpgradeLine(const std::string& version);
    static std::string RemovalLine(const std::string& cachedPackage);
    // The line the setup builds from what it read: the update properties when the version it read
    // is not the package's.
    static std::string SetupLine(const SetupView& view, const std::string& version);
    static std::string Value(const char* name);
    static std::string Setting(const char* name);
    std::string ProgramFile(const char* name) const;
    std::string Root() const { return sandbox_ / "root/"; }
    // The installer's log, one text.
    std::string Log() const;
    // Work folders of the installer in the temporary folder.
    std::vector<std::string> WorkFolders() const;

    testsupport::Sandbox sandbox_;
    testsupport::ScopedEnv installer_;
    testsupport::ScopedEnv elevate_;
    testsupport::ScopedEnv fail_;
    testsupport::ScopedEnv kill_;
    testsupport::ScopedEnv interrupt_;
};

} // namespace quarnmsiexec::testing
