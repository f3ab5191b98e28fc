// The setup's three windows by control id: the ids their layouts give the controls, and the texts
// the controls show in the interface language (catalog texts where the catalog has them, the
// layouts' own German and English texts otherwise). Every toolkit's view puts each text where its
// id says; which text and which language is decided here.
#pragma once

#include <string>

namespace dialogtexts {

enum class Window { eMain, eAgreement, eInternetSettings };

// The buttons that end a dialog, in every layout.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

// The window's title.
std::string Title(Window window);
// The text a control or static text of the window shows when the window opens; empty for one
// without text (an edit field, the status texts of the main window) and for an unknown id.
std::string Text(Window window, int id);
// The name assistive technology gives a control that shows no text of its own; empty for the
// others, whose text names them.
std::string AccessibleName(Window window, int id);
// What a button with the elevation shield tells assistive technology.
std::string ElevationNote();

} // namespace dialogtexts

namespace maindlg {

// Control ids of the main window.
inline constexpr int kIdInternetSettings = 1004;
inline constexpr int kIdProgress = 1033;
inline constexpr int kIdRetry = 1034;
inline constexpr int kIdCancel = 1035;
inline constexpr int kIdMainText = 1036;
inline constexpr int kIdDetailText = 1037;

} // namespace maindlg

namespace agreementdlg {

// Control ids of the agreement window, besides dialogtexts::kIdOk ("Next") and kIdCancel.
inline constexpr int kIdText = 1038;
inline constexpr int kIdConsent = 1039;
inline constexpr int kIdTitle = 1040;
inline constexpr int kIdIntroduction = 1041;

} // namespace agreementdlg

namespace InternetSettings {

// Static texts of the internet settings window (its controls are InternetSettings::Control).
enum Static : int {
    kUsageGroup = 1100,
    kProxyGroup = 1101,
    kNoProxyHint = 1102,
    kSystemProxyHint = 1103,
    kServerLabel = 1104,
    kPortLabel = 1105,
    kAuthenticationHint = 1106,
    kUserLabel = 1107,
    kPasswordLabel = 1108,
    kRepetitionLabel = 1109,
};

} // namespace InternetSettings
