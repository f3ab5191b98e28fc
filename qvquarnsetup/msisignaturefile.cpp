/*
 * Locates, checks and applies the signature block of a setup package file. ReadSignature reads the
 * file's tail, hands it to MsiSignatureData and maps that class's results onto this class's own.
 * LoadSignature tries the package itself and, only when it has no block, the external signature
 * file, recording in location_ where the block came from. Verify runs CheckPackage, which checks
 * the file length against the signed payload length and then, depending on the mode, the whole
 * payload, its signed tail or nothing more. SaveExternalSignature writes the loaded block to the
 * external path and reads it back to confirm it.
 */
#include "qvquarnsetup/msisignaturefile.h"

#include <exception>
#include <vector>

#include "platform/file.h"
#include "qvaux/kolvlibutilitiesfiles.h"
#include "qvaux/qvlogger.h"
#include "qvquarnsetup/signatureverifier.h"

namespace {

constexpr std::string_view kSource = "msisignaturefile";

using Result = MsiSignatureFile::Result;
namespace Files = CKOLVLib::Utilities::Files;

// Reads exactly `count` bytes at the end of an open file of `length` bytes.
bool ReadEnd(platform::File& file, std::uint64_t length, std::size_t count,
             std::vector<std::uint8_t>& out) {
    // A request for more bytes than the file holds fails rather than seeking before the start.
    if (count > length) {
        return false;
    }
    out.assign(count, 0);
    if (!file.Seek(static_cast<std::int64_t>(length - count), platform::SeekOrigin::Begin)) {
        return false;
    }
    std::size_t done = 0;
    // Read may return fewer bytes than asked, so this loops. A read of 0 bytes counts as a
    // failure, which keeps a file that shrank in the meantime from looping forever.
    while (done < count) {
        std::size_t read = 0;
        if (!file.Read(out.data() + done, count - done, &read) || read == 0) {
            return false;
        }
        done += read;
    }
    return true;
}

Result FromDataResult(MsiSignatureData::Result result, const MsiSignatureData& data) {
    switch (result) {
    case MsiSignatureData::Result::eSuccess:
        // A block that verifies but has another signature kind is treated like an unknown format
        // and is not accepted.
        return data.GetSignatureKind() == MsiSignatureFile::kSetupSignatureKind
                   ? Result::eSuccess
                   : Result::eReadSignatureUnsupportedVersionError;
    case MsiSignatureData::Result::eTagNotFound:
        return Result::eReadSignatureTagNotFound;
    case MsiSignatureData::Result::eTagError:
    // Both a malformed tag and a length that points outside the read bytes come out as a tag
    // error.
    case MsiSignatureData::Result::eRawDataTooSmall:
        return Result::eReadSignatureTagError;
    case MsiSignatureData::Result::eSignatureMismatchError:
        return Result::eReadSignatureInvalidSignatureError;
    case MsiSignatureData::Result::eInternalError:
        return Result::eReadSignatureInternalError;
    case MsiSignatureData::Result::eUnsupportedVersionError:
        return Result::eReadSignatureUnsupportedVersionError;
    }
    // Reached only for a value outside the enumeration.
    return Result::eReadSignatureInternalError;
}

bool LoadSigningKey(SignatureVerifier& verifier) {
    const std::vector<std::uint8_t> key = SigningPublicKey();
    return verifier.LoadPublicKey(key.data(), key.size());
}

} // namespace

std::string_view MsiSignatureFile::Name(Result result) {
    switch (result) {
    case Result::eSuccess:
        return "eSuccess";
    case Result::eParameterError:
        return "eParameterError";
    case Result::eReadSignatureFileNotFound:
        return "eReadSignatureFileNotFound";
    case Result::eReadSignatureFileIoError:
        return "eReadSignatureFileIoError";
    case Result::eReadSignatureTagNotFound:
        return "eReadSignatureTagNotFound";
    case Result::eReadSignatureTagError:
        return "eReadSignatureTagError";
    case Result::eReadSignatureDataError:
        return "eReadSignatureDataError";
    case Result::eReadSignatureInvalidSignatureError:
        return "eReadSignatureInvalidSignatureError";
    case Result::eReadSignatureInternalError:
        return "eReadSignatureInternalError";
    case Result::eReadSignatureUnsupportedVersionError:
        return "eReadSignatureUnsupportedVersionError";
    case Result::eVerifyReadPayloadFileIoError:
        return "eVerifyReadPayloadFileIoError";
    case Result::ePayloadSignatureMismatchError:
        return "ePayloadSignatureMismatchError";
    case Result::eCancelledByUser:
        return "eCancelledByUser";
    }
    return {};
}

