/*
 * Tests how proxy settings and proxy credentials are loaded, saved, migrated and protected by a
 * started runtime in a sandboxed registry. Each test builds a ProxyStore, which captures every log
 * line and records message boxes. It then writes registry values or a settings file, starts the
 * runtime, and calls LoadProxySettings, SaveProxySettings or the password helpers. Results are
 * read back with Get and UserValue. Machine-wide proxy values live under kProxyKey in
 * LocalMachine, per-user credentials under the same path in CurrentUser, legacy scrambled
 * credentials under the SeSe subkey, and service credentials under AutomatService. The runtime
 * must be started before any of these calls, and the ProxyStore destructor releases it again.
 */
#include "runtime/proxysettings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix/registryhive.h"
#include "platform/registry.h"
#include "platform/ui.h"
#include "qvaux/qvlogger.h"
#include "runtime/messagecatalog.h"
#include "runtime/quarnruntime.h"
#include "runtime/qvrt.h"
#include "runtime/registrystoredpasswordfunctions.h"
#include "testsupport/files.h"
#include "testsupport/logcapture.h"
#include "testsupport/registryvalues.h"
#include "testsupport/testsupport.h"

namespace {

namespace reg = platform::registry;

const std::string kRoot = "SOFTWARE\\Velmora\\QuarnV4";
// Per-user credentials and machine-wide proxy values share this path; only the root key tells them
// apart.
const std::string kProxyKey = kRoot + "\\Proxy";
// System mode reads ProxyEnable and ProxyServer from this path, and Store writes them here in
// CurrentUser.
const std::string kInternetSettings =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

using testsupport::PutDword;
using testsupport::PutString;

// Type and data of a value; nullopt when it is missing.
std::optional<std::pair<reg::ValueType, std::string>>
Get(reg::RootKey root, const std::string& path, const std::string& name) {
    reg::Key key;
    // A failed open, including a key that does not exist, reads the same as a missing value, so
    // callers cannot tell the two apart.
    if (reg::Key::Open(root, path, reg::View::Default, reg::Access::Read, &key) != 0) {
        return std::nullopt;
    }
    reg::ValueType type = reg::ValueType::None;
    std::vector<std::uint8_t> data;
    if (key.QueryValue(name, &type, &data) != 0) {
        return std::nullopt;
    }
    // String data arrives with its terminating zero and only that one trailing zero is dropped, so
    // texts compare as plain strings; Dword data stays as four raw bytes, which is why a stored 0
    // compares equal to std::string(4, '\0').
    std::string text(data.begin(), data.end());
    if (type == reg::ValueType::String && !text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    return std::make_pair(type, text);
}

// "<missing>" cannot clash with "NOT_SET", the text stored for empty credentials, so both cases
// stay distinguishable in the assertions.
std::string UserValue(const std::string& name) {
    const auto value = Get(reg::RootKey::CurrentUser, kProxyKey, name);
    return value ? value->second : "<missing>";
}

// The older scrambled form, written by hand from its rules: each byte combined with the two key
// characters alternately; a resulting zero byte is "10", a resulting "1" is "1" and one more
// character.
std::string LegacyScrambled(const std::string& plain) {
    std::string scrambled;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        // i % 2 alternates the two key characters: even positions use kLegacyScrambleKey[0] and
        // odd positions use kLegacyScrambleKey[1]. For example, a plain byte equal to
        // kLegacyScrambleKey[0] at position 0 gives zero and is written as "10".
        const char c = static_cast<char>(plain[i] ^ kLegacyScrambleKey[i % 2]);
        if (c == '\0') {
            scrambled += "10";
        } else if (c == '1') {
            // The 'x' only fills the escape; LegacyEscapes shows that the reader drops whatever
            // character follows a '1', so any follower would do.
            scrambled += "1x";
        } else {
            scrambled += c;
        }
    }
    return scrambled;
}

// A started runtime in a fresh sandbox, with every line logged at the most detailed level.
class ProxyStore {
public:
    ProxyStore() {
        // The logger is reset before its level is raised and before the capture is installed, so
        // no line from an earlier test is still held when this one starts.
        QvLogResetForTesting();
        QvLogSetOverrideLevel(QVLOG_DEBUG1);
        log.emplace();
        // The hook records the box text and answers OK at once, so a box never blocks the test;
        // the text lets tests assert that no box appeared.
        platform::SetMessageBoxHook([this](std::string_view text, std::string_view, std::uint32_t) {
            boxes.emplace_back(text);
            return platform::kIdOk;
        });
    }
    // Teardown runs in reverse order of setup. The runtime is released only if Start ran, the
    // capture is removed before the logger reset, and the catalog language saved at construction
    // is restored because starting the runtime may change it.
    ~ProxyStore() {
        if (started_) {
            ReleaseRuntime();
        }
        platform::SetMessageBoxHook({});
        log.reset();
        QvLogResetForTesting();
        GetMessageCatalog().SetLanguage(catalogLanguage_);
    }
    // A copy would run the destructor twice and release the runtime twice.
    ProxyStore(const ProxyStore&) = delete;
    ProxyStore& operator=(const ProxyStore&) = delete;

