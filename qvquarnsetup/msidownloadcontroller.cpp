/*
 * Fetches the package from the server into a download slot, checks it in full and moves it to the
 * slot it is kept in. Run chains InitSlots, PrepareDownloadFile, DownloadMsi, ValidateDownload and
 * MoveToTargetSlot; the first step that fails stops the chain and leaves its message, error kind
 * and file path through Fail, which FormatErrorMessages turns into the texts shown unless the user
 * cancelled. InitSlots must run first, since every later step uses the slot paths it sets.
 * Progress reaches the dialog through one shared DownloadProgress, which a downloader parked after
 * a cancel may still hold and call.
 */
#include "qvquarnsetup/msidownloadcontroller.h"

#include <atomic>
#include <memory>
#include <new>

#include "maincontroller_messages.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/time.h"
#include "qvaux/kolvlibsystemos.h"
#include "qvaux/kolvlibutilitiesfiles.h"
#include "qvaux/qvlogger.h"
#include "qvquarnsetup/maincontroller.h"
#include "qvquarnsetup/setupcontext.h"
#include "qvquarnsetup/uiinterface.h"
#include "runtime/messagecatalog.h"

namespace {

constexpr std::string_view kSource = "msidownloadcontroller";
constexpr double kBytesPerMebibyte = 1'048'576.0;
// The last tenth of a mebibyte is not worth a text.
constexpr double kLeastRemainingMebibytes = 0.1;

// One time stamp for the whole process: a new attempt does not bring the text back sooner.
std::atomic<std::uint64_t> lastTextUpdateMs{0};

// Reads the error code the platform recorded for the latest failed call, so each caller uses it
// directly after the call that failed.
std::string LastErrorText() {
    return CKOLVLib::System::Os::FormatErrorCode(platform::GetLastError());
}

// Joins two texts with the catalog's paragraph break between them.
std::string Paragraphs(const std::string& first, const std::string& second) {
    return first + std::string(SetupTexts::kParagraph) + second;
}

// The download's progress on the main dialog, against the length of the package this attempt
// fetches. It keeps a copy of that length and refers to nothing but the dialog, which outlives
// every downloader: a downloader parked after a cancel may still report.
class DownloadProgress final : public IMsiDownloaderProgressConsumer {
public:
    // The total is copied when the controller is built, from the online info's payload length, so
    // it describes the package this attempt fetches.
    DownloadProgress(std::uint32_t total, UiInterface& ui) : total_(total), ui_(ui) {}

    void OnProgress(std::uint32_t bytesInFile) override {
        const std::uint32_t total = total_;
        // With no known length, or more bytes than expected, the bar is set full and the detail
        // text is emptied ({} is an empty text, not the unchanged marker).
        if (total == 0 || bytesInFile > total) {
            ui_.UpdateTextAndProgress(std::string(UiInterface::TextUnchanged), {}, 100);
            return;
        }
        // The position is counted in tenths of a percent. Example: 5,242,880 of 10,485,760 bytes
        // gives 500, shown as 500 / 10 = 50 percent, with (10,485,760 − 5,242,880) / 1,048,576 =
        // 5.0 MiB remaining.
        const auto progress = static_cast<std::uint32_t>(bytesInFile * 1000.0 / total);
        const double remaining = (total - bytesInFile) / kBytesPerMebibyte;
        std::string detail(UiInterface::TextUnchanged);
        const std::uint64_t now = platform::GetTickCount64();
        // The detail text changes at most once per kTextIntervalMs; between those times only the
        // bar moves, because the detail stays at the unchanged marker.
        if (now - lastTextUpdateMs.load() > MsiDownloadController::kTextIntervalMs) {
            lastTextUpdateMs = now;
            // At 0.1 MiB or less the text is not replaced, so the last one shown stays; the cast
            // below would otherwise print 0 remaining.
            if (remaining > kLeastRemainingMebibytes) {
                detail = FormatCatalogText(SetupTexts::kDownloadProgress,
                                           {progress / 10, static_cast<std::uint32_t>(remaining)});
            }
        }
        ui_.UpdateTextAndProgress(std::string(UiInterface::TextUnchanged), detail,
                                  static_cast<int>(progress));
    }

private:
    const std::uint32_t total_;
    UiInterface& ui_;
};

} // namespace