std::string_view MsiSignatureFile::Name(SignatureLocation location) {
    switch (location) {
    case SignatureLocation::eNoSignature:
        return "eNoSignature";
    case SignatureLocation::eInternalSignature:
        return "eInternalSignature";
    case SignatureLocation::eExternalSignature:
        return "eExternalSignature";
    }
    return {};
}

MsiSignatureFile::Result MsiSignatureFile::ReadSignature(const std::string& filePath,
                                                         MsiSignatureData& data) {
    Result result = Result::eReadSignatureFileIoError;
    std::vector<std::uint8_t> end;
    // A missing file is reported separately. A file that cannot be opened, is empty or cannot be
    // read keeps the initial eReadSignatureFileIoError.
    if (filePath.empty() || Files::GetPathKind(filePath) == Files::kPathMissing) {
        result = Result::eReadSignatureFileNotFound;
    } else {
        platform::File file;
        std::uint64_t length = 0;
        if (file.Open(filePath, platform::FileAccess::Read, platform::FileShare::ReadWrite,
                      platform::FileDisposition::OpenExisting) &&
            file.GetLength(&length) && length != 0) {
            // Only the last kSignatureReadSize bytes are read, or the whole file when it is
            // shorter, so the block must fit inside that tail.
            const std::size_t count =
                length < kSignatureReadSize ? static_cast<std::size_t>(length) : kSignatureReadSize;
            if (ReadEnd(file, length, count, end)) {
                result = Result::eSuccess;
            }
        }
    }
    if (result == Result::eSuccess) {
        // A tail no longer than the minimum data size cannot hold a block and counts as having
        // none.
        if (end.size() <= MsiSignatureData::kMinimumDataSize) {
            result = Result::eReadSignatureTagNotFound;
        } else {
            result = FromDataResult(data.ParseAndVerify(end.data(), end.size()), data);
        }
    }
    LogResult("ReadSignature", result, filePath, {});
    return result;
}

MsiSignatureFile::Result MsiSignatureFile::LoadSignature(MsiSignatureData& data) {
    // Reset first so that a failed load never leaves an earlier location behind.
    location_ = SignatureLocation::eNoSignature;
    Result result = ReadSignature(path_, data);
    if (result == Result::eSuccess) {
        location_ = SignatureLocation::eInternalSignature;
        QVLOG_FN(QVLOG_DEBUG2, kSource, "MsiSignatureFile::LoadSignature",
                 path_ + " has an internal signature");
    } else if (result == Result::eReadSignatureTagNotFound && !externalSignaturePath_.empty()) {
        // Only a package without any block may use an external one: a damaged or foreign internal
        // block is final.
        result = ReadSignature(externalSignaturePath_, data);
        // A missing external file leaves eNoSignature. Any other outcome, failed checks included,
        // marks the signature as external.
        if (result != Result::eReadSignatureFileNotFound) {
            location_ = SignatureLocation::eExternalSignature;
            QVLOG_FN(QVLOG_DEBUG2, kSource, "MsiSignatureFile::LoadSignature",
                     path_ + " has an external signature in " + externalSignaturePath_);
        }
    }
    return result;
}

MsiSignatureFile::Result MsiSignatureFile::Verify(MsiSignatureInfo& output, CheckMode mode,
                                                  const std::atomic<std::uint8_t>* cancel) {
    Result result = Result::eParameterError;
    try {
        result = CheckPackage(output, mode, cancel);
    } catch (const std::exception&) {
        // Out of memory in a copy of a text or buffer.
        result = Result::ePayloadSignatureMismatchError;
    }
    // Logs both paths, the external signature file first and the package second.
    LogResult("Verify", result, externalSignaturePath_, path_);
    return result;
}