    // An installation with a data directory and a station, so the settings-file fallback exists.
    void Install(const std::string& station) {
        // The data directory gets Basis/qv32gl.ini with a ReleaseID, which the runtime reads at
        // start; the settings-file fallback needs this installation.
        PutString(reg::RootKey::LocalMachine, kRoot, "Pfad", sandbox / "Programme/Quarn");
        PutString(reg::RootKey::LocalMachine, kRoot, "Daten", sandbox / "daten");
        // An empty station writes no Station value at all, which SettingsFileNeedsAStation relies
        // on.
        if (!station.empty()) {
            PutString(reg::RootKey::LocalMachine, kRoot, "Station", station);
        }
        testsupport::MakeDirectories(sandbox / "daten/Basis");
        testsupport::WriteFileOrFail(sandbox / "daten/Basis/qv32gl.ini",
                                     "[INSTALL]\nReleaseID=55\n");
    }
    void Start() {
        // Starting twice without Restart fails the test; the assertion returns only from this void
        // method, not from the caller.
        ASSERT_FALSE(started_);
        // Only the current-key source is requested.
        StartRuntime(QuarnRuntime::kSourceCurrentKey);
        started_ = true;
    }
    // Release and start again, as the next run of the program does.
    void Restart() {
        ReleaseRuntime();
        // started_ is cleared between release and start so that the assertion in Start holds.
        started_ = false;
        Start();
    }

