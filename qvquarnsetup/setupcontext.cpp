/*
 * Builds the setup context with its base URL fixed at build time, and gives readable names for the
 * setup's enums for use in logs. Each Name function maps every enumerator it lists to that
 * enumerator's own spelling. An unlisted ControllerState value prints as its number, and the other
 * enums give an empty view.
 */
#include "qvquarnsetup/setupcontext.h"

#include <string>

#ifndef QUARN_DEFAULT_BASE_URL
#error "QUARN_DEFAULT_BASE_URL comes from the build settings"
#endif

// baseUrl starts as the build-time default; the build stops if QUARN_DEFAULT_BASE_URL is not
// defined.
SetupContext::SetupContext() : baseUrl(DefaultBaseUrl()) {}

// The view points at a string literal, so it stays valid for the whole program.
std::string_view DefaultBaseUrl() {
    return QUARN_DEFAULT_BASE_URL;
}

// This returns std::string rather than a view because the fallback must build text, for example a
// state holding 42 gives "42".
std::string Name(ControllerState state) {
    switch (state) {
    case ControllerState::eWorkingOnSomething:
        return "eWorkingOnSomething";
    case ControllerState::eRequestingLegalsConfirmation:
        return "eRequestingLegalsConfirmation";
    case ControllerState::eFinishedLegalsConfirmation:
        return "eFinishedLegalsConfirmation";
    case ControllerState::eGettingOnlineVersionInfo:
        return "eGettingOnlineVersionInfo";
    case ControllerState::eFailedToGetOnlineVersionInfo:
        return "eFailedToGetOnlineVersionInfo";
    case ControllerState::eWindowsIsBlacklisted:
        return "eWindowsIsBlacklisted";
    case ControllerState::eDownloadingMsi:
        return "eDownloadingMsi";
    case ControllerState::eFailedToDownloadMsi:
        return "eFailedToDownloadMsi";
    case ControllerState::ePreparingFileToExecute:
        return "ePreparingFileToExecute";
    case ControllerState::eFailedToPrepareFileToExecute:
        return "eFailedToPrepareFileToExecute";
    case ControllerState::eValidatingFileToExecute:
        return "eValidatingFileToExecute";
    case ControllerState::eSavingMsiToDataDir:
        return "eSavingMsiToDataDir";
    case ControllerState::eStartingMsiExec:
        return "eStartingMsiExec";
    case ControllerState::eFailedToStartMsiExec:
        return "eFailedToStartMsiExec";
    case ControllerState::eMsiExecRunning:
        return "eMsiExecRunning";
    }
    // Reached only for values outside the listed enumerators, which are printed as a 32-bit signed
    // number.
    return std::to_string(static_cast<std::int32_t>(state));
}

std::string_view Name(UserAction action) {
    switch (action) {
    case UserAction::eRetry:
        return "eRetry";
    case UserAction::eCancelQuestionOpen:
        return "eCancelQuestionOpen";
    case UserAction::eCancel:
        return "eCancel";
    case UserAction::eUsePresentSetup:
        return "eUsePresentSetup";
    }
    // An unlisted action gives an empty view, so a log line built from it simply ends with nothing
    // after its prefix.
    return {};
}

std::string_view Name(UninstallMode mode) {
    switch (mode) {
    case UninstallMode::eUninstallNone:
        return "eUninstallNone";
    case UninstallMode::eUninstallRequested:
        return "eUninstallRequested";
    case UninstallMode::eUninstallWithInstalledPackage:
        return "eUninstallWithInstalledPackage";
    }
    return {};
}

std::string_view Name(LegalsAnswer answer) {
    switch (answer) {
    case LegalsAnswer::eAccepted:
        return "eAccepted";
    case LegalsAnswer::eDeclined:
        return "eDeclined";
    case LegalsAnswer::eTextsUnavailable:
        return "eTextsUnavailable";
    }
    return {};
}

std::string_view Name(PackageLocation location) {
    switch (location) {
    case PackageLocation::eLocationNone:
        return "eLocationNone";
    case PackageLocation::eLocationLocal:
        return "eLocationLocal";
    case PackageLocation::eLocationDownload:
        return "eLocationDownload";
    case PackageLocation::eLocationDataDir:
        return "eLocationDataDir";
    case PackageLocation::eLocationExeDir:
        return "eLocationExeDir";
    }
    return {};
}