// The progress object is held by shared pointer so that a downloader parked by the owner keeps it
// alive after this controller is gone.
MsiDownloadController::MsiDownloadController(MainController& owner, SetupContext& context,
                                             UiInterface& ui)
    : owner_(owner), context_(context), ui_(ui),
      progress_(std::make_shared<DownloadProgress>(context.onlineInfo.PayloadLength, ui)) {}

bool MsiDownloadController::Run() {
    // The chain stops at the first step that returns false; no later step runs.
    if (!InitSlots() || !PrepareDownloadFile() || !DownloadMsi() || !ValidateDownload() ||
        !MoveToTargetSlot()) {
        // After a cancel no failure is reported, so both texts are cleared instead of formatted.
        if (context_.cancelRequested != 0) {
            messageText_.clear();
            detailText_.clear();
        } else {
            FormatErrorMessages();
        }
        return false;
    }
    const MsiSignatureInfo& info = targetSlot_.GetInfo();
    PresentPackage& present = context_.presentPackage;
    // The same choice InitSlots made for the target slot: the setup copy directory when the data
    // directory is on a fixed drive, otherwise the local directory.
    present.location = context_.dataDirOnFixedDrive ? PackageLocation::eLocationDataDir
                                                    : PackageLocation::eLocationLocal;
    present.packageId = info.PackageId;
    present.version = info.Version;
    // RecordVerifiedPackage reads present.location, so it runs after the location is set; the
    // identity it stores lets a later check of the present package skip the full check while the
    // file is unchanged.
    owner_.RecordVerifiedPackage();
    return true;
}

// Always returns false, so steps can return it directly; an empty path leaves the path of an
// earlier failure in place.
bool MsiDownloadController::Fail(std::string message, ErrorKind kind, std::string filePath) {
    messageText_ = std::move(message);
    errorKind_ = kind;
    if (!filePath.empty()) {
        filePath_ = std::move(filePath);
    }
    return false;
}

bool MsiDownloadController::InitSlots() {
    const std::string internalError = FormatCatalogText(SetupTexts::kInternalError);
    downloadSlot_.SetPath(context_.downloadDirectory, kDownloadSuffix);
    // An empty path for the package or its signature means no slot can be used; the code suffix
    // tells the two slots apart.
    if (downloadSlot_.GetPackagePath().empty() || downloadSlot_.GetSignaturePath().empty()) {
        return Fail(internalError + " (Code 1.1)", ErrorKind::eOther);
    }
    targetSlot_.SetPath(context_.dataDirOnFixedDrive ? context_.setupCopyDirectory
                                                     : context_.localDirectory);
    if (targetSlot_.GetPackagePath().empty() || targetSlot_.GetSignaturePath().empty()) {
        return Fail(internalError + " (Code 1.2)", ErrorKind::eOther);
    }
    return true;
}

bool MsiDownloadController::PrepareDownloadFile() {
    const std::string& path = downloadSlot_.GetPackagePath();
    // A download is resumed only when the file left behind already has the expected size and
    // belongs to the package the server offers now; anything else is removed and started anew.
    if (downloadSlot_.GetState() == MsiFileState::eGoodFileSize &&
        downloadSlot_.GetInfo().PackageId == context_.onlineInfo.PackageId) {
        QVLOG(QVLOG_DEBUG2, kSource, "Resuming download on file " + path);
        return true;
    }

    (void)platform::RemoveFile(path);
    (void)platform::RemoveFile(downloadSlot_.GetSignaturePath());
    // The file gets its final length with the signature block at its end, so that a quick check
    // recognises an interrupted download of this package later.
    const std::uint32_t payloadLength = context_.onlineInfo.PayloadLength;
    const std::vector<std::uint8_t>& block = context_.onlineRawBlock;
    platform::File file;
    if (!file.Open(path, platform::FileAccess::ReadWrite, platform::FileShare::ReadWrite,
                   platform::FileDisposition::CreateAlways)) {
        return Fail(LastErrorText(), ErrorKind::eLocalFile, path);
    }
    // Example: a payload of 10,000,000 bytes and a 512-byte block give a file of 10,000,512 bytes,
    // with the block written at offset 10,000,000. The 64-bit sum keeps the addition from
    // wrapping.
    if (!file.SetLength(std::uint64_t{payloadLength} + block.size())) {
        return Fail(Paragraphs(LastErrorText(),
                               FormatCatalogText(SetupTexts::kSpaceRequired,
                                                 {SetupTexts::RequiredSpaceText(payloadLength)})),
                    ErrorKind::eLocalFile, path);
    }
    if (!file.Seek(payloadLength, platform::SeekOrigin::Begin) ||
        !file.Write(block.data(), block.size()) || !file.Flush() || !file.Close()) {
        return Fail(LastErrorText(), ErrorKind::eLocalFile, path);
    }
    QVLOG(QVLOG_DEBUG2, kSource, "Starting new download on file " + path);
    return true;
}

