// The setup run on the worker thread: finds the installation and the packages already on the
// computer, asks for the legal agreement, asks the update server for the current package,
// downloads, copies and checks it, and hands it to the installer. Everything the user sees goes
// through UiInterface; everything the user decides comes back through SetupContext.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qvquarnsetup/msifile.h"
#include "qvquarnsetup/setupcontext.h"
#include "qvquarnsetup/uiinterface.h"

class QuarnRuntime;
class EndOfFileDownloader;
class MsiDownloader;

class MainController final : public IMsiFileProgressConsumer {
public:
    // The release number and major version that stand in the names of files and folders.
    static constexpr std::string_view kReleaseNumber = "55";
    static constexpr std::string_view kMajorVersion = "4";
    // The published package below SetupContext::baseUrl.
    static constexpr std::string_view kPublishedPackageName = "quarn55.msis";
    // The persistent copy of the setup program in setupCopyDirectory.
    static constexpr std::string_view kPersistentCopyName = "setup.exe";
    // The installed product's registration with the installer, read in the 64-bit view.
    static constexpr std::string_view kInstallerRegistrationKey =
        "SOFTWARE\\WOW6464Node\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18"
        "\\Products\\EB5707385D92BE943A61CDBB18CE693C\\InstallProperties";
    // The last bytes of the published package fetched by the online check.
    static constexpr std::uint32_t kOnlineBlockBytes = 3072;

    // The three references must outlive the controller.
    MainController(SetupContext& context, UiInterface& ui, ILegalsConfirmation& legals);
    // Destroys the parked downloaders; their requests are closed with them.
    ~MainController();
    MainController(const MainController&) = delete;
    MainController& operator=(const MainController&) = delete;

    // The whole run; ends by asking the dialog to close.
    void Run();

    // Common parts of the steps.
    void SetState(ControllerState state);
    // The user's current decision; waits while the dialog still asks whether to cancel.
    UserAction WaitForDecision();
    std::string GetLocationDirectory(PackageLocation location) const;
    // Keeps a downloader whose request may still call back until the controller ends.
    void KeepPendingDownloader(std::unique_ptr<MsiDownloader> downloader);
    void KeepPendingDownloader(std::unique_ptr<EndOfFileDownloader> downloader);
    std::size_t PendingDownloaderCount() const;
    // Copy progress.
    void OnProgress(std::uint32_t copied, std::uint32_t total) override;

    // Every step returns true to go on and false when the run ends here.
    bool AttachRuntime();
    // Installation discovery.
    bool DetermineDirectories();
    void DetermineInstalledMsi();
    bool FindMostRecentCustomerMsi();
    bool IsCurrentUninstallMsiUsable();
    void UpdateExeInDataDir();
    // Online check.
    bool LookForUpdatedSetup();
    bool GetOnlineVersionInfo(std::string& message, bool& outdated);
    void ReportBlacklistedWindows();
    static bool WindowsVersionIsBlacklisted(const std::string& blacklist);
    // Preparation and validation.
    bool PrepareAndInstall();
    bool ConfirmLegals();
    bool DownloadMsiIfNeeded();
    bool CopySetupFile(PackageLocation from, PackageLocation to);
    MsiFileState ValidateSetupFile(PackageLocation location);
    bool ValidateBeforeRun();
    void DeleteSetupFiles(PackageLocation location);
    // The present package's file has just passed the full check: remembers it as it is now.
    void RecordVerifiedPackage();
    // The installer.
    void RunMsiexec();
    // Exit codes of the installer that are no error: success, cancelled by the user, restart
    // started, restart required.
    static bool InstallerExitMeansSuccess(std::uint32_t exitCode);

private:
    // The retry pattern after a failed attempt: the reason in a message box (warning icon), the
    // short form in the status text with the bar hidden, the failure state, and the user's
    // decision.
    UserAction ReportFailureAndWait(const std::string& message, const std::string& detail,
                                    ControllerState failedState);
    // The same without the message box, for steps that asked their own question.
    UserAction WaitAfterFailure(const std::string& detail, ControllerState failedState);
    // Ends a step on the user's decision: false when the run is cancelled.
    bool GoOn() { return WaitForDecision() != UserAction::eCancel; }
    void ClearDetailAndProgress(int progress);

    // Parts of RunMsiexec.
    struct InstallerCall;
    InstallerCall BuildInstallerCall();
    bool RemovalFollowsUpdate(const InstallerCall& call, std::uint32_t exitCode);

    // Parts of PrepareAndInstall.
    bool FinishJustUpdateMsi();
    bool PlacePackageToRun();
    enum class CopyResult {
        eCopied,
        eNotCopied, // the copy into the data directory failed; the run goes on without it
        eStopped,   // cancelled, or the user gave up
    };
    struct CopyOutcome {
        CopyResult result;
        std::string message; // why a copy into the data directory failed
    };
    CopyOutcome CopyPackage(PackageLocation from, PackageLocation to);
    enum class PackageCheck {
        eGood,    // the present package passed the full check (now or unchanged since)
        eStopped, // cancelled
        eBad,     // failed: purged, and the sequence restarted or the failure reported
    };
    // The full check of the present package with its state and texts, then purge and restart
    // when it fails.
    PackageCheck CheckPresentPackage();
    void PurgeAndRestart();
    void ReportNoAuthenticPackage();
    // The package file of a slot ("quarn.msi" in its directory); empty for no slot.
    std::string PackagePath(PackageLocation location) const;
    // The present package passed the full check and its file has not changed since.
    bool VerifiedPackageUnchanged() const;
    // The file failed a full check in this run.
    bool IsRejected(const std::string& packagePath) const;
    // A package found with its signature still appended (a split cut short): checked in full,
    // then split. False when it failed (it is purged) or the check was cancelled.
    bool FinishInterruptedSplit(MsiFile& candidate);

    SetupContext& context_;
    UiInterface& ui_;
    ILegalsConfirmation& legals_;
    QuarnRuntime* runtime_ = nullptr;
    std::vector<std::unique_ptr<EndOfFileDownloader>> pendingHeaderDownloaders_;
    std::vector<std::unique_ptr<MsiDownloader>> pendingPackageDownloaders_;
    bool retriedAfterBadLocal_ = false;
    bool retriedAfterBadDataDir_ = false;
    bool retriedAfterBadExeDir_ = false;
    // Package files that failed a full check in this run, as they were then.
    std::vector<platform::FileIdentity> rejectedPackages_;
    // The removal after a preliminary update is started at most once per run.
    bool removalAfterUpdateStarted_ = false;
};
