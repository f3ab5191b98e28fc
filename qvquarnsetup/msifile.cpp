/*
 * Keeps a package file and its signature file in one directory and reports on them. SetPath
 * derives both paths from a directory and an optional suffix; CheckFile then verifies them through
 * MsiSignatureFile, maps the verdict to an MsiFileState and logs it. CopyFile copies the package
 * to another directory: it creates a target reserved to the signed payload length, copies it in
 * buffers with progress and cancel checks, closes it and then copies the signature beside it.
 * SeparateSignature saves the signature to the external file and cuts the package to its payload
 * length. Errors become catalog texts with the affected path appended.
 */
#include "qvquarnsetup/msifile.h"

#include <exception>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

#include "maincontroller_messages.h"
#include "platform/error.h"
#include "platform/file.h"
#include "qvaux/kolvlibsystemos.h"
#include "qvaux/kolvlibutilitiesfiles.h"
#include "qvaux/qvlogger.h"
#include "runtime/messagecatalog.h"

namespace {

constexpr std::string_view kSource = "msifile";

// Catalog texts of the copy's messages.
constexpr std::uint16_t kTextTargetDirectoryInvalid = 16914;
constexpr std::uint16_t kTextPath = 11070;
constexpr std::uint16_t kTextSpaceRequired = 16915;
constexpr std::uint16_t kTextOutOfMemory = 8661;

namespace Files = CKOLVLib::Utilities::Files;
using Location = MsiSignatureFile::SignatureLocation;

std::string LastErrorText() {
    return CKOLVLib::System::Os::FormatErrorCode(platform::GetLastError());
}

// Builds "reason, blank line, path heading, path", so each message names the file it concerns.
std::string WithPath(const std::string& reason, const std::string& path) {
    return reason + "\n\n" + FormatCatalogText(kTextPath) + "\n" + path;
}

// Why a copy failed: the reason shown to the user and, for a full volume, the space it needs.
struct CopyError {
    std::string reason;
    std::string spaceNote;
};

// Always returns false, so callers can write `return Failed(...)`. Leaving out spaceNote clears
// any note set earlier.
bool Failed(CopyError* error, std::string reason, std::string spaceNote = {}) {
    error->reason = std::move(reason);
    error->spaceNote = std::move(spaceNote);
    return false;
}

// One end of a copy: the open file and its path for the messages.
struct CopyEnd {
    // Both members are references: a CopyEnd must not outlive the file and path it was built from.
    platform::File& file;
    const std::string& path;
};

struct CopyProgress {
    IMsiFileProgressConsumer* consumer;
    // A nonzero value stops the copy after the current buffer; null means the copy cannot be
    // cancelled.
    const std::atomic<std::uint8_t>* cancel;
    std::uint32_t payloadLength;
};

// Creates the target package with the payload's whole length reserved, which finds a full volume
// before any data is written.
bool CreateTarget(const std::string& path, std::uint32_t payloadLength, platform::File* output,
                  CopyError* error) {
    if (!output->Open(path, platform::FileAccess::ReadWrite, platform::FileShare::None,
                      platform::FileDisposition::CreateAlways,
                      platform::FileFlags::DurableWhenClosed)) {
        return Failed(error, WithPath(LastErrorText(), path));
    }
    // A failure to reserve the length or to seek back is reported as a possibly full volume, with
    // the space the payload needs.
    if (!output->SetLength(payloadLength) || !output->Seek(0, platform::SeekOrigin::Begin)) {
        std::string reason = WithPath(LastErrorText(), path);
        return Failed(
            error, std::move(reason),
            FormatCatalogText(kTextSpaceRequired, {SetupTexts::RequiredSpaceText(payloadLength)}));
    }
    return true;
}

// Copies piece by piece, reporting the progress, until the source ends or the user cancels;
// `copied` tells how far it came.
bool CopyData(CopyEnd from, CopyEnd to, const CopyProgress& progress, std::uint64_t* copied,
              CopyError* error) {
    // The nothrow form turns a failed allocation into the out-of-memory message instead of an
    // exception.
    const std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow)
                                                     std::uint8_t[MsiFile::kCopyBufferSize]);
    if (!buffer) {
        return Failed(error, FormatCatalogText(kTextOutOfMemory) + ".");
    }
    for (;;) {
        std::size_t read = 0;
        if (!from.file.Read(buffer.get(), MsiFile::kCopyBufferSize, &read)) {
            return Failed(error, WithPath(LastErrorText(), from.path));
        }
        // End of source counts as success here; the caller decides whether enough arrived by
        // comparing `copied` with the payload length.
        if (read == 0) {
            return true;
        }
        if (!to.file.Write(buffer.get(), read)) {
            return Failed(error, WithPath(LastErrorText(), to.path));
        }
        *copied += read;
        if (progress.consumer != nullptr) {
            // Progress is clamped to 32 bits: after 5,000,000,000 bytes the consumer sees
            // 4,294,967,295.
            progress.consumer->OnProgress(
                *copied > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(*copied),
                progress.payloadLength);
        }
        // A cancel returns true, not failure, so no error text is set. The caller sees copied
        // below the payload length and returns false.
        if (progress.cancel != nullptr && progress.cancel->load(std::memory_order_relaxed) != 0) {
            return true;
        }
    }
}

