// One attempt to bring the current setup package from the update server onto this computer: the
// download file prepared (or an interrupted download continued), the download with progress, the
// full signature check, and the move into the slot the package is kept in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qvquarnsetup/msidownloader.h"
#include "qvquarnsetup/msifile.h"

class MainController;
class UiInterface;
struct SetupContext;

class MsiDownloadController final : public IMsiDownloaderProgressConsumer {
public:
    // Chooses the layout of the failure message.
    enum class ErrorKind : int {
        eLocalFile = 0,    // the download file or the target slot
        eBadSignature = 1, // the downloaded package is not authentic
        eRequest = 2,      // the request failed
        eOther = 3,
    };

    // The file name of a download in progress: "quarn-msi." + this.
    static constexpr std::string_view kDownloadSuffix = "tmp";
    // Appended to a download whose signature failed, so that the next attempt starts anew.
    static constexpr std::string_view kInvalidMarker =
        "<InvalidMarker Reason=\"Bad signature detected after download\" />";
    // Progress texts change at most this often.
    static constexpr std::uint64_t kTextIntervalMs = 1500;

    // `owner` keeps a downloader whose request is still running when the attempt ends.
    MsiDownloadController(MainController& owner, SetupContext& context, UiInterface& ui);
    MsiDownloadController(const MsiDownloadController&) = delete;
    MsiDownloadController& operator=(const MsiDownloadController&) = delete;

    // True: the checked package and its signature file are in the target slot and are the run's
    // present package. False: the two texts tell why, except after a cancel (both empty).
    bool Run();
    // The bytes of the package now in the download file, on the request's worker thread.
    void OnProgress(std::uint32_t bytesInFile) override;

    // After a failed Run: whether the download broke off after adding bytes to the download file,
    // so that another attempt continues further on; and where the file's valid part ends.
    bool BroughtNewBytes() const { return broughtNewBytes_; }
    std::uint32_t ValidBytes() const { return validBytes_; }

    // For the message box and for the status line.
    const std::string& MessageText() const { return messageText_; }
    const std::string& DetailText() const { return detailText_; }

private:
    bool InitSlots();
    bool PrepareDownloadFile();
    bool DownloadMsi();
    bool ValidateDownload();
    bool MoveToTargetSlot();
    void FormatErrorMessages();
    // Sets the failure's text and layout; always false.
    bool Fail(std::string message, ErrorKind kind, std::string filePath = {});

    std::string messageText_;
    std::string detailText_;
    MainController& owner_;
    SetupContext& context_;
    UiInterface& ui_;
    MsiFile downloadSlot_;
    MsiFile targetSlot_;
    std::string filePath_; // the file a failure concerns
    // Shows the download's progress; shared with the downloader, whose worker may still report
    // after a cancel when this attempt has long ended.
    std::shared_ptr<IMsiDownloaderProgressConsumer> progress_;
    bool notResumed_ = false;
    bool broughtNewBytes_ = false;
    std::uint32_t validBytes_ = 0;
    ErrorKind errorKind_ = ErrorKind::eOther;
};
