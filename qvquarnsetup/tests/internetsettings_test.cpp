// The internet settings dialog's rules against a sandbox registry: what the controls show for the
// stored choice, the fall-back when Windows names no proxy, the refusal of offline work, every
// check before the choice is taken, and what is stored.
#include "qvquarnsetup/internetsettings.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "qvquarnsetup/setupcontext.h"
#include "runtime/quarnruntime.h"
#include "runtime/qvrt.h"
#include "testsupport/registryvalues.h"
#include "testsupport/testsupport.h"

namespace {

namespace reg = platform::registry;
using namespace InternetSettings;

// Registry key under the current user where WindowsProxy writes the Windows proxy switch and
// server that the dialog reads for system mode.
const char* const kInternetOptions =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

class InternetSettingsTest : public ::testing::Test {
protected:
    // The constructor body runs after sandbox and context are built, and the destructor body runs
    // before they are destroyed, so the runtime lives inside the sandbox's lifetime for each test.
    InternetSettingsTest() { StartRuntime(QuarnRuntime::kSourceCurrentKey); }
    ~InternetSettingsTest() override { ReleaseRuntime(); }

    // A null server writes ProxyEnable 0 and writes no ProxyServer value, so a value written
    // earlier in the same test would stay; a server such as "sys.example:3128" writes ProxyEnable
    // 1 and that string.
    void WindowsProxy(const char* server) {
        testsupport::PutDword(reg::RootKey::CurrentUser, kInternetOptions, "ProxyEnable",
                              server != nullptr ? 1 : 0);
        if (server != nullptr) {
            testsupport::PutString(reg::RootKey::CurrentUser, kInternetOptions, "ProxyServer",
                                   server);
        }
    }
    // An installation, so the stored own proxy is read.
    void Installed() { context.dataDirectory = sandbox / "daten/"; }
    // Own mode is saved through SaveProxySettings so that a later Rules on an installation has
    // something to read back; ASSERT_TRUE here ends only this helper on failure, and the calling
    // test goes on.
    void StoreOwnProxy(const char* host, int port, ProxyType type) {
        ProxyConfig stored;
        stored.mode = eProxyModeOwn;
        stored.type = type;
        stored.host = host;
        stored.port = port;
        ASSERT_TRUE(SaveProxySettings(stored));
    }