// Closes the copied package (a failing close may mean the data never reached the disk) and puts
// the signature file beside it.
bool FinishTarget(platform::File* output, const std::string& targetPackage,
                  const std::string& sourceSignature, const std::string& targetSignature,
                  CopyError* error) {
    // The file is opened DurableWhenClosed, so the close is checked before the signature is copied
    // next to it.
    if (!output->Close()) {
        return Failed(error, WithPath(LastErrorText(), targetPackage));
    }
    std::string reason;
    if (!Files::CopyFile(sourceSignature, targetSignature, platform::CopyMode::ReplaceExisting,
                         &reason)) {
        return Failed(error, WithPath(reason, targetPackage));
    }
    return true;
}

} // namespace

std::string_view Name(MsiFileState state) {
    switch (state) {
    case MsiFileState::eInvalidPath:
        return "eInvalidPath";
    case MsiFileState::eNoFile:
        return "eNoFile";
    case MsiFileState::eIoError:
        return "eIoError";
    case MsiFileState::eBadSignature:
        return "eBadSignature";
    case MsiFileState::eGoodFileSize:
        return "eGoodFileSize";
    case MsiFileState::eGoodSignature:
        return "eGoodSignature";
    case MsiFileState::eUnsupportedVersion:
        return "eUnsupportedVersion";
    case MsiFileState::eCancelledByUser:
        return "eCancelledByUser";
    }
    return {};
}

void MsiFile::SetPath(const std::string& directory, std::string_view suffix) {
    // Without a directory no check runs; the state is set directly and all paths stay empty.
    if (directory.empty()) {
        directory_.clear();
        packagePath_.clear();
        signaturePath_.clear();
        state_ = MsiFileState::eInvalidPath;
        return;
    }
    directory_ = directory;
    // The trailing backslash lets the file names below be appended directly.
    Files::AppendBackslash(directory_);
    packagePath_ = directory_;
    // The suffix only changes the package name. With suffix "x" it is kSuffixedPackageFilePrefix +
    // "x", while the signature name stays kSignatureFileName.
    if (suffix.empty()) {
        packagePath_ += kPackageFileName;
    } else {
        packagePath_ += kSuffixedPackageFilePrefix;
        packagePath_ += suffix;
    }
    signaturePath_ = directory_ + std::string(kSignatureFileName);
    // A quick check sets state_ at once, so GetState is meaningful right after SetPath.
    CheckFile(CheckMode::eQuick, nullptr);
}

void MsiFile::CheckFile(CheckMode mode, const std::atomic<std::uint8_t>* cancel) {
    // Cleared first, so a failed verify leaves no version, id, length or location from an earlier
    // check.
    info_.Version.clear();
    info_.PackageId.clear();
    info_.PayloadLength = 0;
    signatureLocation_ = Location::eNoSignature;

    MsiSignatureFile signature;
    signature.SetPath(packagePath_);
    signature.SetExternalSignaturePath(signaturePath_);
    switch (signature.Verify(info_, mode, cancel)) {
    case MsiSignatureFile::Result::eSuccess:
        // The same success means a full signature check in eFull mode but only a size check in
        // eQuick mode.
        state_ =
            mode == CheckMode::eFull ? MsiFileState::eGoodSignature : MsiFileState::eGoodFileSize;
        signatureLocation_ = signature.GetLocation();
        break;
    case MsiSignatureFile::Result::eParameterError:
        // A slot without directory stays what SetPath made it.
        state_ = MsiFileState::eInvalidPath;
        break;
    case MsiSignatureFile::Result::eReadSignatureFileNotFound:
        state_ = MsiFileState::eNoFile;
        break;
    case MsiSignatureFile::Result::eReadSignatureFileIoError:
        state_ = MsiFileState::eIoError;
        break;
    case MsiSignatureFile::Result::eReadSignatureUnsupportedVersionError:
        state_ = MsiFileState::eUnsupportedVersion;
        break;
    case MsiSignatureFile::Result::eCancelledByUser:
        state_ = MsiFileState::eCancelledByUser;
        break;
    // Every other verify result counts as a bad signature.
    default:
        state_ = MsiFileState::eBadSignature;
        break;
    }
    LogState(state_);
}