bool MsiDownloadController::DownloadMsi() {
    // Allocation failure is reported as internal error Code 2 instead of throwing.
    std::unique_ptr<MsiDownloader> downloader(new (std::nothrow) MsiDownloader(progress_));
    if (!downloader) {
        return Fail(FormatCatalogText(SetupTexts::kInternalError) + " (Code 2)", ErrorKind::eOther);
    }
    downloader->SetCancelFlag(&context_.cancelRequested);
    const std::string url = context_.baseUrl + std::string(MainController::kPublishedPackageName);
    QVLOG(QVLOG_DEBUG2, kSource, "Downloading from: " + url);

    const std::string& path = downloadSlot_.GetPackagePath();
    const MsiDownloadResult result = downloader->Download(url, path, context_.proxy);
    // Only a file error or a failed request records a failure here; any other result that is not
    // complete returns false without a new message.
    if (result == MsiDownloadResult::eFileError) {
        Fail(downloader->GetMessage(), ErrorKind::eLocalFile, path);
    } else if (result == MsiDownloadResult::eRequestFailed) {
        Fail(downloader->GetMessage() + "\n\nURL:\n" + url, ErrorKind::eRequest);
    }
    // These values are kept whatever the result; notResumed_ later decides whether
    // ValidateDownload adds the purge text.
    notResumed_ = !downloader->WasResumed();
    validBytes_ = downloader->ValidBytesAfter();
    broughtNewBytes_ = result == MsiDownloadResult::eRequestFailed &&
                       downloader->ValidBytesAfter() > downloader->ValidBytesBefore();

    // A request still running after a cancel may call back into the downloader.
    if (!downloader->IsFinished()) {
        // The cancel flag is detached before the downloader is handed to the owner, which keeps it
        // until its request's worker has ended.
        downloader->SetCancelFlag(nullptr);
        owner_.KeepPendingDownloader(std::move(downloader));
    }
    return result == MsiDownloadResult::eComplete;
}