MsiSignatureFile::Result MsiSignatureFile::CheckPackage(MsiSignatureInfo& output, CheckMode mode,
                                                        const std::atomic<std::uint8_t>* cancel) {
    if (path_.empty()) {
        return Result::eParameterError;
    }
    const Result loaded = LoadSignature(data_);
    // The record's fields are copied out before the load result is checked, so the caller receives
    // them on failure as well.
    output.Version = info_.Version;
    output.PackageId = info_.PackageId;
    output.PayloadLength = info_.PayloadLength;
    output.NewSetupUrl = info_.NewSetupUrl;
    output.WindowsBlacklist = info_.WindowsBlacklist;
    output.MinUninstallVersion = info_.MinUninstallVersion;
    if (loaded != Result::eSuccess) {
        return loaded;
    }

    platform::File file;
    std::uint64_t length = 0;
    if (!file.Open(path_, platform::FileAccess::Read, platform::FileShare::ReadWrite,
                   platform::FileDisposition::OpenExisting)) {
        return Result::eVerifyReadPayloadFileIoError;
    }
    if (!file.GetLength(&length)) {
        return Result::ePayloadSignatureMismatchError;
    }
    const std::uint64_t payloadLength = info_.PayloadLength;
    // The exact length the package file has with this signature. The full check insists on it as
    // well: bytes beyond the signed payload would otherwise reach the installer unchecked.
    const std::uint64_t expectedLength = location_ == SignatureLocation::eInternalSignature
                                             ? payloadLength + data_.GetRawBlock().size()
                                             : payloadLength;
    // Example: a 5000000-byte payload with an internal block of 2048 bytes needs a file of exactly
    // 5002048 bytes. With an external signature, the file must be exactly 5000000 bytes.
    if (length != expectedLength) {
        return Result::ePayloadSignatureMismatchError;
    }

    if (mode == CheckMode::eFull) {
        SignatureVerifier verifier;
        if (!LoadSigningKey(verifier)) {
            return Result::ePayloadSignatureMismatchError;
        }
        FileByteSource source(file);
        const std::vector<std::uint8_t>& signature = data_.GetPayloadSignature();
        // The payload signature is checked against the open file with payloadLength as the length,
        // and the cancel flag is handed on to the verifier.
        if (verifier.Verify(source, signature.data(), signature.size(), payloadLength, cancel)) {
            return Result::eSuccess;
        }
        // A failed check with the flag at 1 counts as a cancellation, and any other flag value
        // reports a mismatch.
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed) == 1) {
            return Result::eCancelledByUser;
        }
        return Result::ePayloadSignatureMismatchError;
    }

    // The quick check of a package with an external signature verifies only its last kTailLength
    // bytes against the tail signature. A file shorter than that fails.
    if (location_ == SignatureLocation::eExternalSignature) {
        SignatureVerifier verifier;
        if (!LoadSigningKey(verifier)) {
            return Result::ePayloadSignatureMismatchError;
        }
        std::vector<std::uint8_t> tail;
        if (!ReadEnd(file, length, kTailLength, tail)) {
            return Result::ePayloadSignatureMismatchError;
        }
        MemoryByteSource source(tail.data(), tail.size());
        const std::vector<std::uint8_t>& signature = data_.GetTailSignature();
        return verifier.Verify(source, signature.data(), signature.size(), 0, nullptr)
                   ? Result::eSuccess
                   : Result::ePayloadSignatureMismatchError;
    }
    // Internal: the block's own signature was checked while loading; the payload is not read.
    return Result::eSuccess;
}

bool MsiSignatureFile::SaveExternalSignature() {
    const std::vector<std::uint8_t>& block = data_.GetRawBlock();
    // Nothing is written without a loaded block or a target path.
    if (block.empty() || externalSignaturePath_.empty()) {
        return false;
    }
    bool written = Files::WriteFile(externalSignaturePath_, block.data(), block.size(),
                                    Files::WriteMode::Replace);
    if (written) {
        // The package is cut down to its payload next; the signature must be on the disk first.
        platform::File file;
        // A failed open, flush or close counts as a failed write, just as a failed WriteFile does.
        written =
            file.Open(externalSignaturePath_, platform::FileAccess::ReadWrite,
                      platform::FileShare::ReadWrite, platform::FileDisposition::OpenExisting) &&
            file.Flush() && file.Close();
    }
    if (!written) {
        QVLOG_FN(QVLOG_ERROR, kSource, "MsiSignatureFile::SaveExternalSignature",
                 "Failed to write to " + externalSignaturePath_);
        return false;
    }
    // The written file is read back through ReadSignature into a separate record. Success
    // therefore means it parses, verifies and has the setup signature kind, and the object's own
    // data_ and info_ are left untouched.
    MsiSignatureInfo info;
    MsiSignatureData data(info);
    return ReadSignature(externalSignaturePath_, data) == Result::eSuccess;
}

void MsiSignatureFile::LogResult(std::string_view operation, Result result, std::string_view first,
                                 std::string_view second) {
    // A missing file is logged at debug level like success, and every other outcome is a warning.
    const int level = (result == Result::eSuccess || result == Result::eReadSignatureFileNotFound)
                          ? QVLOG_DEBUG2
                          : QVLOG_WARNING;
    QVLOG_FN(level, kSource, "MsiSignatureFile::LogResult", [&] {
        std::string text(operation);
        text += " result: ";
        const std::string_view name = Name(result);
        text += name.empty() ? std::to_string(static_cast<int>(result)) : std::string(name);
        text += " for ";
        text += first;
        if (!second.empty()) {
            text += " and ";
            text += second;
        }
        return text;
    }());
}
