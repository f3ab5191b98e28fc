/*
 * Writes PNG pictures of the setup's dialogs into a folder for both catalog languages and returns
 * the paths it wrote. For each sample state, a fresh SetupRun without a worker drives a main
 * dialog into that state and its texts. For the cancel questions, a ModalGrabber polls for each
 * modal window the cancel command opens, saves it and presses a named button so that the next one
 * appears. The agreement and internet settings dialogs are pictured directly, and every picture is
 * taken after Settle has handled pending events.
 */
#include "screenshots.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPixmap>
#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <functional>

#include "confirmlegalsdlg.h"
#include "internetsettingsdlg.h"
#include "maindlg.h"
#include "qvquarnsetup.h"
#include "qvquarnsetup/setupcontext.h"
#include "runtime/messagecatalog.h"

namespace {

// Catalog texts of typical steps.
constexpr std::uint16_t kTextLookingForUpdate = 16878; // "Looking for an updated setup..."
constexpr std::uint16_t kTextCheckFailed = 16877;      // "Failed to check for an updated setup."
constexpr std::uint16_t kTextCheckConnection = 16879;  // "Please check your internet connection..."
constexpr std::uint16_t kTextReason = 9625;            // "Reason:"
constexpr std::uint16_t kTextRequiresNewerWindows = 17078; // "%s cannot be installed on this..."
constexpr std::uint16_t kTextDownloading = 16884;          // "Downloading setup of %s..."
constexpr std::uint16_t kTextDownloaded = 16898;           // "Downloaded: %d%%, %d MB remaining"
constexpr std::uint16_t kTextDownloadFailed = 16900;    // "Failed to download the updated setup."
constexpr std::uint16_t kTextPreparing = 16883;         // "Preparing installation of %s..."
constexpr std::uint16_t kTextStoreFailed = 16901;       // "Failed to store the updated setup."
constexpr std::uint16_t kTextCheckAccess = 16902;       // "Please check if the mentioned file..."
constexpr std::uint16_t kTextPath = 11070;              // "Path:"
constexpr std::uint16_t kTextValidating = 16904;        // "Validating setup file"
constexpr std::uint16_t kTextSaving = 16912;            // "Saving setup file to Quarn data..."
constexpr std::uint16_t kTextInstallerPath = 16918;     // "The path of the used Quarn..."
constexpr std::uint16_t kTextRetryInstaller = 16919;    // "Please click "Retry" to carry out..."
constexpr std::uint16_t kTextStartingInstaller = 16916; // "Windows Installer is being started"
constexpr std::uint16_t kTextInstallerFailed = 16917;   // "Failed to start Windows Installer."
constexpr std::uint16_t kTextInstallerExitCode = 16924; // "The Windows Installer has exited..."
constexpr std::uint16_t kTextStarting = 16925;          // "Starting installation of %s..."
constexpr std::uint16_t kTextChecking = 16876;          // "Checking setup file..."

// One main-dialog picture: the state that ShowState applies, then the texts and progress passed to
// UpdateTextAndProgress; progress is either a UiInterface marker or a number passed as it stands.
struct Sample {
    ControllerState state;
    std::string mainText;
    std::string detailText;
    int progress;
};

// Joins the parts with a blank line between them and none before the first, so {"a","b"} gives
// "a\n\nb". An empty first part leaves text empty, so {"", "b"} gives "b" with no separator.
std::string Paragraphs(std::initializer_list<std::string> parts) {
    std::string text;
    for (const std::string& part : parts) {
        text += text.empty() ? part : "\n\n" + part;
    }
    return text;
}

// What the dialog typically shows in each state.
std::vector<Sample> Samples() {
    using S = ControllerState;
    // A fixed version and data file path fill the placeholders, so every run produces the same
    // pictures.
    const std::string version = "4.2.0.17";
    const std::string dataFile = "/home/anna/.local/share/quarn/versionsupdate/setup55/quarn.msi";
    return {
        {S::eWorkingOnSomething, LoadCatalogText(kTextChecking), "", UiInterface::ProgressMarquee},
        {S::eFinishedLegalsConfirmation, LoadCatalogText(kTextChecking), "",
         UiInterface::ProgressMarquee},
        {S::eGettingOnlineVersionInfo, LoadCatalogText(kTextLookingForUpdate), "",
         UiInterface::ProgressMarquee},
        {S::eFailedToGetOnlineVersionInfo,
         Paragraphs({LoadCatalogText(kTextCheckFailed),
                     LoadCatalogText(kTextReason) + " " + FormatCatalogText(12677, {12029}),
                     LoadCatalogText(kTextCheckConnection)}),
         "", UiInterface::ProgressHidden},
        {S::eWindowsIsBlacklisted,
         FormatCatalogText(kTextRequiresNewerWindows, {"Quarn " + version}), "",
         UiInterface::ProgressHidden},
        {S::eDownloadingMsi, FormatCatalogText(kTextDownloading, {version}),
         FormatCatalogText(kTextDownloaded, {37, 58}), 370},
        {S::eFailedToDownloadMsi,
         Paragraphs({LoadCatalogText(kTextDownloadFailed),
                     LoadCatalogText(kTextReason) + " " + FormatCatalogText(12677, {12002}),
                     LoadCatalogText(kTextCheckConnection)}),
         "", UiInterface::ProgressHidden},
        {S::ePreparingFileToExecute, FormatCatalogText(kTextPreparing, {version}), "", 640},
        {S::eFailedToPrepareFileToExecute,
         Paragraphs({LoadCatalogText(kTextStoreFailed), LoadCatalogText(kTextPath) + " " + dataFile,
                     LoadCatalogText(kTextCheckAccess)}),
         "", UiInterface::ProgressHidden},
        {S::eValidatingFileToExecute, LoadCatalogText(kTextValidating), "", 810},
        {S::eSavingMsiToDataDir, LoadCatalogText(kTextSaving), "", 450},
        {S::eStartingMsiExec, FormatCatalogText(kTextStarting, {version}),
         LoadCatalogText(kTextStartingInstaller), UiInterface::ProgressMarquee},
        {S::eFailedToStartMsiExec,
         Paragraphs({LoadCatalogText(kTextInstallerFailed),
                     FormatCatalogText(kTextInstallerExitCode, {1603}),
                     LoadCatalogText(kTextInstallerPath) + "\n" + dataFile,
                     LoadCatalogText(kTextRetryInstaller)}),
         "", UiInterface::ProgressHidden},
    };
}

// Lets pending events and layouts settle before a picture is taken.
void Settle() {
    // Several passes let events that were posted while others were handled be handled as well.
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
    }
}