    testsupport::Sandbox sandbox;
    // Installed once the logger is reset, removed before it is reset again.
    std::optional<testsupport::LogCapture> log;
    std::vector<std::string> boxes;

private:
    bool started_ = false;
    // Read at construction, before any start, so the destructor can undo any language the runtime
    // sets.
    char catalogLanguage_ = GetMessageCatalog().GetLanguage();
};

// Values written before the start; each nullopt field writes nothing, so the matching registry
// value stays missing.
struct StoredSettings {
    std::optional<std::string> mode; // "s:..." is a text value, anything else a number
    std::optional<std::string> type;
    std::optional<std::string> port;
    std::optional<std::string> host;
    // Written to CurrentUser under the Internet options path, not under kProxyKey.
    std::optional<std::uint32_t> proxyEnable;
    std::optional<std::string> proxyServer;
};

// For example, "-1" goes through stol and the cast to DWORD 0xFFFFFFFF, while "s:8080" is stored
// as the text "8080".
void PutMachine(const std::string& name, const std::optional<std::string>& value) {
    if (!value) {
        return;
    }
    if (value->starts_with("s:")) {
        PutString(reg::RootKey::LocalMachine, kProxyKey, name, value->substr(2));
    } else {
        PutDword(reg::RootKey::LocalMachine, kProxyKey, name,
                 static_cast<std::uint32_t>(std::stol(*value)));
    }
}

// The four WOP values go to LocalMachine under kProxyKey, and the two Internet options values go
// to CurrentUser.
void Store(const StoredSettings& stored) {
    PutMachine("WOPPROXY", stored.mode);
    PutMachine("WOPPROXYTYP", stored.type);
    PutMachine("WOPPROXYPORT", stored.port);
    PutMachine("WOPPROXYNAME", stored.host);
    if (stored.proxyEnable) {
        PutDword(reg::RootKey::CurrentUser, kInternetSettings, "ProxyEnable", *stored.proxyEnable);
    }
    if (stored.proxyServer) {
        PutString(reg::RootKey::CurrentUser, kInternetSettings, "ProxyServer", *stored.proxyServer);
    }
}

TEST(ProxySettings, LoadTable) {
    constexpr auto none = std::nullopt;
    const struct {
        const char* label;
        StoredSettings stored;
        std::int32_t modeOverride;
        std::int32_t mode;
        std::int32_t type;
        const char* host;
        std::int32_t port;
    } cases[] = {
        {"nothing stored: system mode without a proxy",
         {},
         0,
         eProxyModeSystem,
         eProxyTypeNone,
         "",
         0},
        {"Internet options disabled",
         {none, none, none, none, 0u, "p4:3128"},
         0,
         eProxyModeSystem,
         eProxyTypeNone,
         "",
         0},
        {"Internet options without a server",
         {none, none, none, none, 1u, none},
         0,
         eProxyModeSystem,
         eProxyTypeNone,
         "",
         0},
        {"per-protocol servers: https wins",
         {none, none, none, none, 1u, "http=p1:8080;https=p2:8443;socks=p3:1080"},
         0,
         eProxyModeSystem,
         eProxyTypeHttp,
         "p2",
         8443},
        {"socks alone",
         {none, none, none, none, 1u, "socks=p3:1080"},
         0,
         eProxyModeSystem,
         eProxyTypeSocks,
         "p3",
         1080},
        {"one server for all",
         {none, none, none, none, 1u, "p4:3128"},
         0,
         eProxyModeSystem,
         eProxyTypeHttp,
         "p4",
         3128},
        {"a proxy for plain HTTP only",
         {none, none, none, none, 1u, "ftp=f:21;http=p1:8080"},
         0,
         eProxyModeSystem,
         eProxyTypeHttp,
         "p1",
         8080},
        {"server without port",
         {none, none, none, none, 1u, "3128"},
         0,
         eProxyModeSystem,
         eProxyTypeHttp,
         "",
         3128},
        {"own mode with every value",
         {"-1", "1", "1081", "s:  socks.example  ", none, none},
         0,
         eProxyModeOwn,
         eProxyTypeSocks,
         "socks.example",
         1081},
        {"own mode as text values",
         {"s:-1", "s:0", "s:8080", "s:proxy.example", none, none},
         0,
         eProxyModeOwn,
         eProxyTypeHttp,
         "proxy.example",
         8080},
        {"HTTPS:// in capitals is cut off",
         {"-1", "0", "8443", "s:HTTPS://secure.example", none, none},
         0,
         eProxyModeOwn,
         eProxyTypeHttp,
         "secure.example",
         8443},
        {"http:// is cut off",
         {"-1", "0", "3128", "s:Http://plain.example", none, none},
         0,
         eProxyModeOwn,
         eProxyTypeHttp,
         "plain.example",
         3128},
        {"SOCKS without port gives 1080",
         {"-1", "1", none, "s:socks.example", none, none},
         0,
         eProxyModeOwn,
         eProxyTypeSocks,
         "socks.example",
         1080},
        {"HTTP without port gives 80",
         {"-1", none, none, "s:proxy.example", none, none},
         0,
         eProxyModeOwn,
         eProxyTypeHttp,
         "proxy.example",
         80},
        {"own mode with empty host: no proxy",
         {"-1", "1", "1081", "s:", none, none},
         0,
         eProxyModeOwn,
         eProxyTypeNone,
         "",
         1081},
        {"own mode with empty host, asked for: the stored type stays",
         {"-1", "1", "1081", "s:", none, none},
         -1,
         eProxyModeOwn,
         eProxyTypeSocks,
         "",
         1081},
        {"own mode without any value, asked for", {}, -1, eProxyModeOwn, eProxyTypeHttp, "", 80},
        {"override to system mode",
         {"-1", "1", "1081", "s:socks.example", 1u, "p4:3128"},
         1,
         eProxyModeSystem,
         eProxyTypeHttp,
         "p4",
         3128},
        {"direct connection",
         {"0", "1", "1081", "s:socks.example", none, none},
         0,
         eProxyModeNone,
         eProxyTypeNone,
         "",
         0},
        {"unknown stored mode", {"5", none, none, none, none, none}, 0, 5, eProxyTypeNone, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh ProxyStore per row, so the registry, the log capture and the box list start
        // empty for each case.
        ProxyStore store;
        Store(c.stored);
        store.Start();
        ProxyConfig config;
        // The load reports success in every row, including those that find no proxy.
        ASSERT_TRUE(LoadProxySettings(config, c.modeOverride));
        EXPECT_EQ(config.mode, c.mode);
        EXPECT_EQ(config.type, c.type);
        EXPECT_EQ(config.host, c.host);
        EXPECT_EQ(config.port, c.port);
        // No row stores credentials, so user and password always come back empty.
        EXPECT_EQ(config.user, "");
        EXPECT_TRUE(config.password.IsEmpty());
        // The ProxySettings log line appears exactly when a proxy type was found, and the Found
        // Proxy line then names the host followed by CRLF.
        EXPECT_EQ(store.log->Contains("[ProxySettings] ["), c.type != eProxyTypeNone);
        if (c.type != eProxyTypeNone) {
            EXPECT_TRUE(store.log->Contains(
                "[LoadProxySettings,s] - Found Proxy: " + std::string(c.host) + "\r\n"));
        }
        // No row may raise a message box.
        EXPECT_TRUE(store.boxes.empty());
    }
}

// When no proxy is found, only mode and type are set. Host, port, user and password keep whatever
// the record held before, so a caller that reuses a record must clear those fields itself.
TEST(ProxySettings, NoProxyKeepsWhatTheRecordHeld) {
    ProxyStore store;
    store.Start();
    ProxyConfig config;
    config.host = "kept";
    config.port = 1234;
    config.user = "someone";
    ASSERT_TRUE(config.password.SetText("pw"));
    ASSERT_TRUE(LoadProxySettings(config, 0));
    EXPECT_EQ(config.mode, eProxyModeSystem);
    EXPECT_EQ(config.type, eProxyTypeNone);
    EXPECT_EQ(config.host, "kept");
    EXPECT_EQ(config.port, 1234);
    EXPECT_EQ(config.user, "someone");
    EXPECT_EQ(config.password.Reveal().Text(), "pw");
}

TEST(ProxySettings, SettingsFileMigratesOnce) {
    ProxyStore store;
    // The station name selects the [Filiale1] section, so the [Other] section with mode 0 is not
    // used.
    store.Install("Filiale1");
    const std::string ini = store.sandbox / "daten/systeme.ini";
    testsupport::WriteFileOrFail(ini, "[Other]\nWOPPROXY=0\n"
                                      "[Filiale1]\nWOPPROXY=-1\nWOPPROXYTYP=1\n"
                                      "WOPPROXYNAME= old.example \nWOPPROXYPORT=1085\n");
    store.Start();
    ProxyConfig config;
    // From the file: type 1 gives SOCKS, the blanks around the host are trimmed, and the port 1085
    // is read as a number.
    ASSERT_TRUE(LoadProxySettings(config, 0));
    EXPECT_EQ(config.mode, eProxyModeOwn);
    EXPECT_EQ(config.type, eProxyTypeSocks);
    EXPECT_EQ(config.host, "old.example");
    EXPECT_EQ(config.port, 1085);

    // Written into the machine values, as numbers and text.
    const struct {
        const char* name;
        reg::ValueType type;
        std::string data;
    } written[] = {
        {"WOPPROXY", reg::ValueType::Dword, std::string("\xFF\xFF\xFF\xFF", 4)},
        {"WOPPROXYTYP", reg::ValueType::Dword, std::string("\x01\0\0\0", 4)},
        {"WOPPROXYPORT", reg::ValueType::Dword, std::string("\x3D\x04\0\0", 4)},
        {"WOPPROXYNAME", reg::ValueType::String, "old.example"},
    };
    for (const auto& w : written) {
        SCOPED_TRACE(w.name);
        const auto value = Get(reg::RootKey::LocalMachine, kProxyKey, w.name);
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(value->first, w.type);
        EXPECT_EQ(value->second, w.data);
    }

    // The next load no longer reads the settings file.
    testsupport::WriteFileOrFail(ini, "[Filiale1]\nWOPPROXY=0\nWOPPROXYNAME=new.example\n");
    // After the restart the machine values exist, so the rewritten file with mode 0 and a new host
    // is not read; mode and host stay those migrated before.
    store.Restart();
    ProxyConfig again;
    ASSERT_TRUE(LoadProxySettings(again, 0));
    EXPECT_EQ(again.mode, eProxyModeOwn);
    EXPECT_EQ(again.host, "old.example");
}

// Without a station no section is chosen, not even the section "[]" with an empty name. The mode
// therefore stays system, and nothing is migrated into the machine values.
TEST(ProxySettings, SettingsFileNeedsAStation) {
    ProxyStore store;
    store.Install("");
    testsupport::WriteFileOrFail(store.sandbox / "daten/systeme.ini", "[]\nWOPPROXY=-1\n");
    store.Start();
    ProxyConfig config;
    ASSERT_TRUE(LoadProxySettings(config, 0));
    EXPECT_EQ(config.mode, eProxyModeSystem);
    EXPECT_FALSE(Get(reg::RootKey::LocalMachine, kProxyKey, "WOPPROXY").has_value());
}

TEST(ProxySettings, CredentialsRoundTripInProtectedForm) {
    // The password and the user are searched for in the raw hive files of both roots, so neither
    // may appear there in readable form.
    const std::string password = "Pa55w0rd-only-here";
    const std::string user = "proxyuser";
    ProxyStore store;
    store.Start();
    ProxyConfig config;
    config.mode = eProxyModeOwn;
    config.type = eProxyTypeHttp;
    config.host = "proxy.example";
    config.port = 3128;
    config.user = user;
    ASSERT_TRUE(config.password.SetText(password));
    ASSERT_TRUE(SaveProxySettings(config));

    // Protected, Base64 without line breaks; the plain texts are nowhere on disk.
    const std::string storedPassword = UserValue("PROXY_PASSWORD");
    EXPECT_NE(storedPassword, "<missing>");
    // Only Base64 letters and padding are allowed, so no line breaks or other characters may be
    // present.
    EXPECT_EQ(storedPassword.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    for (const reg::RootKey root : {reg::RootKey::CurrentUser, reg::RootKey::LocalMachine}) {
        // HiveFilePath gives the file behind each root in the sandbox, so the search covers
        // everything written to disk.
        const std::string hive = testsupport::ReadFileOrFail(reg::HiveFilePath(root));
        EXPECT_EQ(hive.find(password), std::string::npos);
        EXPECT_EQ(hive.find(user), std::string::npos);
    }

    // The restart makes the next load read back from the registry instead of from the first
    // runtime's memory.
    store.Restart();
    ProxyConfig loaded;
    ASSERT_TRUE(LoadProxySettings(loaded, 0));
    EXPECT_EQ(loaded.mode, eProxyModeOwn);
    EXPECT_EQ(loaded.host, "proxy.example");
    EXPECT_EQ(loaded.port, 3128);
    EXPECT_EQ(loaded.user, user);
    EXPECT_EQ(loaded.password.Reveal().Text(), password);
    // This line shows that the credentials came from the per-user lookup rather than from the
    // service path.
    EXPECT_TRUE(store.log->Contains("[LoadProxySettings,s] - Query for User/Passwort by "
                                    "Windows-User:"));
    // The password never reaches the log.
    EXPECT_FALSE(store.log->Contains(password));

    // A copied record carries the same password.
    const ProxyConfig copy = loaded;
    EXPECT_EQ(copy.password.Reveal().Text(), password);
}

// Empty user and password are saved as the text "NOT_SET" rather than left missing; the type is
// left at its default here.
TEST(ProxySettings, EmptyCredentialsAreStoredAsNotSet) {
    ProxyStore store;
    store.Start();
    ProxyConfig config;
    config.mode = eProxyModeOwn;
    config.host = "proxy.example";
    ASSERT_TRUE(SaveProxySettings(config));
    EXPECT_EQ(UserValue("PROXY_USERNAME"), "NOT_SET");
    EXPECT_EQ(UserValue("PROXY_PASSWORD"), "NOT_SET");
}

// With mode None and type None, the mode is written as DWORD 0, which is four zero bytes. No
// per-user credentials and no host are written.
TEST(ProxySettings, WithoutProxyOnlyTheModeIsSaved) {
    ProxyStore store;
    store.Start();
    ProxyConfig direct;
    direct.mode = eProxyModeNone;
    direct.type = eProxyTypeNone;
    ASSERT_TRUE(SaveProxySettings(direct));
    EXPECT_EQ(UserValue("PROXY_USERNAME"), "<missing>");
    const auto mode = Get(reg::RootKey::LocalMachine, kProxyKey, "WOPPROXY");
    ASSERT_TRUE(mode.has_value());
    EXPECT_EQ(mode->second, std::string(4, '\0'));
    EXPECT_FALSE(Get(reg::RootKey::LocalMachine, kProxyKey, "WOPPROXYNAME").has_value());
}

// A current value of "NOT_SET" means an empty password. The legacy SeSe value is then neither read
// nor migrated, and the buffer that held "previous" is cleared.
TEST(ProxySettings, NotSetPasswordIsEmptyWithoutMigration) {
    ProxyStore store;
    PutString(reg::RootKey::CurrentUser, kProxyKey, "PROXY_PASSWORD", "NOT_SET");
    PutString(reg::RootKey::CurrentUser, kRoot + "\\SeSe", "PROXY_PASSWORD",
              LegacyScrambled("legacy"));
    store.Start();
    ProtectedBuffer password;
    ASSERT_TRUE(password.SetText("previous"));
    LoadProxyPassword(password);
    EXPECT_TRUE(password.IsEmpty());
    EXPECT_EQ(UserValue("PROXY_PASSWORD"), "NOT_SET");
}

TEST(ProxySettings, LegacyScrambledValuesMigrate) {
    // Bytes equal to a key character scramble to a zero byte ("10"); bytes that scramble to "1"
    // take an escape as well.
    const std::string password = std::string("a") + kLegacyScrambleKey[1] + kLegacyScrambleKey[0] +
                                 "b" + static_cast<char>('1' ^ kLegacyScrambleKey[0]) + "1" +
                                 "\xC3\xA4";
    const std::string user = "legacy-user";
    ProxyStore store;
    PutString(reg::RootKey::CurrentUser, kRoot + "\\SeSe", "PROXY_PASSWORD",
              LegacyScrambled(password));
    PutString(reg::RootKey::CurrentUser, kRoot + "\\SeSe", "PROXY_USERNAME", LegacyScrambled(user));
    store.Start();

    // ReadLegacyScrambledValue reads the SeSe subkey directly; a missing name gives an empty
    // secret rather than a failure.
    EXPECT_EQ(ReadLegacyScrambledValue("PROXY_PASSWORD").Text(), password);
    EXPECT_TRUE(ReadLegacyScrambledValue("MISSING").IsEmpty());

    std::string loadedUser;
    // Loading from the legacy form also stores the value under kProxyKey, as checked below.
    LoadProxyUserName(loadedUser);
    EXPECT_EQ(loadedUser, user);
    ProtectedBuffer loadedPassword;
    LoadProxyPassword(loadedPassword);
    EXPECT_EQ(loadedPassword.Reveal().Text(), password);

    // Stored in protected form at once.
    const std::string stored = UserValue("PROXY_PASSWORD");
    EXPECT_NE(stored, "<missing>");
    EXPECT_NE(stored, "NOT_SET");
    ProtectedBuffer decrypted;
    // Unprotecting with PasswordEntropy and Base64 succeeds, so the migration uses the same
    // entropy and encoding as SaveProxySettings.
    ASSERT_TRUE(DoCryptUnprotectBinary(stored, PasswordEntropy(), BlobEncoding::Base64, decrypted));
    EXPECT_EQ(decrypted.Reveal().Text(), password);
    EXPECT_NE(UserValue("PROXY_USERNAME"), "<missing>");
    EXPECT_FALSE(store.log->Contains(password));
}

// Each row shows one reading rule. "10" is a zero byte. A '1' followed by any character is a plain
// '1', and the follower is dropped. A lone '1' at the end is taken as a plain '1'. The key
// position counts decoded bytes, not stored characters, so in "1zA" the 'A' is combined with
// kLegacyScrambleKey[1].
TEST(ProxySettings, LegacyEscapes) {
    const struct {
        const char* label;
        std::string stored;
        std::vector<std::uint8_t> plain;
    } cases[] = {
        {"zero byte", "10", {static_cast<std::uint8_t>(kLegacyScrambleKey[0])}},
        {"one and any character",
         "1zA",
         {static_cast<std::uint8_t>('1' ^ kLegacyScrambleKey[0]),
          static_cast<std::uint8_t>('A' ^ kLegacyScrambleKey[1])}},
        {"a one at the end",
         "A1",
         {static_cast<std::uint8_t>('A' ^ kLegacyScrambleKey[0]),
          static_cast<std::uint8_t>('1' ^ kLegacyScrambleKey[1])}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ProxyStore store;
        PutString(reg::RootKey::CurrentUser, kRoot + "\\SeSe", "PROXY_USERNAME", c.stored);
        store.Start();
        const PlainSecret plain = ReadLegacyScrambledValue("PROXY_USERNAME");
        EXPECT_EQ(std::vector<std::uint8_t>(plain.Bytes().begin(), plain.Bytes().end()), c.plain);
    }
}

TEST(ProxySettings, ValueOfAnotherKeyReadsAsEmpty) {
    ProxyStore store;
    store.Start();
    // The values are saved and then loaded with a different XDG_CONFIG_HOME. The type still loads
    // as HTTP from the machine values, while the per-user credentials fail to unprotect and read
    // as empty.
    ProxyConfig config;
    config.mode = eProxyModeOwn;
    config.host = "proxy.example";
    config.user = "alice";
    ASSERT_TRUE(config.password.SetText("secret-of-alice"));
    ASSERT_TRUE(SaveProxySettings(config));

    // Another user's key: the values cannot be unprotected.
    testsupport::TempDir otherConfig;
    testsupport::ScopedEnv otherUser("XDG_CONFIG_HOME", otherConfig.Path());
    // The log is cleared so that the error checks below see only lines from this load.
    store.log->Clear();
    ProxyConfig loaded;
    ASSERT_TRUE(LoadProxySettings(loaded, 0));
    EXPECT_EQ(loaded.type, eProxyTypeHttp);
    EXPECT_EQ(loaded.user, "");
    EXPECT_TRUE(loaded.password.IsEmpty());
    EXPECT_TRUE(store.log->Contains("[ERROR] [RegistryStoredPasswordFunctions] ["));
    EXPECT_TRUE(store.log->Contains("[DoCryptUnprotectBinary,s] - Failed to decrypt data. "));
}

// Every text fails at decoding, before any decryption. The cases are a character outside the
// alphabet, a line break, a length that is not a multiple of four, padding whose unused bits are
// not zero, padding only, an empty text, and padding in the middle.
TEST(ProxySettings, InvalidBase64FailsToDecode) {
    const char* const texts[] = {
        "not base64!", "QUJD\nREVG", "QUJ", "QR==", "====", "", "QUJD=REVG"};
    ProxyStore store;
    store.Start();
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        store.log->Clear();
        ProtectedBuffer out;
        // Filled beforehand so the test can show that a failed decode clears the output rather
        // than leaving stale data.
        ASSERT_TRUE(out.SetText("stale"));
        EXPECT_FALSE(DoCryptUnprotectBinary(text, PasswordEntropy(), BlobEncoding::Base64, out));
        EXPECT_TRUE(out.IsEmpty());
        EXPECT_TRUE(store.log->Contains("[DoCryptUnprotectBinary,s] - Failed to decode data.\r\n"));
    }
}

TEST(ProxySettings, ProtectedFormRoundTrips) {
    ProxyStore store;
    store.Start();
    ProtectedBuffer secret;
    ASSERT_TRUE(secret.SetText("round trip"));
    const struct {
        platform::ProtectionScope scope;
        BlobEncoding encoding;
    } cases[] = {
        {platform::ProtectionScope::User, BlobEncoding::Base64},
        {platform::ProtectionScope::Machine, BlobEncoding::Base64},
        {platform::ProtectionScope::User, BlobEncoding::Raw},
    };
    for (const auto& c : cases) {
        // The trace number only labels the case; for example, encoding 1 with scope 0 shows as 10.
        SCOPED_TRACE(static_cast<int>(c.encoding) * 10 + static_cast<int>(c.scope));
        std::string text;
        ASSERT_TRUE(DoCryptProtectBinary(secret, PasswordEntropy(), c.scope, c.encoding, text));
        // The protected text must not contain the plain text, whichever scope and encoding is
        // used.
        EXPECT_EQ(text.find("round trip"), std::string::npos);
        ProtectedBuffer back;
        ASSERT_TRUE(DoCryptUnprotectBinary(text, PasswordEntropy(), c.encoding, back));
        EXPECT_EQ(back.Length(), secret.Length()); // with its terminating zero
        EXPECT_EQ(back.Reveal().Text(), "round trip");

        // Another entropy does not open it.
        std::vector<std::uint8_t> entropy(PasswordEntropy().begin(), PasswordEntropy().end());
        // Flipping one bit of the first entropy byte must be enough to make unprotecting fail.
        entropy[0] ^= 1;
        EXPECT_FALSE(DoCryptUnprotectBinary(text, entropy, c.encoding, back));
    }
    EXPECT_EQ(PasswordEntropy().size(), 40u);
}

// Service credentials under AutomatService are used only when GETPROXYUSERDATAFROMLOCALMACHINE is
// "1". A service password alone gives an empty user. A service user of "-1" with no password falls
// back to the user's own credentials, which every row saves after the start so the fallback has
// something to read.
TEST(ProxySettings, ServiceCredentialsFromTheMachine) {
    // Written by the product's automation service, in machine scope.
    const auto protect = [](const std::string& text) {
        ProtectedBuffer secret;
        EXPECT_TRUE(secret.SetText(text));
        std::string protectedText;
        EXPECT_TRUE(DoCryptProtectBinary(secret, PasswordEntropy(),
                                         platform::ProtectionScope::Machine, BlobEncoding::Base64,
                                         protectedText));
        return protectedText;
    };
    const struct {
        const char* label;
        bool serviceProperty;
        std::optional<std::string> serviceUser;
        std::optional<std::string> servicePassword;
        const char* user;
        const char* password;
    } cases[] = {
        {"service values", true, "svc", "svc-pass", "svc", "svc-pass"},
        {"service password only", true, std::nullopt, "svc-pass", "", "svc-pass"},
        {"no service values: the user's", true, "-1", std::nullopt, "win-user", "win-pass"},
        {"property not set: the user's", false, "svc", "svc-pass", "win-user", "win-pass"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ProxyStore store;
        Store({"-1", "0", "8080", "s:proxy.example", std::nullopt, std::nullopt});
        if (c.serviceProperty) {
            PutString(reg::RootKey::LocalMachine, kRoot, "GETPROXYUSERDATAFROMLOCALMACHINE", "1");
        }
        if (c.serviceUser) {
            PutString(reg::RootKey::LocalMachine, kRoot + "\\AutomatService", "PROXY_USERNAME",
                      *c.serviceUser == "-1" ? "-1" : protect(*c.serviceUser));
        }
        if (c.servicePassword) {
            PutString(reg::RootKey::LocalMachine, kRoot + "\\AutomatService", "PROXY_PASSWORD",
                      protect(*c.servicePassword));
        }
        store.Start();
        ASSERT_TRUE(SaveProxyUserName("win-user"));
        ProtectedBuffer userPassword;
        ASSERT_TRUE(userPassword.SetText("win-pass"));
        ASSERT_TRUE(SaveProxyPassword(userPassword));

        ProxyConfig config;
        ASSERT_TRUE(LoadProxySettings(config, 0));
        EXPECT_EQ(config.user, c.user);
        EXPECT_EQ(config.password.Reveal().Text(), c.password);
        // The service log line appears exactly when the property is set, even in the row where the
        // user's own credentials win.
        EXPECT_EQ(store.log->Contains("Query for User/Passwort for Automat as service"),
                  c.serviceProperty);
    }
}

} // namespace