bool MsiFile::SeparateSignature() {
    MsiSignatureFile signature;
    signature.SetPath(packagePath_);
    signature.SetExternalSignaturePath(signaturePath_);
    // This quick verify also refreshes info_.PayloadLength, which the truncation below relies on.
    if (signature.Verify(info_, CheckMode::eQuick, nullptr) != MsiSignatureFile::Result::eSuccess) {
        return false;
    }
    // The signature is already in its own file, so the package needs no change.
    if (signature.GetLocation() == Location::eExternalSignature) {
        return true;
    }
    if (!signature.SaveExternalSignature()) {
        return false;
    }
    platform::File package;
    // The package is cut only after the signature has been saved outside it. If the save fails,
    // the package is left as it was.
    return package.Open(packagePath_, platform::FileAccess::ReadWrite,
                        platform::FileShare::ReadWrite, platform::FileDisposition::OpenExisting) &&
           package.SetLength(info_.PayloadLength) && package.Close();
}

bool MsiFile::CopyFile(const std::string& targetDirectory, IMsiFileProgressConsumer* consumer,
                       std::string& message, std::string& secondMessage,
                       const std::atomic<std::uint8_t>* cancel) {
    // secondMessage gets the bare reason; message gets the reason plus any space note and is
    // logged.
    const auto report = [&](CopyError error) {
        secondMessage = error.reason;
        if (!error.spaceNote.empty()) {
            error.reason += "\n\n" + error.spaceNote;
        }
        message = std::move(error.reason);
        QVLOG_FN(QVLOG_ERROR, kSource, "MsiFile::CopyFileA", message);
        return false;
    };
    try {
        MsiFile target;
        // An empty suffix gives the target the plain package name, whatever suffix this slot uses.
        target.SetPath(targetDirectory, {});
        // Copying a slot onto itself would delete the signature file it is about to copy.
        if (target.GetState() == MsiFileState::eInvalidPath ||
            (!directory_.empty() && platform::IsSameFile(directory_, target.directory_))) {
            return report(
                {WithPath(FormatCatalogText(kTextTargetDirectoryInvalid), targetDirectory), {}});
        }
        platform::File source;
        if (!source.Open(packagePath_, platform::FileAccess::Read, platform::FileShare::ReadWrite,
                         platform::FileDisposition::OpenExisting)) {
            return report({WithPath(LastErrorText(), packagePath_), {}});
        }
        (void)platform::RemoveFile(target.packagePath_);
        (void)platform::RemoveFile(target.signaturePath_);

        platform::File output;
        CopyError error;
        std::uint64_t copied = 0;
        if (!CreateTarget(target.packagePath_, info_.PayloadLength, &output, &error) ||
            !CopyData({source, packagePath_}, {output, target.packagePath_},
                      {consumer, cancel, info_.PayloadLength}, &copied, &error)) {
            return report(std::move(error));
        }
        // Cancelled, or the package ended before the length its signature gives.
        if (copied < info_.PayloadLength) {
            // message and secondMessage are left untouched on this path.
            return false;
        }
        if (!FinishTarget(&output, target.packagePath_, signaturePath_, target.signaturePath_,
                          &error)) {
            return report(std::move(error));
        }
        return true;
    } catch (const std::exception&) {
        // Out of memory while assembling paths or texts.
        try {
            // Formatting the report can throw again, so a second failure just returns false.
            return report({FormatCatalogText(kTextOutOfMemory) + ".", {}});
        } catch (const std::exception&) {
            return false;
        }
    }
}

void MsiFile::RemoveFiles() const {
    // An empty directory means SetPath cleared the paths too, so there is nothing to remove.
    if (directory_.empty()) {
        return;
    }
    (void)platform::RemoveFile(packagePath_);
    (void)platform::RemoveFile(signaturePath_);
}

void MsiFile::LogState(MsiFileState state) const {
    // A missing file is logged as info, the two good states as debug2, and every other state as a
    // warning.
    int level = QVLOG_WARNING;
    if (state == MsiFileState::eNoFile) {
        level = QVLOG_INFO;
    } else if (state == MsiFileState::eGoodFileSize || state == MsiFileState::eGoodSignature) {
        level = QVLOG_DEBUG2;
    }
    // A state value that Name does not know is logged as its number.
    QVLOG_FN(level, kSource, "MsiFile::LogState", [&] {
        const std::string_view name = Name(state);
        return "New state: " +
               (name.empty() ? std::to_string(static_cast<int>(state)) : std::string(name)) +
               " for " + signaturePath_ + " and " + packagePath_;
    }());
}
