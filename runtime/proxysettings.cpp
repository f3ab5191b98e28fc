/*
 * Loads and saves the proxy configuration. LoadProxySettings picks a mode from the caller's
 * override or from the machine setting. In system mode it takes host, port and type from the
 * Windows Internet options. In own mode it takes them from the own settings, moving values found
 * only in an older settings file into the machine settings. Once a proxy is known it loads
 * credentials: from the machine-wide service values when so configured, otherwise from per-user
 * values stored in protected base64 form. Missing per-user values are taken over from the legacy
 * scrambled store and saved again in protected form.
 */
#include "runtime/proxysettings.h"

#include <vector>

#include "platform/dataprotection.h"
#include "platform/file.h"
#include "platform/registry.h"
#include "qvaux/kolvlibsystemos_identification.h"
#include "qvaux/qvlogger.h"
#include "qvaux/textutil.h"
#include "runtime/inis.h"
#include "runtime/quarnruntime.h"
#include "runtime/qvrt.h"
#include "runtime/registrystoredpasswordfunctions.h"

namespace {

namespace reg = platform::registry;

constexpr const char* kSource = "ProxySettings";
constexpr const char* kInternetSettingsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
// Read default of the per-user credentials: nothing stored.
constexpr std::string_view kUserValueAbsent = "NIXNIXNIX";
// Stored for an empty user name or password.
constexpr std::string_view kNotSet = "NOT_SET";
// Read default of the machine-wide service credentials.
constexpr std::string_view kServiceValueAbsent = "-1";

constexpr const char* kUserNameValue = "Proxy\\PROXY_USERNAME";
constexpr const char* kPasswordValue = "Proxy\\PROXY_PASSWORD";

// The settings file of old installations that the own settings are migrated from.
struct IniFallback {
    std::string path;
    std::string section;
    bool Exists() const { return !path.empty(); }
};

// No fallback when the data directory or station is empty, or when the data directory contains the
// runtime's inaccessible marker. Otherwise the file is systeme.ini in the data directory, with a
// section named after the station.
IniFallback FindIniFallback(const QuarnRuntime& runtime) {
    const std::string& dataDirectory = runtime.GetDataDirectory();
    const std::string& station = runtime.GetStationBase();
    if (dataDirectory.empty() || station.empty() ||
        dataDirectory.find(QuarnRuntime::kInaccessibleDataDirectory) != std::string::npos) {
        return {};
    }
    return {dataDirectory + "systeme.ini", station};
}

// A number of the own settings: the machine value, else the settings-file key (written into the
// machine value once, so the next read finds it there), else the fallback.
std::int32_t ReadOwnNumber(const QuarnRuntime& runtime, const IniFallback& ini,
                           std::string_view key, std::int32_t absent, std::int32_t fallback) {
    // Example: with no machine value (it reads as `absent`) and 2 in the settings file, 2 is
    // written to Proxy\<key> and returned. A settings-file value equal to `absent` also counts as
    // missing, and the fallback is never written.
    const std::string name = "Proxy\\" + std::string(key);
    const std::int32_t value = runtime.ReadSettingInt(name, absent);
    if (value != absent) {
        return value;
    }
    if (ini.Exists()) {
        const std::int32_t iniValue = GPPSEx(ini.section, key, static_cast<int>(absent), ini.path);
        if (iniValue != absent) {
            QVLOG_FN(QVLOG_DEBUG2, kSource, "LoadProxySettings",
                     "Taking over " + std::string(key) + " from " + ini.path);
            (void)runtime.WriteSettingInt(name, iniValue);
            return iniValue;
        }
    }
    return fallback;
}

std::string ReadOwnText(const QuarnRuntime& runtime, const IniFallback& ini, std::string_view key,
                        std::string_view absent) {
    // Unlike ReadOwnNumber there is no fallback: nothing found yields an empty string, never
    // `absent`, which LoadProxySettings treats as no host.
    const std::string name = "Proxy\\" + std::string(key);
    std::string value = runtime.ReadSettingString(name, absent);
    if (value != absent) {
        return value;
    }
    if (ini.Exists()) {
        std::string iniValue = GPPSEx(ini.section, key, absent, ini.path);
        if (iniValue != absent) {
            QVLOG_FN(QVLOG_DEBUG2, kSource, "LoadProxySettings",
                     "Taking over " + std::string(key) + " from " + ini.path);
            (void)runtime.WriteSettingString(name, iniValue);
            return iniValue;
        }
    }
    return {};
}

// What follows `tag` up to the next ";".
std::string_view ProtocolEntry(std::string_view server, std::size_t tagEnd) {
    // Example: in "http=a:80;https=b:8080", the offset just past "https=" gives "b:8080"; with no
    // ';' the rest of the text is returned.
    std::string_view entry = server.substr(tagEnd);
    return entry.substr(0, entry.find(';'));
}

// System mode: the proxy of the Windows Internet options. Leaves the configuration alone when they
// name no enabled proxy.
void ReadInternetOptions(ProxyConfig& config) {
    reg::Key key;
    if (reg::Key::Open(reg::RootKey::CurrentUser, kInternetSettingsKey, reg::View::Default,
                       reg::Access::Read, &key) != 0) {
        return;
    }
    reg::ValueType type = reg::ValueType::None;
    std::vector<std::uint8_t> data;
    // ProxyEnable must be a 4-byte value with some nonzero byte; a missing, differently sized or
    // zero value means no proxy.
    if (key.QueryValue("ProxyEnable", &type, &data) != 0 || data.size() != 4 ||
        (data[0] | data[1] | data[2] | data[3]) == 0) {
        return;
    }
    if (key.QueryValue("ProxyServer", &type, &data) != 0 ||
        (type != reg::ValueType::String && type != reg::ValueType::ExpandString)) {
        return;
    }
    std::string server(data.begin(), data.end());
    // Registry string data may carry its terminating zero, so the text is cut at the first one.
    server.resize(server.find('\0') == std::string::npos ? server.size() : server.find('\0'));

    // From here on the type is HTTP unless a socks entry is chosen, so a readable server value
    // always yields a proxy. An https entry wins over socks, and socks over http. Text with none
    // of the tags, such as "proxy:3128", is used whole.
    config.type = eProxyTypeHttp;
    std::string_view chosen = server;
    constexpr std::string_view kHttps = "https=";
    constexpr std::string_view kSocks = "socks=";
    constexpr std::string_view kHttp = "http=";
    if (const std::size_t https = server.find(kHttps); https != std::string::npos) {
        chosen = ProtocolEntry(server, https + kHttps.size());
    } else if (const std::size_t socks = server.find(kSocks); socks != std::string::npos) {
        config.type = eProxyTypeSocks;
        chosen = ProtocolEntry(server, socks + kSocks.size());
    } else if (const std::size_t http = server.find(kHttp); http != std::string::npos) {
        // Only a proxy for plain HTTP: used for every request rather than its "http=" text
        // becoming part of the host name.
        chosen = ProtocolEntry(server, http + kHttp.size());
    }
    // The last ':' separates host and port, so "proxy.local:8080" gives host "proxy.local" and
    // port 8080. Without a colon the host is cleared and the whole entry is read as the port.
    const std::size_t colon = chosen.rfind(':');
    if (colon == std::string_view::npos) {
        config.host.clear();
        config.port = textutil::DecimalValue(chosen);
    } else {
        config.host = std::string(chosen.substr(0, colon));
        config.port = textutil::DecimalValue(chosen.substr(colon + 1));
    }
}

void StripScheme(std::string& host) {
    if (textutil::StartsWithNoCase(host, "https://")) {
        host.erase(0, 8);
    } else if (textutil::StartsWithNoCase(host, "http://")) {
        host.erase(0, 7);
    }
}

void LoadUserCredentials(ProxyConfig& config) {
    QVLOG_FN(QVLOG_DEBUG1, kSource, "LoadProxySettings",
             "Query for User/Passwort by Windows-User:" + CKOLVLib::System::Os::GetUserName());
    LoadProxyUserName(config.user);
    LoadProxyPassword(config.password);
}

// The protected form of a credential, written to a per-user value; "NOT_SET" for an empty one.
bool SaveCredential(const char* valueName, const ProtectedBuffer& secret) {
    // The length is measured by decrypting a copy, so a secret holding only the terminator SetText
    // stores for "" is written as the marker.
    QuarnRuntime* runtime = GetRuntime();
    if (runtime == nullptr) {
        return false;
    }
    if (secret.TextLength() == 0) {
        return runtime->WriteUserSettingString(valueName, kNotSet);
    }
    std::string protectedText;
    if (!DoCryptProtectBinary(secret, PasswordEntropy(), platform::ProtectionScope::User,
                              BlobEncoding::Base64, protectedText)) {
        return false;
    }
    return runtime->WriteUserSettingString(valueName, protectedText);
}

// Absent means the value does not exist, and it is the only result after which callers consult the
// legacy store. Failed covers a missing runtime as well as a failed decryption.
enum class CredentialRead { NotSet, Unprotected, Failed, Absent };

// A per-user credential into `secret` (empty unless it was unprotected).
CredentialRead LoadCredential(const char* valueName, ProtectedBuffer& secret) {
    // Cleared first, so the buffer is empty after every result but Unprotected.
    secret.Clear();
    QuarnRuntime* runtime = GetRuntime();
    if (runtime == nullptr) {
        return CredentialRead::Failed;
    }
    const std::string stored = runtime->ReadUserSettingString(valueName, kUserValueAbsent);
    if (stored == kNotSet) {
        return CredentialRead::NotSet;
    }
    if (stored == kUserValueAbsent) {
        return CredentialRead::Absent;
    }
    return DoCryptUnprotectBinary(stored, PasswordEntropy(), BlobEncoding::Base64, secret)
               ? CredentialRead::Unprotected
               : CredentialRead::Failed;
}

} // namespace

