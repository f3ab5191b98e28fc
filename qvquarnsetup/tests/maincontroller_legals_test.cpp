// When the legal agreement is asked, and what the answers do.
#include <span>

#include "platform/resources.h"
#include "setupflowfixture.h"

namespace flowtest {
namespace {

// Checks when MainController::ConfirmLegals asks the user to accept the legal agreement, and what
// it stores under the current user's Setup key. Each case builds its own sandbox, optional
// installation entries, optional confirmed version, fresh context and ScriptedUi. It then starts
// the runtime and runs ConfirmLegals in a scope that destroys the controller. Finally it reads the
// stored version and releases the runtime. The table assumes that the agreement version read from
// resource 145 is 2.
const std::string kSetupKey = kRootKey + "\\Setup";
constexpr const char* kConfirmed = "ConfirmedAgreementVersion";

class LegalsTest : public SetupFlowTest {
protected:
    // Reads back through the runtime, giving 0 when no value is stored, so an expected 0 also
    // means nothing was written.
    std::uint32_t Confirmed() {
        return CurrentRuntime()->ReadUserSettingDword("Setup\\ConfirmedAgreementVersion", 0);
    }
};

TEST_F(LegalsTest, Decisions) {
    std::span<const std::uint8_t> version;
    ASSERT_TRUE(platform::LookupResource("BINARY", 145, &version));
    // The expected stored values of 2, and the comparisons with 1 and 3, rest on this version.
    if (std::string(version.begin(), version.end()) != "2") {
        GTEST_SKIP() << "the cases are written for agreement version 2";
    }
    struct Case {
        const char* name;
        bool installed;
        std::optional<std::uint32_t> confirmed;
        std::string commandLine;
        bool offline;
        bool justUpdateMsi;
        UninstallMode mode;
        LegalsAnswer answer;
        bool asked;
        bool result;
        std::uint32_t confirmedAfter;
    };
    const auto none = UninstallMode::eUninstallNone;
    const auto accepted = LegalsAnswer::eAccepted;
    const auto declined = LegalsAnswer::eDeclined;
    const auto unavailable = LegalsAnswer::eTextsUnavailable;
    // A stored version of 2 or above skips the question and is kept, 3 included. An accepted
    // answer stores 2. A decline stores nothing and returns false. Missing texts return true
    // without storing. An existing installation with no stored value gets 2 without being asked;
    // with an older stored 1 it is still asked.
    const Case cases[] = {
        {"first run, accepted", false, std::nullopt, "", false, false, none, accepted, true, true,
         2},
        {"first run, declined", false, std::nullopt, "", false, false, none, declined, true, false,
         0},
        {"no text to show", false, std::nullopt, "", false, false, none, unavailable, true, true,
         0},
        {"older agreement confirmed", false, 1, "", false, false, none, accepted, true, true, 2},
        {"older agreement on an installation", true, 1, "", false, false, none, declined, true,
         false, 1},
        {"current agreement confirmed", false, 2, "", false, false, none, declined, false, true, 2},
        {"newer agreement confirmed", false, 3, "", false, false, none, declined, false, true, 3},
        {"existing installation recorded without asking", true, std::nullopt, "", false, false,
         none, declined, false, true, 2},
        {"data directory on the command line", false, std::nullopt, "X=1 datadir=\"/d e\"", false,
         false, none, declined, false, true, 0},
        {"offline", false, std::nullopt, "", true, false, none, declined, false, true, 0},
        {"only updating the package", false, std::nullopt, "", false, true, none, declined, false,
         true, 0},
        {"removal", false, std::nullopt, "", false, false, UninstallMode::eUninstallRequested,
         declined, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::Sandbox sandbox;
        // An installation consists of the Pfad and Daten entries under kRootKey plus a qv32gl.ini
        // in daten/Basis.
        if (c.installed) {
            PutString(reg::RootKey::LocalMachine, kRootKey, "Pfad", sandbox / "Programme/Quarn");
            PutString(reg::RootKey::LocalMachine, kRootKey, "Daten", sandbox / "daten");
            testsupport::MakeDirectories(sandbox / "daten/Basis");
            testsupport::WriteFileOrFail(sandbox / "daten/Basis/qv32gl.ini",
                                         "[INSTALL]\r\nReleaseID=55\r\n");
        }
        if (c.confirmed) {
            testsupport::PutDword(reg::RootKey::CurrentUser, kSetupKey, kConfirmed, *c.confirmed);
        }
        SetupContext context;
        ScriptedUi ui(context);
        ui.legalsAnswer = c.answer;
        context.commandLine = c.commandLine;
        context.offline = c.offline;
        context.justUpdateMsi = c.justUpdateMsi;
        context.uninstallMode = c.mode;
        StartRuntime(QuarnRuntime::kSourceCurrentKey);
        {
            MainController controller(context, ui, ui);
            ASSERT_TRUE(controller.AttachRuntime());
            EXPECT_EQ(controller.ConfirmLegals(), c.result);
        }
        EXPECT_EQ(ui.legalsCalls, c.asked ? 1 : 0);
        EXPECT_EQ(Confirmed(), c.confirmedAfter);
        if (c.asked) {
            EXPECT_EQ(ui.states.front(), ControllerState::eRequestingLegalsConfirmation);
            EXPECT_EQ(ui.SawState(ControllerState::eFinishedLegalsConfirmation),
                      c.answer == accepted);
            EXPECT_EQ(ui.updates.front().progress, UiInterface::ProgressHidden);
        } else {
            EXPECT_TRUE(ui.states.empty());
        }
        // The runtime started for this case is released, so the next case starts its own.
        ReleaseRuntime();
    }
}

} // namespace
} // namespace flowtest
