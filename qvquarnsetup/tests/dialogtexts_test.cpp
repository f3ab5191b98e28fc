/*
 * Checks the texts the setup dialogs show in both interface languages, 'D' and 'E', switched
 * through the global message catalog. One table maps a window and control id to the expected
 * German and English label. It includes controls without a text and ids a window lacks, both of
 * which must yield an empty string. A second test covers the accessible names, the elevation note
 * and the window titles, and not all of these follow the language.
 */
#include "qvquarnsetup/dialogtexts.h"

#include <gtest/gtest.h>

#include "qvquarnsetup/internetsettings.h"
#include "runtime/messagecatalog.h"

namespace {

using dialogtexts::Window;

// Switches the catalog, and with it the interface language, for one test.
class Language {
public:
    // Saves the catalog's language on construction and restores it in the destructor. A test's
    // switch therefore does not carry into later tests, even if the test leaves early.
    explicit Language(char language) : previous_(GetMessageCatalog().GetLanguage()) {
        GetMessageCatalog().SetLanguage(language);
    }
    ~Language() { GetMessageCatalog().SetLanguage(previous_); }

private:
    char previous_;
};

TEST(DialogTextsTest, EachControlShowsItsTextInTheInterfaceLanguage) {
    struct Case {
        Window window;
        int id;
        const char* german;
        const char* english;
    };
    namespace IS = InternetSettings;
    // kIdOk and kIdCancel appear in more than one window with different texts, so a lookup must
    // depend on the window as well as the id. For example, kIdOk is "Next" in the agreement window
    // but "&Save" in the internet settings window.
    const Case cases[] = {
        // Catalog texts.
        {Window::eMain, maindlg::kIdInternetSettings, "&Interneteinstellungen...",
         "&Internet Settings..."},
        {Window::eMain, maindlg::kIdRetry, "Erneut versuchen", "Retry"},
        {Window::eMain, maindlg::kIdCancel, "Abbrechen", "Cancel"},
        {Window::eAgreement, agreementdlg::kIdTitle, "Willkommen zum Quarn-Setup",
         "Welcome to the Quarn Setup"},
        {Window::eAgreement, dialogtexts::kIdOk, "Weiter", "Next"},
        {Window::eAgreement, dialogtexts::kIdCancel, "Abbrechen", "Cancel"},
        // The internet settings layout's own two versions.
        {Window::eInternetSettings, IS::kUsageGroup, "Internet-Nutzung", "Internet usage"},
        {Window::eInternetSettings, IS::kNoProxy, "&keinen Proxy Server verwenden",
         "no proxy server in use"},
        {Window::eInternetSettings, IS::kServerLabel, "Server&name:", "Server name:"},
        {Window::eInternetSettings, IS::kAuthentication, "&Anmeldung am Proxy-Server nötig.",
         "Proxy server authentificaion required."},
        {Window::eInternetSettings, IS::kRepetitionLabel, "&Wiederholung:", "Repetition:"},
        {Window::eInternetSettings, dialogtexts::kIdOk, "&Speichern", "&Save"},
        // Controls without a text of their own, and ids the window does not have.
        {Window::eMain, maindlg::kIdMainText, "", ""},
        {Window::eAgreement, agreementdlg::kIdText, "", ""},
        {Window::eInternetSettings, IS::kServer, "", ""},
        {Window::eInternetSettings, maindlg::kIdRetry, "", ""},
    };
    // Language is the outer loop, so the catalog is switched once per language and every row is
    // checked in both.
    for (const char language : {'D', 'E'}) {
        const Language use(language);
        for (const Case& c : cases) {
            // The trace gives the language and the id, because a failing row is otherwise hard to
            // tell apart in a loop that repeats every row per language.
            SCOPED_TRACE(testing::Message() << language << " " << c.id);
            EXPECT_EQ(dialogtexts::Text(c.window, c.id), language == 'E' ? c.english : c.german);
        }
    }
}

TEST(DialogTextsTest, TheTextsWithoutCatalogEntryFollowTheLanguage) {
    struct Case {
        char language;
        const char* progress;
        const char* details;
        const char* elevation;
    };
    const Case cases[] = {
        {'D', "Fortschritt", "Einzelheiten", "Erfordert Administratorrechte"},
        {'E', "Progress", "Details", "Requires administrator rights"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        const Language use(c.language);
        // Progress and details names change with the language, but the main text is "Status" in
        // both. A button gets an empty accessible name because its own text names it.
        EXPECT_EQ(dialogtexts::AccessibleName(Window::eMain, maindlg::kIdProgress), c.progress);
        EXPECT_EQ(dialogtexts::AccessibleName(Window::eMain, maindlg::kIdDetailText), c.details);
        EXPECT_EQ(dialogtexts::AccessibleName(Window::eMain, maindlg::kIdMainText), "Status");
        // A button is named by its text.
        EXPECT_EQ(dialogtexts::AccessibleName(Window::eMain, maindlg::kIdRetry), "");
        EXPECT_EQ(dialogtexts::ElevationNote(), c.elevation);
        // The titles do not change with the language: the main and agreement windows share one
        // product title in both rows.
        EXPECT_EQ(dialogtexts::Title(Window::eMain), "Quarn 4 Setup");
        EXPECT_EQ(dialogtexts::Title(Window::eAgreement), "Quarn 4 Setup");
        // Both versions of the internet settings layout carry the German caption.
        EXPECT_EQ(dialogtexts::Title(Window::eInternetSettings), "Internet-Einstellungen");
    }
}

} // namespace