bool LoadProxySettings(ProxyConfig& config, std::int32_t modeOverride) {
    QuarnRuntime* runtime = GetRuntime();
    if (runtime == nullptr) {
        return false;
    }
    const IniFallback ini = FindIniFallback(*runtime);

    // A nonzero override is used as is and nothing is read. Otherwise 99 marks a missing value,
    // and with no value anywhere the mode is system.
    config.mode = modeOverride != 0
                      ? modeOverride
                      : ReadOwnNumber(*runtime, ini, "WOPPROXY", 99, eProxyModeSystem);
    if (config.mode == eProxyModeSystem) {
        // Reset before reading, because ReadInternetOptions leaves the type untouched when no
        // enabled proxy is configured.
        config.type = eProxyTypeNone;
        ReadInternetOptions(config);
    } else if (config.mode == eProxyModeOwn) {
        config.type = ReadOwnNumber(*runtime, ini, "WOPPROXYTYP", 99, eProxyTypeHttp);
        // The port default depends on the type just read: 1080 for SOCKS, 80 otherwise.
        config.port = ReadOwnNumber(*runtime, ini, "WOPPROXYPORT", -1,
                                    config.type == eProxyTypeSocks ? 1080 : 80);
        config.host = ReadOwnText(*runtime, ini, "WOPPROXYNAME", "-1");
        // An empty host disables the proxy only without an override. With an override the type is
        // kept, and loading continues to the credentials.
        if (config.host.empty() && modeOverride == 0) {
            config.type = eProxyTypeNone;
        }
    } else {
        config.type = eProxyTypeNone;
    }
    // Having no proxy is still a successful load; false comes only from a missing runtime.
    if (config.type == eProxyTypeNone) {
        return true;
    }

    StripScheme(config.host);
    QVLOG_FN(QVLOG_DEBUG1, kSource, "LoadProxySettings", "Found Proxy: " + config.host);

    // Service credentials are used when this machine setting is "1". If they give neither user nor
    // password, the per-user credentials are loaded into the same fields instead.
    if (runtime->ReadSettingString("GETPROXYUSERDATAFROMLOCALMACHINE", {}) == "1") {
        QVLOG_FN(QVLOG_DEBUG1, kSource, "LoadProxySettings",
                 "Query for User/Passwort for Automat as service");
        LoadServiceProxyCredentials(config.user, config.password);
        if (config.user.empty() && config.password.TextLength() == 0) {
            LoadUserCredentials(config);
        }
    } else {
        LoadUserCredentials(config);
    }
    return true;
}

