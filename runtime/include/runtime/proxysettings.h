// The proxy configuration of every request to the update server, and where it is stored: the
// product's machine-wide settings (mode, type, host, port), the per-user settings (protected user
// name and password), the Windows Internet options (system mode) and, for old installations, the
// settings file "systeme.ini" of the data directory, migrated into the registry on first read.
//
// The store is shared with the product's other programs, which read and write the same values.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/protectedbuffer.h"

// Where the proxy comes from. Stored values outside these are kept as read (and mean "no proxy").
enum ProxyMode : std::int32_t {
    eProxyModeNone = 0,   // direct connection
    eProxyModeSystem = 1, // the Windows Internet options
    eProxyModeOwn = -1,   // the product's own settings
};

// The kind of proxy in effect.
enum ProxyType : std::int32_t {
    eProxyTypeHttp = 0,
    eProxyTypeSocks = 1,
    eProxyTypeNone = 2, // no proxy is used
};

// The proxy choice. Copied by value; the password's copy is its encrypted bytes.
struct ProxyConfig {
    std::int32_t mode = eProxyModeNone;
    std::int32_t type = eProxyTypeHttp;
    std::string host; // without a scheme
    std::int32_t port = 0;
    std::string user;         // empty: no user
    ProtectedBuffer password; // empty: no password
};

// Fills the configuration from the store. A `modeOverride` other than 0 is taken as the mode
// instead of the stored one (the settings dialog passes the mode the user selected). False, with
// the configuration untouched, only when the product runtime cannot be provided. When no proxy is
// in effect (type eProxyTypeNone) host, port and credentials keep what they held.
[[nodiscard]] bool LoadProxySettings(ProxyConfig& config, std::int32_t modeOverride);
// Writes the configuration back: the mode; for own mode also type, port and host; and, unless no
// proxy is in effect, the credentials. False only when the product runtime cannot be provided.
bool SaveProxySettings(const ProxyConfig& config);

// The per-user credentials ("Proxy\PROXY_USERNAME", "Proxy\PROXY_PASSWORD"). A value that cannot be
// unprotected (another user's, another machine's) reads as empty. An older scrambled value found
// instead is migrated into the protected form at once.
void LoadProxyUserName(std::string& user);
void LoadProxyPassword(ProtectedBuffer& password);
// Protects and writes a non-empty value, writes "NOT_SET" for an empty one. False when nothing
// could be written.
bool SaveProxyUserName(std::string_view user);
bool SaveProxyPassword(const ProtectedBuffer& password);
// The credentials of the product's automation service (machine-wide "AutomatService" values,
// written by another program of the product).
void LoadServiceProxyCredentials(std::string& user, ProtectedBuffer& password);

// The older scrambled form of a credential: the per-user value "SeSe\<name>", read only to migrate
// it. Empty when absent.
PlainSecret ReadLegacyScrambledValue(std::string_view name);
// The two characters the older form is combined with, alternately (first, second, first, ...).
inline constexpr std::array<char, 2> kLegacyScrambleKey = {'V', 'q'};