    // Declared before context, so it is built first and destroyed last; Installed() places the
    // data directory inside it.
    testsupport::Sandbox sandbox;
    SetupContext context;
};

// Stored system mode with no Windows proxy: Initialize quietly shows none, while picking system
// again through RefreshProxyFields gives kTextNoSystemProxy and also falls back to none.
TEST_F(InternetSettingsTest, SystemModeWithoutWindowsProxyFallsBackToNoProxy) {
    WindowsProxy(nullptr);
    context.proxy.mode = eProxyModeSystem;
    Rules rules(context);
    Fields fields;
    rules.Initialize(fields);
    EXPECT_EQ(fields.mode, eProxyModeNone); // at initialisation without a message
    EXPECT_EQ(fields.port, "");             // the greyed fields show no proxy at all
    EXPECT_EQ(fields.server, "");
    fields.mode = eProxyModeSystem; // the user clicks 1021
    // Unlike Initialize, this call reports the fall-back with a message, and it also resets the
    // mode the user just picked.
    const Outcome outcome = rules.RefreshProxyFields(fields, true);
    EXPECT_EQ(outcome.message, kTextNoSystemProxy);
    EXPECT_EQ(fields.mode, eProxyModeNone);
    EXPECT_EQ(fields.port, "");
}

// The Windows value "sys.example:3128" comes out as server "sys.example" and port "3128", with
// message 0 and system mode kept.
TEST_F(InternetSettingsTest, SystemModeShowsWindowsProxyReadOnly) {
    WindowsProxy("sys.example:3128");
    Rules rules(context);
    Fields fields;
    fields.mode = eProxyModeSystem;
    EXPECT_EQ(rules.RefreshProxyFields(fields, true).message, 0);
    EXPECT_EQ(fields.mode, eProxyModeSystem);
    EXPECT_EQ(fields.server, "sys.example");
    EXPECT_EQ(fields.port, "3128");
    // In system mode the server fields are read-only and authentication can still be chosen;
    // credentials stay off because the box is passed as unticked.
    const Enabling enabling = EnableControls(fields.mode, false);
    EXPECT_FALSE(enabling.typeServerPort);
    EXPECT_TRUE(enabling.authentication);
    EXPECT_FALSE(enabling.credentials);
}

// Enabling is compared field by field in the order typeServerPort, authentication, credentials;
// none turns everything off, and in the other modes credentials follow the tick.
TEST_F(InternetSettingsTest, EnablingByMode) {
    struct Case {
        std::int32_t mode;
        bool ticked;
        Enabling expected;
    };
    const Case cases[] = {
        {eProxyModeNone, true, {false, false, false}},
        {eProxyModeSystem, true, {false, true, true}},
        {eProxyModeOwn, false, {true, true, false}},
        {eProxyModeOwn, true, {true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const Enabling enabling = EnableControls(c.mode, c.ticked);
        EXPECT_EQ(enabling.typeServerPort, c.expected.typeServerPort);
        EXPECT_EQ(enabling.authentication, c.expected.authentication);
        EXPECT_EQ(enabling.credentials, c.expected.credentials);
    }
}

// Each case breaks exactly one rule and expects OnOK to refuse with that rule's message and focus;
// the cases show that a server or user of blanks counts as empty, the port must be digits from 1
// to 65535, and the password repetition is compared with case.
TEST_F(InternetSettingsTest, OwnProxyChecks) {
    struct Case {
        const char* name;
        const char* server;
        const char* port;
        bool authentication;
        const char* user;
        const char* password;
        const char* repetition;
        std::uint16_t message;
        Control focus;
    };
    const Case cases[] = {
        {"blank server", "   ", "8080", false, "", "", "", kTextEnterServer, kServer},
        {"port 0", "p.example", "0", false, "", "", "", kTextEnterPort, kPort},
        {"empty port", "p.example", "", false, "", "", "", kTextEnterPort, kPort},
        {"port too large", "p.example", "65536", false, "", "", "", kTextEnterPort, kPort},
        {"port not a number", "p.example", "80a", false, "", "", "", kTextEnterPort, kPort},
        {"blank user", "p.example", "8080", true, " ", "pw", "pw", kTextEnterUser, kUser},
        {"no password", "p.example", "8080", true, "u", "", "", kTextEnterPassword, kPassword},
        {"repetition differs in case", "p.example", "8080", true, "u", "Secret", "secret",
         kTextPasswordsDiffer, kRepetition},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Rules and Fields for each case, while context is shared across the cases.
        Rules rules(context);
        Fields fields;
        fields.mode = eProxyModeOwn;
        fields.offline = true;
        fields.server = c.server;
        fields.port = c.port;
        fields.authentication = c.authentication;
        fields.user = c.user;
        fields.password = c.password;
        fields.repetition = c.repetition;
        // Offline is ticked in every case to show that it is taken even when the proxy checks
        // refuse.
        const Outcome outcome = rules.OnOK(fields);
        EXPECT_FALSE(outcome.accepted);
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_EQ(outcome.focus, c.focus);
        // The repetition is cleared only when the passwords differ; other refusals keep it, for
        // example "pw" in the blank user case, and it is also empty where it was given empty.
        EXPECT_EQ(fields.repetition.empty(), c.message == kTextPasswordsDiffer || !*c.repetition);
        EXPECT_TRUE(context.offline); // taken before the checks
        // Nothing of the refused proxy reaches the context, so the mode stays at none.
        EXPECT_EQ(context.proxy.mode, eProxyModeNone);
    }
}

// With an installation, accepting both takes the choice into the context and stores it; server and
// user are trimmed ("  socks.example " becomes "socks.example"), the socks tick gives
// eProxyTypeSocks, and the password with its quote and blank is kept exactly.
TEST_F(InternetSettingsTest, ConfirmedOwnProxyIsTakenAndStored) {
    Installed();
    Rules rules(context);
    Fields fields;
    fields.mode = eProxyModeOwn;
    fields.server = "  socks.example ";
    fields.port = "1080";
    fields.socks = true;
    fields.authentication = true;
    fields.user = " alice ";
    fields.password = "p\"w d";
    fields.repetition = "p\"w d";
    ASSERT_TRUE(rules.OnOK(fields).accepted);
    EXPECT_EQ(context.proxy.mode, eProxyModeOwn);
    EXPECT_EQ(context.proxy.type, eProxyTypeSocks);
    EXPECT_EQ(context.proxy.host, "socks.example");
    EXPECT_EQ(context.proxy.port, 1080);
    EXPECT_EQ(context.proxy.user, "alice");
    EXPECT_EQ(context.proxy.password.Reveal().Text(), "p\"w d");

    ProxyConfig stored;
    // The stored copy matches the taken one, including the password.
    ASSERT_TRUE(LoadProxySettings(stored, 0));
    EXPECT_EQ(stored.mode, eProxyModeOwn);
    EXPECT_EQ(stored.host, "socks.example");
    EXPECT_EQ(stored.port, 1080);
    EXPECT_EQ(stored.user, "alice");
    EXPECT_EQ(stored.password.Reveal().Text(), "p\"w d");

    // The next opening shows what was stored, credentials included.
    Rules again(context);
    Fields shown;
    // The repetition field is also filled with the stored password, so pressing OK again unchanged
    // passes the repetition check.
    again.Initialize(shown);
    EXPECT_EQ(shown.mode, eProxyModeOwn);
    EXPECT_TRUE(shown.socks);
    EXPECT_EQ(shown.server, "socks.example");
    EXPECT_TRUE(shown.authentication);
    EXPECT_EQ(shown.password, "p\"w d");
    EXPECT_EQ(shown.repetition, "p\"w d");
}

// Credentials already held in the context ("bob" and "old") are cleared when OK is pressed with
// authentication unticked, even though the fields never showed them.
TEST_F(InternetSettingsTest, UntickedAuthenticationForgetsTheCredentials) {
    context.proxy.user = "bob";
    ASSERT_TRUE(context.proxy.password.SetText("old"));
    Rules rules(context);
    Fields fields;
    fields.mode = eProxyModeOwn;
    fields.server = "p.example";
    fields.port = "3128";
    fields.authentication = false;
    ASSERT_TRUE(rules.OnOK(fields).accepted);
    EXPECT_TRUE(context.proxy.user.empty());
    EXPECT_TRUE(context.proxy.password.IsEmpty());
}

// Choosing none is stored as system mode when Windows names no proxy, and as none when it names
// one; the type is none either way.
TEST_F(InternetSettingsTest, NoProxyIsStoredAsSystemWhileWindowsNamesNone) {
    struct Case {
        const char* windowsProxy;
        std::int32_t storedMode;
    };
    // The case without a Windows proxy runs first, so no ProxyServer value from the other case is
    // present while it runs.
    const Case cases[] = {{nullptr, eProxyModeSystem}, {"sys.example:8080", eProxyModeNone}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.windowsProxy != nullptr ? c.windowsProxy : "none");
        WindowsProxy(c.windowsProxy);
        Rules rules(context);
        Fields fields;
        fields.mode = eProxyModeNone;
        ASSERT_TRUE(rules.OnOK(fields).accepted);
        EXPECT_EQ(context.proxy.mode, c.storedMode);
        EXPECT_EQ(context.proxy.type, eProxyTypeNone);
    }
}

// Offline is allowed with a present package id, or with a requested removal together with an
// installed local package; either of the last two alone is refused, and a refusal unticks offline
// and returns kTextOfflineNotPossible.
TEST_F(InternetSettingsTest, OfflineNeedsSomethingOnTheComputer) {
    struct Case {
        const char* name;
        const char* presentPackageId;
        UninstallMode uninstall;
        const char* installedPackage;
        bool refused;
    };
    const Case cases[] = {
        {"nothing", "", UninstallMode::eUninstallNone, "", true},
        {"present package", "2026.1", UninstallMode::eUninstallNone, "", false},
        {"removal with the cached package", "", UninstallMode::eUninstallRequested, "/x/cached.msi",
         false},
        {"removal without a cached package", "", UninstallMode::eUninstallRequested, "", true},
        {"cached package without removal", "", UninstallMode::eUninstallNone, "/x/cached.msi",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The context is shared across the cases, so each case sets all three fields that decide
        // the outcome.
        context.presentPackage.packageId = c.presentPackageId;
        context.uninstallMode = c.uninstall;
        context.installedLocalPackage = c.installedPackage;
        Rules rules(context);
        Fields fields;
        fields.offline = true;
        const Outcome outcome = rules.OnOfflineClicked(fields);
        EXPECT_EQ(outcome.message, c.refused ? kTextOfflineNotPossible : 0);
        EXPECT_EQ(fields.offline, !c.refused);
    }
}

// Without an installation, own mode starts from the context's values rather than the stored ones,
// and the OK button says use; eProxyTypeNone shows socks unticked, and the port field shows "80"
// here because the context gives no port.
TEST_F(InternetSettingsTest, WithoutInstallationOwnModeStartsFromTheRun) {
    StoreOwnProxy("stored.example", 9000, eProxyTypeHttp); // not read without an installation
    context.proxy.mode = eProxyModeOwn;
    context.proxy.type = eProxyTypeNone;
    context.proxy.host = "run.example";
    Rules rules(context);
    EXPECT_TRUE(rules.OkButtonSaysUse());
    Fields fields;
    rules.Initialize(fields);
    EXPECT_EQ(fields.mode, eProxyModeOwn);
    EXPECT_FALSE(fields.socks);
    EXPECT_EQ(fields.server, "run.example");
    EXPECT_EQ(fields.port, "80");

    // Once there is an installation, a new Rules reads the stored "stored.example" and 9000 in
    // place of the run's values, and the OK button no longer says use.
    Installed();
    Rules installed(context);
    EXPECT_FALSE(installed.OkButtonSaysUse());
    Fields stored;
    installed.Initialize(stored);
    EXPECT_EQ(stored.server, "stored.example");
    EXPECT_EQ(stored.port, "9000");
}

} // namespace
