// The shared record of one setup run, and the values the controller and the dialog exchange
// through it. The main dialog owns it for the whole run; the worker thread's controller works on
// it. The fields that both threads touch after the worker has started are atomics: the dialog
// writes `userAction` and `cancelRequested`, the controller writes `state`.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "qvquarnsetup/msisignaturedata.h"
#include "runtime/proxysettings.h"

// The controller's state; the names are the log texts.
enum class ControllerState : std::int32_t {
    eWorkingOnSomething = 0,
    eRequestingLegalsConfirmation = 1,
    eFinishedLegalsConfirmation = 2,
    eGettingOnlineVersionInfo = 3,
    eFailedToGetOnlineVersionInfo = 4,
    eWindowsIsBlacklisted = 5,
    eDownloadingMsi = 6,
    eFailedToDownloadMsi = 7,
    ePreparingFileToExecute = 8,
    eFailedToPrepareFileToExecute = 9,
    eValidatingFileToExecute = 10,
    eSavingMsiToDataDir = 11,
    eStartingMsiExec = 12,
    eFailedToStartMsiExec = 13,
    eMsiExecRunning = 14,
};
// The log text of a state; a value outside the table gives its decimal number.
std::string Name(ControllerState state);

// The user's last decision, written by the dialog only.
enum class UserAction : std::int32_t {
    eRetry = 0,              // initial; Retry pressed, or No to the cancel question
    eCancelQuestionOpen = 1, // the dialog asks whether to really cancel
    eCancel = 2,             // cancellation confirmed
    eUsePresentSetup = 3,    // go on with the package already present
};
std::string_view Name(UserAction action);

enum class UninstallMode : std::int32_t {
    eUninstallNone = 0,
    eUninstallRequested = 1,            // "/UNINSTALL:1"
    eUninstallWithInstalledPackage = 2, // remove with the package the installer cached
};
std::string_view Name(UninstallMode mode);

// The answer of the legal agreement question; the values are the agreement dialog's results.
enum class LegalsAnswer : std::int32_t {
    eAccepted = 1,         // the consent was ticked and the user went on
    eDeclined = 2,         // Cancel, Esc or the close box
    eTextsUnavailable = 5, // the texts could not be shown; the question ends without an answer
};
std::string_view Name(LegalsAnswer answer);

// The package slots; each is a directory with at most one package and its signature file.
enum class PackageLocation : std::int32_t {
    eLocationNone = 0,
    eLocationLocal = 1,    // SetupContext::localDirectory
    eLocationDownload = 2, // SetupContext::downloadDirectory
    eLocationDataDir = 3,  // SetupContext::setupCopyDirectory
    eLocationExeDir = 4,   // SetupContext::exeDirectory
};
std::string_view Name(PackageLocation location);

// The best package already on the computer.
struct PresentPackage {
    PackageLocation location = PackageLocation::eLocationNone;
    std::string packageId;  // compared with the online package's identity
    std::string version;    // shown to the user
    bool validated = false; // the full signature check passed in this run
    // The package file as it was when it passed that check. What the installer is handed must
    // still be exactly this file; anything else is checked again first.
    platform::FileIdentity verifiedFile;
};

struct SetupContext {
    SetupContext();
    SetupContext(const SetupContext&) = delete;
    SetupContext& operator=(const SetupContext&) = delete;

    // Directory texts end with the path separator.
    std::string dataDirectory;
    std::string setupCopyDirectory;
    std::string localDirectory;
    std::string downloadDirectory;
    std::string exeDirectory;
    std::string exePath;
    // What is left of the command line after the setup's own options; handed to the installer.
    std::string commandLine;
    std::string baseUrl; // the built-in package folder until "/URL:" says otherwise
    bool offline = false;
    bool dataDirOnFixedDrive = false;
    bool deleteLocalCopyAtEnd = true;
    bool justUpdateMsi = false;
    bool noRtf = false;
    bool repair = false; // read from the command line, otherwise unused
    // Set to 1 by the dialog; makes a running copy, download or check stop. Reset by the
    // controller at the start of each attempt.
    std::atomic<std::uint8_t> cancelRequested{0};
    PresentPackage presentPackage;
    MsiSignatureInfo onlineInfo;
    std::vector<std::uint8_t> onlineRawBlock; // the current package's raw signature block
    ProxyConfig proxy;
    std::atomic<ControllerState> state{ControllerState::eWorkingOnSomething}; // SetState only
    std::atomic<UserAction> userAction{UserAction::eRetry};                   // the dialog only
    std::string lastInstalledSetupVersion;
    UninstallMode uninstallMode = UninstallMode::eUninstallNone;
    std::string installedDisplayVersion;
    std::string installedLocalPackage;
};

// The built-in package folder on the update server (a build setting), ending with "/".
std::string_view DefaultBaseUrl();