bool Save(QWidget& widget, const std::string& path, std::vector<std::string>& written) {
    // No adjustSize: the picture shows the size the dialog takes by itself when its texts change.
    Settle();
    // grab renders the widget itself rather than the screen, so windows in front of it do not
    // appear in the picture.
    if (!widget.grab().save(QString::fromStdString(path), "PNG")) {
        // A failed write is reported and the path is not added to written.
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    written.push_back(path);
    return true;
}

// A zero-padded state number keeps the files in state order; state 7 gives "07".
std::string Number(int value) {
    char text[8];
    std::snprintf(text, sizeof(text), "%02d", value);
    return text;
}

void RenderMainDialog(const std::string& folder, char language, std::vector<std::string>& written) {
    for (const Sample& sample : Samples()) {
        // A new run and dialog for each sample, so nothing shown for one state carries over to the
        // next.
        SetupRun run("", WorkerMode::eNone);
        CMainDlg dialog(run);
        dialog.OnInitDialog();
        dialog.show();
        // The state goes on the context before ShowState applies its look; the texts are handed
        // over afterwards, so the picture shows them.
        run.Context().state = sample.state;
        run.ShowState();
        dialog.show();
        run.UpdateTextAndProgress(sample.mainText, sample.detailText, sample.progress);
        const std::string name = folder + "/maindlg-" + (language == 'E' ? "en" : "de") + "-state" +
                                 Number(static_cast<int>(sample.state)) + ".png";
        // The first file that cannot be written ends the main-dialog series; the cancel questions
        // and other dialogs are still rendered.
        if (!Save(dialog, name, written)) {
            return;
        }
    }
}

// Takes a picture of each modal window as it appears, then presses the named button.
class ModalGrabber {
public:
    ModalGrabber(std::vector<std::pair<std::string, QString>> steps,
                 std::vector<std::string>& written)
        : steps_(std::move(steps)), written_(written) {
        // The timer belongs to the grabber, so it fires only while the grabber lives, including
        // inside the nested modal loops of the windows it answers.
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start();
    }

private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        // Does nothing when no modal window is active, when the window already pictured is still
        // in front, when all steps are used, or when the window is not yet visible.
        if (modal == nullptr || modal == last_ || next_ >= steps_.size() || !modal->isVisible()) {
            return;
        }
        // As a QPointer, last_ becomes null once the pictured window is destroyed, so a later
        // window at the same address still counts as new.
        last_ = modal;
        const auto& [path, button] = steps_[next_++];
        Save(*modal, path, written_);
        // The button is found by object name, such as the "answer<N>" names of message box
        // buttons; if no child has that name, the window is closed so that the run can go on.
        if (auto* target = modal->findChild<QAbstractButton*>(button)) {
            target->click();
        } else {
            modal->close();
        }
    }

    std::vector<std::pair<std::string, QString>> steps_;
    std::vector<std::string>& written_;
    std::size_t next_ = 0;
    QPointer<QWidget> last_;
    QTimer timer_;
};

