/*
 * Backs the Internet settings dialog with a working copy of the context's proxy settings.
 * Initialize fills a Fields record from that copy, RefreshProxyFields reloads the proxy fields
 * when the mode changes, and OnOfflineClicked keeps the offline choice to cases that need no
 * download. OnOK checks the entries in order and returns an Outcome naming a message and a field.
 * The context's proxy changes only when every check passes. Fields wipes both password strings
 * when it is destroyed.
 */
#include "qvquarnsetup/internetsettings.h"

#include <charconv>

#include "qvquarnsetup/dialogtexts.h"
#include "qvquarnsetup/setupcontext.h"
#include "runtime/messagecatalog.h"

namespace InternetSettings {

namespace {

constexpr int kHttpDefaultPort = 80;

// Strips spaces, tabs, CR and LF from both ends. An empty or all-blank text gives an empty string,
// and "  proxy \r\n" gives "proxy".
std::string Trimmed(const std::string& text) {
    const std::size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) {
        return {};
    }
    const std::size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// The port typed into 1026; 0 when it is no number in range.
int ParsePort(const std::string& text) {
    const std::string digits = Trimmed(text);
    int port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // The whole trimmed text must be the number. "8080x" stops early and gives 0, "-5" parses but
    // falls below 1, and "70000" is above 65535.
    if (error != std::errc() || end != digits.data() + digits.size() || port < 1 || port > 65535) {
        return 0;
    }
    return port;
}

// Writing through a volatile pointer keeps the compiler from dropping the zeroing as dead stores
// before the clear.
void Wipe(std::string& secret) {
    volatile char* bytes = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) {
        bytes[i] = 0;
    }
    secret.clear();
}

} // namespace

Fields::~Fields() {
    Wipe(password);
    Wipe(repetition);
}

// Server and port can only be edited for an own proxy. Proxy controls are enabled for an own or a
// system proxy, and credentials are enabled only with a proxy and the box ticked.
Enabling EnableControls(std::int32_t mode, bool authenticationTicked) {
    const bool proxy = mode == eProxyModeOwn || mode == eProxyModeSystem;
    return {mode == eProxyModeOwn, proxy, proxy && authenticationTicked};
}

// Edits go to workingProxy_, and context.proxy is overwritten only by a successful OnOK.
Rules::Rules(SetupContext& context) : context_(context), workingProxy_(context.proxy) {}

std::string MessageText(const Outcome& outcome) {
    return outcome.message == 0 ? std::string() : FormatCatalogText(outcome.message);
}

std::string Rules::OkButtonText() const {
    return OkButtonSaysUse()
               ? FormatCatalogText(kTextUse)
               : dialogtexts::Text(dialogtexts::Window::eInternetSettings, dialogtexts::kIdOk);
}

bool Rules::OkButtonSaysUse() const {
    return context_.dataDirectory.empty();
}

// Mode values other than system or own show as none. The repetition starts equal to the password,
// so an unchanged dialog passes the comparison in TakeCredentials.
void Rules::Initialize(Fields& fields) {
    fields.mode = workingProxy_.mode == eProxyModeSystem || workingProxy_.mode == eProxyModeOwn
                      ? workingProxy_.mode
                      : eProxyModeNone;
    fields.user = workingProxy_.user;
    const PlainSecret password = workingProxy_.password.Reveal();
    fields.password = std::string(password.Text());
    fields.repetition = fields.password;
    fields.authentication = !fields.user.empty();
    RefreshProxyFields(fields, false);
    fields.offline = context_.offline;
}

// A system proxy, or any mode once an installation exists, is loaded from stored settings, and a
// failed load leaves a default ProxyConfig. When the result names no proxy type, the fields fall
// back to none and the call repeats, which returns at once because none needs no loading.
Outcome Rules::RefreshProxyFields(Fields& fields, bool withMessage) {
    workingProxy_.mode = fields.mode;
    if (fields.mode != eProxyModeOwn && fields.mode != eProxyModeSystem) {
        return {};
    }
    ProxyConfig shown;
    if (fields.mode == eProxyModeSystem || !context_.dataDirectory.empty()) {
        (void)LoadProxySettings(shown, fields.mode);
    } else {
        // Own proxy without an installation: nothing is stored yet, start from this run's choice.
        shown = workingProxy_;
        if (shown.type == eProxyTypeNone) {
            shown.type = eProxyTypeHttp;
        }
        if (shown.port == 0) {
            shown.port = kHttpDefaultPort;
        }
    }
    workingProxy_.type = shown.type;
    fields.socks = shown.type == eProxyTypeSocks;
    fields.server = shown.host;
    fields.port = shown.port > 0 ? std::to_string(shown.port) : std::string(); // 0: none known
    if (shown.type == eProxyTypeNone) {
        // The Internet options name no proxy: a direct connection is what the user gets.
        Outcome outcome;
        if (withMessage) {
            outcome.message = kTextNoSystemProxy;
        }
        // Example: the user picks the system proxy while the Internet options name none. The
        // fields switch to none, and the message is shown only if the caller asked for it.
        fields.mode = eProxyModeNone;
        workingProxy_.mode = eProxyModeNone;
        RefreshProxyFields(fields, withMessage);
        return outcome;
    }
    return {};
}

