// Applying the proxy configuration to the session of a run.
#include <atomic>
#include <cstdio>

#include "platform/error.h"
#include "platform/http.h"
#include "qvhhttprequest_internal.h"

namespace QVH {

namespace {

// Set once explicit proxy options were applied in this process; from then on a system-mode
// configuration is applied explicitly as well.
std::atomic<bool> gExplicitProxyApplied{false};

// Only the SOCKS type maps to Socks; every other type, eProxyTypeNone included, maps to Http.
platform::http::ProxyProtocol ProtocolOf(std::int32_t type) {
    return type == eProxyTypeSocks ? platform::http::ProxyProtocol::Socks
                                   : platform::http::ProxyProtocol::Http;
}

} // namespace

// Clears the process-wide flag, so a later system-mode configuration takes the platform-proxy
// branch again.
void HttpRequest::ResetProxyFlagForTesting() {
    gExplicitProxyApplied = false;
}

// Credentials are set only when a user or a password is present, and the description suffix names
// what was set. A failed credential call is logged for each item but does not stop the proxy
// choice.
bool HttpRequest::ActivateProxyConfig() {
    proxyDescription_.clear();
    std::string suffix;
    platform::http::Session& transport = session_->Transport();
    std::string error;
    if (!proxy_.user.empty() || !proxy_.password.IsEmpty()) {
        PlainSecret password = proxy_.password.Reveal();
        bool set = transport.SetProxyCredentials(proxy_.user, password.Text(), &error);
        if (!proxy_.user.empty()) {
            if (set) {
                suffix += " with user name";
            } else {
                QVLOG(QVLOG_ERROR, "qvhhttprequest",
                      "Failed to set proxy user. (Code " +
                          std::to_string(platform::GetLastError()) + ")");
            }
        }
        if (!proxy_.password.IsEmpty()) {
            if (set) {
                suffix += " and password";
            } else {
                QVLOG(QVLOG_ERROR, "qvhhttprequest",
                      "Failed to set proxy password. (Code " +
                          std::to_string(platform::GetLastError()) + ")");
            }
        }
    }
    return ApplyProxyChoice(proxy_, suffix);
}

// System mode with a type, before any explicit proxy was applied, uses the configured platform
// proxy and ignores the SetProxy result. Mode None, or System with type None, goes direct; unknown
// modes fail. A config without a host falls back to a system-mode config, or succeeds unchanged
// once an explicit proxy was applied; otherwise the named host:port is set.
bool HttpRequest::ApplyProxyChoice(const ProxyConfig& config, const std::string& suffix) {
    platform::http::Session& transport = session_->Transport();
    platform::http::ProxySettings settings;
    // The branches below all use this one copy of the flag.
    bool flag = gExplicitProxyApplied;
    if (config.mode == eProxyModeSystem && config.type != eProxyTypeNone && !flag) {
        // The platform's own proxy: on this platform that is the proxy of the internet options
        // the configuration was read from.
        proxyDescription_ = "via a systemwide configured proxy" + suffix;
        settings.kind = platform::http::ProxyKind::Configured;
        settings.configuredProtocol = ProtocolOf(config.type);
        settings.configuredHost = config.host;
        settings.configuredPort = config.port;
        std::string error;
        (void)transport.SetProxy(settings, &error);
        return true;
    }
    if (config.mode == eProxyModeNone ||
        (config.mode == eProxyModeSystem && config.type == eProxyTypeNone)) {
        settings.kind = platform::http::ProxyKind::Direct;
        proxyDescription_ = "without proxy";
    } else if (config.mode != eProxyModeOwn && config.mode != eProxyModeSystem) {
        QVLOG_FN(QVLOG_ERROR, "qvhhttprequest", "QVH::HttpRequest::ActivateProxyConfig",
                 "Failed to set proxy. Unknown mode in config.");
        return false;
    } else if (config.host.empty()) {
        if (flag) {
            return true;
        }
        ProxyConfig systemDefault;
        systemDefault.mode = eProxyModeSystem;
        // This recursion ends at once: with flag false, a system-mode config either takes the
        // first branch or goes direct.
        return ApplyProxyChoice(systemDefault, suffix);
    } else {
        char text[300];
        // Example: host "proxy" and port 8080 give "proxy:8080"; SOCKS adds "socks=" only to the
        // description. The bypass list is that host:port plus <local>.
        std::snprintf(text, sizeof(text), "%s:%ld", config.host.c_str(),
                      static_cast<long>(config.port));
        std::string proxyText = text;
        if (config.type == eProxyTypeSocks) {
            proxyText = "socks=" + proxyText;
            proxyDescription_ = "via SOCKS proxy " + proxyText + suffix;
        } else {
            proxyDescription_ = "via HTTP proxy " + proxyText + suffix;
        }
        settings.kind = platform::http::ProxyKind::Named;
        settings.protocol = ProtocolOf(config.type);
        settings.host = config.host;
        settings.port = config.port;
        settings.bypass = std::string(text) + " <local>";
    }
    std::string error;
    if (!transport.SetProxy(settings, &error)) {
        QVLOG_FN(QVLOG_ERROR, "qvhhttprequest", "QVH::HttpRequest::ActivateProxyConfig",
                 "Failed to set proxy. (Code " + std::to_string(platform::GetLastError()) + ")");
        return false;
    }
    // Set after every successful SetProxy below the first branch, direct included, so system mode
    // with a type no longer takes the first branch.
    gExplicitProxyApplied = true;
    return true;
}

} // namespace QVH
