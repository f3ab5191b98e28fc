/*
 * Looks up the text each control of the three windows shows, from two kinds of tables. Layout
 * texts carry a German and an English string and pick one by the catalog's language; catalog texts
 * carry a message number that FormatCatalogText turns into text. Text chooses the table by window,
 * AccessibleName serves only the main window, and an id found in no table gives an empty string.
 * The lookups are linear scans of small constant arrays, so the first entry with an id wins.
 */
#include "qvquarnsetup/dialogtexts.h"

#include <cstdint>

#include "qvquarnsetup/internetsettings.h"
#include "qvquarnsetup/setupapplication.h"
#include "runtime/messagecatalog.h"

namespace dialogtexts {

namespace {

// A text the layout carries in both languages.
struct LayoutText {
    // The control id the text belongs to; kElevationNote has 0 here, and its id is never looked
    // up.
    int id;
    // Both strings are shown exactly as written; neither goes through the catalog.
    const char* german;
    const char* english;
};

// The internet settings layout, German and English version.
constexpr LayoutText kInternetSettings[] = {
    {InternetSettings::kUsageGroup, "Internet-Nutzung", "Internet usage"},
    {InternetSettings::kUseInternet,
     "Internetverbindung verwenden und aktuelles Setup vom Updateserver herunterladen (empfohlen)",
     "Use internet connection and download current setup from update server (recommended)"},
    {InternetSettings::kOffline,
     "Keine Verbindung zum Updateserver herstellen und nur Daten verwenden, die bereits lokal "
     "vorliegen\n(das Setup kann veraltet sein)",
     "Do not connect to update server and only use data which is already is locally "
     "available\n(the setup may be outdated)"},
    {InternetSettings::kProxyGroup, "Proxy (Firewall) Einstellungen", "Proxy (firewall) settings"},
    {InternetSettings::kNoProxy, "&keinen Proxy Server verwenden", "no proxy server in use"},
    {InternetSettings::kNoProxyHint,
     "z.B. bei den meisten Einwahlverbindungen über das DFÜ-\nNetzwerk und häufig auch in "
     "kleineren lokalen Netzwerken, oder wenn ein Proxy-Client installiert ist",
     "E.g. most dial up connections, small local area network or if a proxy client is installed"},
    {InternetSettings::kSystemProxy, "Proxy-Einstellungen der Windows &Internetoptionen verwenden",
     "use proxy settings of the Windows internet options"},
    {InternetSettings::kSystemProxyHint,
     "es werden die aktuellen Einstellungen unter Internetoptionen - Verbindungen - "
     "LAN-Einstellungen - Proxyserver verwendet",
     "Use the actual settings from Internet Options - Connections - LAN Settings - Proxy Server"},
    {InternetSettings::kOwnProxy, "&Eigene Proxyeinstellungen verwenden", "use own proxy settings"},
    {InternetSettings::kHttpProxy, "&HTTP-Proxy", "&HTTP proxy"},
    {InternetSettings::kSocksProxy, "&Socks-Proxy", "&Socks proxy"},
    {InternetSettings::kServerLabel, "Server&name:", "Server name:"},
    {InternetSettings::kPortLabel, "&Port:", "&Port:"},
    {InternetSettings::kAuthenticationHint,
     "Wenn Ihr Proxyserver eine Benutzerauthentifizierung erfordert, hinterlegen Sie bitte hier "
     "die entsprechenden Daten.",
     "If your proxy server requires user authentification you can enter the relevant data here."},
    {InternetSettings::kAuthentication, "&Anmeldung am Proxy-Server nötig.",
     "Proxy server authentificaion required."},
    {InternetSettings::kUserLabel, "&Benutzername:", "&User name:"},
    {InternetSettings::kPasswordLabel, "Kennwo&rt:", "Password:"},
    {InternetSettings::kRepetitionLabel, "&Wiederholung:", "Repetition:"},
    {kIdOk, "&Speichern", "&Save"},
    {kIdCancel, "Abbrechen", "Cancel"},
};

// Names of the main window's controls that show no text of their own.
constexpr LayoutText kMainAccessibleNames[] = {
    {maindlg::kIdProgress, "Fortschritt", "Progress"},
    {maindlg::kIdMainText, "Status", "Status"},
    {maindlg::kIdDetailText, "Einzelheiten", "Details"},
};

// Not the text of any control: only ElevationNote reads it, directly and not through Find.
constexpr LayoutText kElevationNote = {0, "Erfordert Administratorrechte",
                                       "Requires administrator rights"};

// The texts of the main window's buttons and of the agreement window, from the catalog.
struct CatalogText {
    int id;
    // The message number FormatCatalogText formats; the language is left to the catalog.
    std::uint16_t text;
};

// Only the three buttons are listed; the progress bar and the status texts get an empty Text, and
// their names come from kMainAccessibleNames.
constexpr CatalogText kMainTexts[] = {
    {maindlg::kIdInternetSettings, 16881}, // "&Internet Settings..."
    {maindlg::kIdRetry, 11112},            // "Retry"
    {maindlg::kIdCancel, 12},              // "Cancel"
};

// The shared kIdOk and kIdCancel appear next to the agreement's own ids; agreementdlg::kIdText is
// not listed, so Text gives it an empty string.
constexpr CatalogText kAgreementTexts[] = {
    {agreementdlg::kIdTitle, 17027},        // "Welcome to the $PROD$ Setup"
    {agreementdlg::kIdIntroduction, 17028}, // "Before you continue ..."
    {agreementdlg::kIdConsent, 17026},      // "I have read ... and accept the agreements."
    {kIdOk, 1446},                          // "Next"
    {kIdCancel, 12},                        // "Cancel"
};

std::string InInterfaceLanguage(const LayoutText& text) {
    // Any language but 'E' gives the German text, so an unknown language falls back to German.
    return GetMessageCatalog().GetLanguage() == 'E' ? text.english : text.german;
}

// The array is taken by reference so that N is deduced and the loop walks exactly its entries.
template <std::size_t N>
std::string Find(const LayoutText (&table)[N], int id) {
    for (const LayoutText& text : table) {
        if (text.id == id) {
            return InInterfaceLanguage(text);
        }
    }
    return {};
}

template <std::size_t N>
std::string Find(const CatalogText (&table)[N], int id) {
    for (const CatalogText& text : table) {
        if (text.id == id) {
            return FormatCatalogText(text.text);
        }
    }
    return {};
}

} // namespace

std::string Title(Window window) {
    // Both versions of the internet settings layout carry the German caption.
    return window == Window::eInternetSettings ? "Internet-Einstellungen"
                                               : BuildAppName(kMajorVersionNumber);
}

std::string Text(Window window, int id) {
    // Each enumerator has a case; the return after the switch covers a value outside the
    // enumeration.
    switch (window) {
    case Window::eMain:
        return Find(kMainTexts, id);
    case Window::eAgreement:
        return Find(kAgreementTexts, id);
    case Window::eInternetSettings:
        return Find(kInternetSettings, id);
    }
    return {};
}

std::string AccessibleName(Window window, int id) {
    // The agreement and internet settings windows always give an empty name here, since their
    // controls are named by their own text.
    return window == Window::eMain ? Find(kMainAccessibleNames, id) : std::string();
}

std::string ElevationNote() {
    // Follows the layout rule of InInterfaceLanguage: English for 'E', German otherwise.
    return InInterfaceLanguage(kElevationNote);
}

} // namespace dialogtexts