// Working offline needs a package already on the computer, or a removal that can use the installed
// package. Otherwise the tick is undone and focus goes to the Internet choice.
Outcome Rules::OnOfflineClicked(Fields& fields) const {
    const bool presentPackage = !context_.presentPackage.packageId.empty();
    const bool removalWithInstalledPackage =
        context_.uninstallMode != UninstallMode::eUninstallNone &&
        !context_.installedLocalPackage.empty();
    if (!fields.offline || presentPackage || removalWithInstalledPackage) {
        return {};
    }
    fields.offline = false;
    return {kTextOfflineNotPossible, kUseInternet};
}

// Host is checked before port, and the first missing one is reported with the field to focus. The
// mode is set to own even when a check fails.
Outcome Rules::TakeOwnProxy(Fields& fields) {
    workingProxy_.mode = eProxyModeOwn;
    workingProxy_.host = Trimmed(fields.server);
    if (workingProxy_.host.empty()) {
        return {kTextEnterServer, kServer};
    }
    workingProxy_.port = ParsePort(fields.port);
    if (workingProxy_.port == 0) {
        return {kTextEnterPort, kPort};
    }
    workingProxy_.type = fields.socks ? eProxyTypeSocks : eProxyTypeHttp;
    return {};
}

Outcome Rules::TakeCredentials(Fields& fields) {
    // An unticked box clears any stored user and password.
    if (!fields.authentication) {
        workingProxy_.user.clear();
        workingProxy_.password.Clear();
        return {};
    }
    workingProxy_.user = Trimmed(fields.user);
    if (workingProxy_.user.empty()) {
        return {kTextEnterUser, kUser};
    }
    if (fields.password.empty()) {
        return {kTextEnterPassword, kPassword};
    }
    // Only the repetition is wiped, so the user retypes just that field.
    if (fields.repetition != fields.password) {
        Wipe(fields.repetition);
        return {kTextPasswordsDiffer, kRepetition, true};
    }
    // A password that cannot be stored is cleared rather than keeping an earlier one.
    if (!workingProxy_.password.SetText(fields.password)) {
        workingProxy_.password.Clear();
    }
    return {};
}

Outcome Rules::OnOK(Fields& fields) {
    // The online choice is taken even when a check below fails.
    context_.offline = fields.offline;
    if (fields.mode == eProxyModeOwn) {
        if (const Outcome outcome = TakeOwnProxy(fields); outcome.message != 0) {
            return outcome;
        }
    } else if (fields.mode == eProxyModeSystem) {
        workingProxy_.mode = eProxyModeSystem;
    } else {
        // No proxy is stored as "follow the Internet options" while they name none either, so a
        // proxy set up in Windows later is used.
        ProxyConfig system;
        const bool loaded = LoadProxySettings(system, eProxyModeSystem);
        workingProxy_.mode =
            loaded && system.type == eProxyTypeNone ? eProxyModeSystem : eProxyModeNone;
        workingProxy_.type = eProxyTypeNone;
    }
    // This also covers the no-proxy choice when it was stored as system mode above, so its
    // credential fields are checked too.
    if (workingProxy_.mode == eProxyModeOwn || workingProxy_.mode == eProxyModeSystem) {
        if (const Outcome outcome = TakeCredentials(fields); outcome.message != 0) {
            return outcome;
        }
    }
    // Reached only after every check passed. Saving may still fail without the user being told.
    context_.proxy = workingProxy_;
    (void)SaveProxySettings(workingProxy_); // machine-wide values may be refused; not reported
    Outcome accepted;
    accepted.accepted = true;
    return accepted;
}

} // namespace InternetSettings
