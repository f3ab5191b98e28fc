// The decisions of the internet settings dialog, apart from any widget: what its controls show for
// the stored proxy choice, which of them apply to a mode, when working offline is refused, and the
// checks before the choice is taken into the run and stored.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/protectedbuffer.h"
#include "runtime/proxysettings.h"

struct SetupContext;

namespace InternetSettings {

// Control ids of the dialog, also where a failed check puts the focus.
enum Control : int {
    kNone = 0,
    kUseInternet = 1031,
    kOffline = 1032,
    kNoProxy = 1020,
    kSystemProxy = 1021,
    kOwnProxy = 1022,
    kHttpProxy = 1023,
    kSocksProxy = 1024,
    kServer = 1025,
    kPort = 1026,
    kAuthentication = 1027,
    kUser = 1028,
    kPassword = 1029,
    kRepetition = 1030,
};

// Catalog texts the dialog shows.
inline constexpr std::uint16_t kTextNoSystemProxy = 4741;
inline constexpr std::uint16_t kTextOfflineNotPossible = 16880;
inline constexpr std::uint16_t kTextEnterServer = 12729;
inline constexpr std::uint16_t kTextEnterPort = 15695;
inline constexpr std::uint16_t kTextEnterUser = 9402;
inline constexpr std::uint16_t kTextEnterPassword = 2911;
inline constexpr std::uint16_t kTextPasswordsDiffer = 12198;
inline constexpr std::uint16_t kTextUse = 16926;

// What the controls hold. The two password texts are wiped when the record is destroyed.
struct Fields {
    Fields() = default;
    ~Fields();
    Fields(const Fields&) = delete;
    Fields& operator=(const Fields&) = delete;

    bool offline = false;
    std::int32_t mode = eProxyModeNone; // the ticked one of 1020, 1021, 1022
    bool socks = false;                 // 1024 rather than 1023
    std::string server;
    std::string port;
    bool authentication = false;
    std::string user;
    std::string password;
    std::string repetition;
};

// Which controls can be used.
struct Enabling {
    bool typeServerPort = false; // 1023-1026
    bool authentication = false; // 1027
    bool credentials = false;    // 1028-1030
};
Enabling EnableControls(std::int32_t mode, bool authenticationTicked);

// The outcome of a step: a message to show (with the information icon) and where the focus goes.
struct Outcome {
    std::uint16_t message = 0; // 0: none
    Control focus = kNone;
    bool clearRepetition = false;
    bool accepted = false; // OnOK only: the dialog ends
};

// The text of the outcome's message; empty when it has none.
std::string MessageText(const Outcome& outcome);

class Rules {
public:
    // Works on a copy of the run's proxy choice until it is confirmed.
    explicit Rules(SetupContext& context);

    // The controls' first values.
    void Initialize(Fields& fields);
    // The OK button reads text 16926 ("Use") when no installation was found.
    bool OkButtonSaysUse() const;
    // The OK button's text: "Use", or the layout's save text.
    std::string OkButtonText() const;
    // The chosen mode's proxy into the fields; in system mode without a proxy in the Internet
    // options the choice falls back to no proxy (with text 4741 when `withMessage`).
    Outcome RefreshProxyFields(Fields& fields, bool withMessage);
    // Working offline is refused when nothing usable is on the computer (text 16880; the choice
    // goes back to online).
    Outcome OnOfflineClicked(Fields& fields) const;
    // The checks; when all pass the choice goes into the run record and the store.
    Outcome OnOK(Fields& fields);

    const ProxyConfig& WorkingProxy() const { return workingProxy_; }

private:
    Outcome TakeOwnProxy(Fields& fields);
    Outcome TakeCredentials(Fields& fields);

    SetupContext& context_;
    ProxyConfig workingProxy_;
};

} // namespace InternetSettings