// The cancel questions with their task dialogs: A after a failed check, B and C while downloading.
void RenderCancelQuestions(const std::string& folder, char language,
                           std::vector<std::string>& written) {
    // With folder "/tmp/shots" and 'D', this gives "/tmp/shots/cancel-de-".
    const std::string prefix = folder + "/cancel-" + (language == 'E' ? "en" : "de") + "-";
    // Each question gives the state and uninstall mode to set and then, in order, one picture path
    // and button name for each modal window the cancel command opens.
    struct Question {
        ControllerState state;
        UninstallMode uninstall;
        std::vector<std::pair<std::string, QString>> steps;
    } const questions[] = {
        {ControllerState::eFailedToGetOnlineVersionInfo,
         UninstallMode::eUninstallNone,
         {{prefix + "taskdialog-a.png", "commonCancel"}}},
        {ControllerState::eDownloadingMsi,
         UninstallMode::eUninstallNone,
         {{prefix + "question-download.png", "answer6"},
          {prefix + "taskdialog-b.png", "commandLink99"}}},
        {ControllerState::eDownloadingMsi,
         UninstallMode::eUninstallRequested,
         {{prefix + "question-download-uninstall.png", "answer6"},
          {prefix + "taskdialog-c.png", "commandLink99"}}},
        {ControllerState::eSavingMsiToDataDir,
         UninstallMode::eUninstallNone,
         {{prefix + "question-exit.png", "answer7"}}},
    };
    for (const Question& question : questions) {
        SetupRun run("", WorkerMode::eNone);
        CMainDlg dialog(run);
        dialog.OnInitDialog();
        dialog.show();
        SetupContext& context = dialog.Context();
        context.state = question.state;
        context.uninstallMode = question.uninstall;
        // Fixed package, version and cache values give the questions' texts something to show.
        context.presentPackage.packageId = "{present}";
        context.presentPackage.version = "4.1.2.9";
        context.onlineInfo.Version = "4.2.0.17";
        context.installedLocalPackage = "/cache/1a2b.msi";
        run.ShowState();
        Settle();
        // Created before OnCancelButton, which returns only once its modal windows are closed; the
        // grabber's timer answers them from inside those loops.
        ModalGrabber grabber(question.steps, written);
        dialog.OnCancelButton();
        Settle();
    }
}

// The agreement (formatted and plain) and the internet settings (as opened, and with an own proxy
// and login being entered).
void RenderOtherDialogs(const std::string& folder, char language,
                        std::vector<std::string>& written) {
    const std::string suffix = std::string(language == 'E' ? "en" : "de") + ".png";
    SetupContext context;
    // The same context serves every dialog here, so noRtf is still true when the internet settings
    // dialog is built.
    for (const bool plain : {false, true}) {
        context.noRtf = plain;
        ConfirmLegalsDialog legals(context);
        // If the texts cannot be loaded, neither agreement nor internet settings pictures are
        // written.
        if (!legals.LoadTexts()) {
            std::fprintf(stderr, "the legal texts cannot be loaded\n");
            return;
        }
        legals.show();
        Save(legals, folder + (plain ? "/legals-plain-" : "/legals-") + suffix, written);
    }
    InternetSettingsDialog settings(context);
    settings.show();
    Save(settings, folder + "/internetsettings-" + suffix, written);
    // The two controls are clicked in this order before the second picture; qobject_cast yields
    // null for a control that is not a button, and that click is skipped.
    if (auto* own = qobject_cast<QAbstractButton*>(settings.Control(1022))) {
        own->click();
    }
    if (auto* login = qobject_cast<QAbstractButton*>(settings.Control(1027))) {
        login->click();
    }
    Save(settings, folder + "/internetsettings-own-" + suffix, written);
}

} // namespace

std::vector<std::string> RenderScreenshots(const std::string& folder) {
    std::vector<std::string> written;
    // Saved so that the caller's catalog language is restored after both passes.
    const char previous = GetMessageCatalog().GetLanguage();
    for (const char language : {'D', 'E'}) {
        // The catalog and the Qt translations are switched together, so the catalog texts and the
        // standard buttons share a language.
        GetMessageCatalog().SetLanguage(language);
        InstallQtTranslations(InterfaceLanguageOf(language));
        RenderMainDialog(folder, language, written);
        RenderCancelQuestions(folder, language, written);
        RenderOtherDialogs(folder, language, written);
    }
    GetMessageCatalog().SetLanguage(previous);
    return written;
}
