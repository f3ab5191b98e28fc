#include "qvquarnsetup/msifile.h"

#include <exception>
#include <memory>
#include <new>
#include <system_error>

#include "platform/error.h"
#include "platform/file.h"
#include "qvaux/kolvlibsystemos.h"
#include "qvaux/kolvlibutilitiesfiles.h"
#include "qvaux/qvlogger.h"
#include "qvaux/strformat.h"
#include "runtime/messagecatalog.h"

namespace {

constexpr std::string_view kSource = "msifile";

// Catalog texts of the copy's messages.
constexpr std::uint16_t kTextTargetDirectoryInvalid = 16914;
constexpr std::uint16_t kTextPath = 11070;
constexpr std::uint16_t kTextSpaceRequired = 16915;
constexpr std::uint16_t kTextOutOfMemory = 8661;

// The space hint counts in steps of 100 MB, rounded up.
constexpr std::uint32_t kSpaceStepBytes = 100'000'000;

namespace Files = CKOLVLib::Utilities::Files;
using Location = MsiSignatureFile::SignatureLocation;

std::string LastErrorText() {
    return CKOLVLib::System::Os::FormatErrorCode(platform::GetLastError());
}

std::string WithPath(const std::string& reason, const std::string& path) {
    return reason + "\n\n" + FormatCatalogText(kTextPath) + "\n" + path;
}

std::string SpaceText(std::uint32_t megabytes) {
    if (megabytes < 1000) {
        return StrFormat("%u MB", megabytes);
    }
    return StrFormat("%0.1f GB", megabytes / 1000.0);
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
    if (directory.empty()) {
        directory_.clear();
        packagePath_.clear();
        signaturePath_.clear();
        state_ = MsiFileState::eInvalidPath;
        return;
    }
    directory_ = directory;
    Files::AppendBackslash(directory_);
    packagePath_ = directory_;
    if (suffix.empty()) {
        packagePath_ += kPackageFileName;
    } else {
        packagePath_ += kSuffixedPackageFilePrefix;
        packagePath_ += suffix;
    }
    signaturePath_ = directory_ + std::string(kSignatureFileName);
    CheckFile(CheckMode::eQuick, nullptr);
}

void MsiFile::CheckFile(CheckMode mode, const std::atomic<std::uint8_t>* cancel) {
    info_.Version.clear();
    info_.PackageId.clear();
    info_.PayloadLength = 0;
    signatureLocation_ = Location::eNoSignature;

    MsiSignatureFile signature;
    signature.SetPath(packagePath_);
    signature.SetExternalSignaturePath(signaturePath_);
    switch (signature.Verify(info_, mode, cancel)) {
    case MsiSignatureFile::Result::eSuccess:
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
    if (signature.Verify(info_, CheckMode::eQuick, nullptr) != MsiSignatureFile::Result::eSuccess) {
        return false;
    }
    if (signature.GetLocation() == Location::eExternalSignature) {
        return true;
    }
    if (!signature.SaveExternalSignature()) {
        return false;
    }
    platform::File package;
    return package.Open(packagePath_, platform::FileAccess::ReadWrite,
                        platform::FileShare::ReadWrite, platform::FileDisposition::OpenExisting) &&
           package.SetLength(info_.PayloadLength) && package.Close();
}

bool MsiFile::CopyFile(const std::string& targetDirectory, IMsiFileProgressConsumer* consumer,
                       std::string& message, std::string& secondMessage,
                       const std::atomic<std::uint8_t>* cancel) {
    const auto fail = [&](std::string text, std::string spaceNote = {}) {
        secondMessage = text;
        if (!spaceNote.empty()) {
            text += "\n\n" + spaceNote;
        }
        message = std::move(text);
        QVLOG_FN(QVLOG_ERROR, kSource, "MsiFile::CopyFileA", message);
        return false;
    };
    try {
        MsiFile target;
        target.SetPath(targetDirectory, {});
        // Copying a slot onto itself would delete the signature file it is about to copy.
        if (target.GetState() == MsiFileState::eInvalidPath ||
            (!directory_.empty() && platform::IsSameFile(directory_, target.directory_))) {
            return fail(FormatCatalogText(kTextTargetDirectoryInvalid) + "\n\n" +
                        FormatCatalogText(kTextPath) + "\n" + targetDirectory);
        }
        const std::uint32_t payloadLength = info_.PayloadLength;
        const std::uint32_t requiredMegabytes = (payloadLength / kSpaceStepBytes + 1) * 100;

        platform::File source;
        if (!source.Open(packagePath_, platform::FileAccess::Read, platform::FileShare::ReadWrite,
                         platform::FileDisposition::OpenExisting)) {
            return fail(WithPath(LastErrorText(), packagePath_));
        }
        (void)platform::RemoveFile(target.packagePath_);
        (void)platform::RemoveFile(target.signaturePath_);

        platform::File output;
        if (!output.Open(target.packagePath_, platform::FileAccess::ReadWrite,
                         platform::FileShare::None, platform::FileDisposition::CreateAlways,
                         platform::FileFlags::WriteThrough)) {
            return fail(WithPath(LastErrorText(), target.packagePath_));
        }
        // Reserving the whole length first finds a full volume before any data is written.
        if (!output.SetLength(payloadLength) || !output.Seek(0, platform::SeekOrigin::Begin)) {
            const std::string reason = WithPath(LastErrorText(), target.packagePath_);
            return fail(reason,
                        FormatCatalogText(kTextSpaceRequired, {SpaceText(requiredMegabytes)}));
        }

        const std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow)
                                                         std::uint8_t[kCopyBufferSize]);
        if (!buffer) {
            return fail(FormatCatalogText(kTextOutOfMemory) + ".");
        }
        std::uint64_t copied = 0;
        for (;;) {
            std::size_t read = 0;
            if (!source.Read(buffer.get(), kCopyBufferSize, &read)) {
                return fail(WithPath(LastErrorText(), packagePath_));
            }
            if (read == 0) {
                break;
            }
            if (!output.Write(buffer.get(), read)) {
                return fail(WithPath(LastErrorText(), target.packagePath_));
            }
            copied += read;
            if (consumer != nullptr) {
                consumer->OnProgress(copied > UINT32_MAX ? UINT32_MAX
                                                         : static_cast<std::uint32_t>(copied),
                                     payloadLength);
            }
            if (cancel != nullptr && cancel->load(std::memory_order_relaxed) != 0) {
                break;
            }
        }
        if (copied < payloadLength) {
            return false;
        }
        // A failing close may mean the data never reached the disk.
        if (!output.Close()) {
            return fail(WithPath(LastErrorText(), target.packagePath_));
        }
        std::string error;
        if (!Files::CopyFile(signaturePath_, target.signaturePath_,
                             platform::CopyMode::ReplaceExisting, &error)) {
            return fail(WithPath(error, target.packagePath_));
        }
        return true;
    } catch (const std::exception&) {
        // Out of memory while assembling paths or texts.
        try {
            return fail(FormatCatalogText(kTextOutOfMemory) + ".");
        } catch (const std::exception&) {
            return false;
        }
    }
}

void MsiFile::LogState(MsiFileState state) const {
    int level = QVLOG_WARNING;
    if (state == MsiFileState::eNoFile) {
        level = QVLOG_INFO;
    } else if (state == MsiFileState::eGoodFileSize || state == MsiFileState::eGoodSignature) {
        level = QVLOG_DEBUG2;
    }
    QVLOG_FN(level, kSource, "MsiFile::LogState", [&] {
        const std::string_view name = Name(state);
        return "New state: " +
               (name.empty() ? std::to_string(static_cast<int>(state)) : std::string(name)) +
               " for " + signaturePath_ + " and " + packagePath_;
    }());
}