bool MsiDownloadController::ValidateDownload() {
    // The bar runs as a marquee while the full check reads the whole file.
    ui_.UpdateTextAndProgress(std::string(UiInterface::TextUnchanged),
                              FormatCatalogText(SetupTexts::kValidatingSetupFile),
                              UiInterface::ProgressMarquee);
    downloadSlot_.CheckFile(CheckMode::eFull, &context_.cancelRequested);
    // A cancel during the check ends the step without Fail, so Run clears the texts.
    if (context_.cancelRequested != 0) {
        return false;
    }
    const MsiFileState state = downloadSlot_.GetState();
    // A downloaded package carries its block; a signature beside it proves nothing about it.
    const bool internal = downloadSlot_.GetSignatureLocation() ==
                          MsiSignatureFile::SignatureLocation::eInternalSignature;
    // Only a good signature carried inside the file passes; a good signature from a separate file
    // is handled like a damaged download below.
    if (state == MsiFileState::eGoodSignature && internal) {
        return true;
    }
    const std::string& path = downloadSlot_.GetPackagePath();
    const std::string code = SetupTexts::CodeSuffix(static_cast<int>(state));
    switch (state) {
    case MsiFileState::eInvalidPath:
    case MsiFileState::eNoFile:
    case MsiFileState::eIoError:
        return Fail(FormatCatalogText(SetupTexts::kValidationAccessError) + code,
                    ErrorKind::eLocalFile, path);
    case MsiFileState::eBadSignature:
    case MsiFileState::eGoodSignature: {
        // The block is then no longer at the end, so the next attempt starts anew.
        if (!CKOLVLib::Utilities::Files::WriteTextFile(
                path, kInvalidMarker, CKOLVLib::Utilities::Files::WriteMode::Append)) {
            QVLOG(QVLOG_WARNING, kSource, "Could not mark " + path + " as invalid");
        }
        std::string message = FormatCatalogText(SetupTexts::kDownloadDamaged);
        // When the download was resumed, the message also says that the stored setup data were
        // purged.
        if (!notResumed_) {
            message += " " + FormatCatalogText(SetupTexts::kSetupDataPurged);
        }
        return Fail(std::move(message), ErrorKind::eBadSignature, path);
    }
    default:
        return Fail(FormatCatalogText(SetupTexts::kValidationError) + code, ErrorKind::eOther,
                    path);
    }
}

bool MsiDownloadController::MoveToTargetSlot() {
    // Set before the removals so a failure here counts as a local file error.
    errorKind_ = ErrorKind::eLocalFile;
    const std::string& target = targetSlot_.GetPackagePath();
    (void)platform::RemoveFile(target);
    (void)platform::RemoveFile(targetSlot_.GetSignaturePath());
    if (!platform::MovePath(downloadSlot_.GetPackagePath(), target,
                            platform::MoveMode::ReplaceExisting)) {
        return Fail(LastErrorText(), ErrorKind::eLocalFile, target);
    }
    // A quick check on the moved file must find the full size and an internal signature before the
    // signature is separated from it.
    targetSlot_.CheckFile(CheckMode::eQuick);
    const MsiFileState state = targetSlot_.GetState();
    if (state != MsiFileState::eGoodFileSize ||
        targetSlot_.GetSignatureLocation() !=
            MsiSignatureFile::SignatureLocation::eInternalSignature) {
        return Fail(FormatCatalogText(SetupTexts::kValidationError) +
                        SetupTexts::CodeSuffix(static_cast<int>(state)),
                    ErrorKind::eOther, target);
    }
    if (!targetSlot_.SeparateSignature()) {
        return Fail(FormatCatalogText(SetupTexts::kValidationError) + " (Code: 2.1)",
                    ErrorKind::eOther, target);
    }
    return true;
}

void MsiDownloadController::FormatErrorMessages() {
    const std::string message = messageText_;
    // The raw message is copied first because messageText_ is overwritten with the formatted text;
    // for a bad signature the detail repeats the message itself.
    switch (errorKind_) {
    case ErrorKind::eLocalFile:
        messageText_ = SetupTexts::FailureText(SetupTexts::kStoreFailed, message, filePath_);
        detailText_ =
            SetupTexts::WithPath(Paragraphs(FormatCatalogText(SetupTexts::kStoreFailed),
                                            FormatCatalogText(SetupTexts::kCheckFileAndSpace)),
                                 filePath_);
        break;
    case ErrorKind::eBadSignature:
        messageText_ = Paragraphs(FormatCatalogText(SetupTexts::kDownloadFailed), message);
        detailText_ = messageText_;
        break;
    case ErrorKind::eRequest:
    case ErrorKind::eOther:
        messageText_ = SetupTexts::FailureText(SetupTexts::kDownloadFailed, message);
        detailText_ = Paragraphs(FormatCatalogText(SetupTexts::kDownloadFailed),
                                 FormatCatalogText(SetupTexts::kCheckConnectionAndRetry));
        break;
    }
}

// Forwards to the shared progress object, which a parked downloader may also be calling.
void MsiDownloadController::OnProgress(std::uint32_t bytesInFile) {
    progress_->OnProgress(bytesInFile);
}
