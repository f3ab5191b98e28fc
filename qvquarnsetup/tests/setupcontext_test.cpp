/*
 * Checks the starting values of a fresh SetupContext and the log names that Name gives to its
 * enumeration values.
 */
#include "qvquarnsetup/setupcontext.h"

#include <gtest/gtest.h>

namespace {

TEST(SetupContext, StartsWithTheBuiltInPackageFolder) {
    const SetupContext context;
    EXPECT_EQ(context.baseUrl, DefaultBaseUrl());
    // The built-in base URL must start with https and end in the package folder path, whatever
    // host it names.
    EXPECT_EQ(context.baseUrl.rfind("https://", 0), 0u);
    const std::string path = "/downloads/quarn-setups/msi/";
    EXPECT_EQ(context.baseUrl.substr(context.baseUrl.size() - path.size()), path);
    EXPECT_TRUE(context.deleteLocalCopyAtEnd);
    EXPECT_FALSE(context.offline);
    EXPECT_EQ(context.state.load(), ControllerState::eWorkingOnSomething);
    // A fresh context is busy working and holds retry as its pending user action.
    EXPECT_EQ(context.userAction.load(), UserAction::eRetry);
    EXPECT_EQ(context.presentPackage.location, PackageLocation::eLocationNone);
}

TEST(SetupContext, NamesForTheLog) {
    EXPECT_EQ(Name(ControllerState::eWorkingOnSomething), "eWorkingOnSomething");
    EXPECT_EQ(Name(ControllerState::eFailedToGetOnlineVersionInfo),
              "eFailedToGetOnlineVersionInfo");
    EXPECT_EQ(Name(ControllerState::eMsiExecRunning), "eMsiExecRunning");
    // A value outside the enumeration is named by its number rather than rejected.
    EXPECT_EQ(Name(static_cast<ControllerState>(42)), "42");
    EXPECT_EQ(Name(UserAction::eUsePresentSetup), "eUsePresentSetup");
    EXPECT_EQ(Name(UninstallMode::eUninstallWithInstalledPackage),
              "eUninstallWithInstalledPackage");
    EXPECT_EQ(Name(PackageLocation::eLocationExeDir), "eLocationExeDir");
    EXPECT_EQ(Name(LegalsAnswer::eTextsUnavailable), "eTextsUnavailable");
}

} // namespace