bool SaveProxySettings(const ProxyConfig& config) {
    QuarnRuntime* runtime = GetRuntime();
    if (runtime == nullptr) {
        return false;
    }
    // A failed write is not reported: the settings dialog has nothing to offer instead.
    (void)runtime->WriteSettingInt("Proxy\\WOPPROXY", config.mode);
    // Own-mode fields are written only in own mode, so other modes keep the own settings stored
    // earlier. Credentials are written only when a proxy type is set.
    if (config.mode == eProxyModeOwn) {
        (void)runtime->WriteSettingInt("Proxy\\WOPPROXYTYP", config.type);
        (void)runtime->WriteSettingInt("Proxy\\WOPPROXYPORT", config.port);
        (void)runtime->WriteSettingString("Proxy\\WOPPROXYNAME", config.host);
    }
    if (config.type != eProxyTypeNone) {
        (void)SaveProxyUserName(config.user);
        (void)SaveProxyPassword(config.password);
    }
    return true;
}

void LoadProxyUserName(std::string& user) {
    user.clear();
    ProtectedBuffer secret;
    // NotSet and Failed end with an empty name and no legacy lookup. Only Absent falls through to
    // the legacy store, and a name found there is saved in protected form, so the next load takes
    // the Unprotected path.
    switch (LoadCredential(kUserNameValue, secret)) {
    case CredentialRead::Unprotected:
        user = std::string(secret.Reveal().Text());
        return;
    case CredentialRead::NotSet:
    case CredentialRead::Failed:
        return;
    case CredentialRead::Absent:
        break;
    }
    const PlainSecret legacy = ReadLegacyScrambledValue("PROXY_USERNAME");
    if (!legacy.Text().empty()) {
        user = std::string(legacy.Text());
        (void)SaveProxyUserName(user);
    }
}

void LoadProxyPassword(ProtectedBuffer& password) {
    // LoadCredential fills the password directly. Only when the value is absent is the legacy
    // value used, and it is saved again only after SetText encrypted it into the buffer.
    if (LoadCredential(kPasswordValue, password) != CredentialRead::Absent) {
        return;
    }
    const PlainSecret legacy = ReadLegacyScrambledValue("PROXY_PASSWORD");
    if (!legacy.Text().empty() && password.SetText(legacy.Text())) {
        (void)SaveProxyPassword(password);
    }
}

bool SaveProxyUserName(std::string_view user) {
    // SaveCredential takes a ProtectedBuffer, so the name is encrypted first. An empty name still
    // succeeds here, because one zero byte is stored, and it is saved as the not-set marker.
    ProtectedBuffer secret;
    if (!secret.SetText(user)) {
        return false;
    }
    return SaveCredential(kUserNameValue, secret);
}

bool SaveProxyPassword(const ProtectedBuffer& password) {
    return SaveCredential(kPasswordValue, password);
}

void LoadServiceProxyCredentials(std::string& user, ProtectedBuffer& password) {
    // Both outputs are cleared first and then filled independently from machine settings; an
    // empty, "-1" or undecryptable value leaves its output empty.
    user.clear();
    password.Clear();
    QuarnRuntime* runtime = GetRuntime();
    if (runtime == nullptr) {
        return;
    }
    const std::string storedUser =
        runtime->ReadSettingString("AutomatService\\PROXY_USERNAME", kServiceValueAbsent);
    if (!storedUser.empty() && storedUser != kServiceValueAbsent) {
        ProtectedBuffer secret;
        if (DoCryptUnprotectBinary(storedUser, PasswordEntropy(), BlobEncoding::Base64, secret)) {
            user = std::string(secret.Reveal().Text());
        }
    }
    const std::string storedPassword =
        runtime->ReadSettingString("AutomatService\\PROXY_PASSWORD", kServiceValueAbsent);
    if (!storedPassword.empty() && storedPassword != kServiceValueAbsent) {
        (void)DoCryptUnprotectBinary(storedPassword, PasswordEntropy(), BlobEncoding::Base64,
                                     password);
    }
}

PlainSecret ReadLegacyScrambledValue(std::string_view name) {
    QuarnRuntime* runtime = GetRuntime();
    if (runtime == nullptr) {
        return {};
    }
    // Reads the per-user value under SeSe and undoes the '1' escapes. It then XORs each output
    // byte with kLegacyScrambleKey, switching between its first two entries by output position.
    std::string stored =
        runtime->ReadUserSettingString("SeSe\\" + std::string(name), kUserValueAbsent);
    if (stored == kUserValueAbsent) {
        return {};
    }
    // The output is never longer than the stored text, so it is sized to that and shrunk
    // afterwards; when plain is empty the loop does not run. Example: "a10b11" unescapes to 'a',
    // 0, 'b', '1' before the XOR, four bytes, and a lone '1' at the end stays '1'.
    PlainSecret plain(stored.size());
    std::size_t length = 0;
    for (std::size_t i = 0; i < stored.size() && !plain.IsEmpty(); ++i) {
        auto byte = static_cast<std::uint8_t>(stored[i]);
        // "1" escapes the next character: "10" is a zero byte, "1" and anything else is a "1".
        if (byte == '1' && i + 1 < stored.size()) {
            byte = stored[i + 1] == '0' ? 0 : '1';
            ++i;
        }
        plain.Data()[length] = static_cast<std::uint8_t>(
            byte ^ static_cast<std::uint8_t>(kLegacyScrambleKey[length % 2]));
        ++length;
    }
    plain.Shrink(length);
    // The stored copy is wiped before it is freed. Text() on the result stops at the first decoded
    // zero byte.
    platform::WipeMemory(stored.data(), stored.size());
    return plain;
}
