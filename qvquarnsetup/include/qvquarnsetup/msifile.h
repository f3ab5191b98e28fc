// One setup package slot in one directory: the package file and, beside it, its external signature
// file "quarn-msi.info". Checks the package, moves an internal signature into the signature file,
// and copies a checked package with its signature into another directory.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qvquarnsetup/msisignaturedata.h"
#include "qvquarnsetup/msisignaturefile.h"

// The outcome of the last check of a slot.
enum class MsiFileState : int {
    eInvalidPath = 0,        // no directory given
    eNoFile = 1,             // no package, or neither internal block nor signature file
    eIoError = 2,            // the signature could not be read
    eBadSignature = 3,       // any other failure of the check
    eGoodFileSize = 4,       // quick check passed
    eGoodSignature = 5,      // full check passed
    eUnsupportedVersion = 6, // the block's format or kind is not supported
    eCancelledByUser = 7,    // the full check was cancelled
};
// The log text of a state; empty for an unknown value.
std::string_view Name(MsiFileState state);

// Receives the progress of a copy.
class IMsiFileProgressConsumer {
public:
    virtual void OnProgress(std::uint32_t copied, std::uint32_t total) = 0;

protected:
    ~IMsiFileProgressConsumer() = default;
};

class MsiFile {
public:
    static constexpr std::string_view kPackageFileName = "quarn.msi";
    // Followed by the name suffix ("tmp" for a download in progress).
    static constexpr std::string_view kSuffixedPackageFilePrefix = "quarn-msi.";
    static constexpr std::string_view kSignatureFileName = "quarn-msi.info";
    static constexpr std::size_t kCopyBufferSize = 1'048'576;

    // Names the files of the slot in `directory` ("quarn.msi", or "quarn-msi." + suffix) and runs a
    // quick check. An empty directory empties the paths and sets eInvalidPath without a check.
    void SetPath(const std::string& directory, std::string_view suffix = {});
    // Checks the package against its signature; the outcome is in the state, the info and the
    // signature location. `cancel` (optional) is a byte another thread sets to 1.
    void CheckFile(CheckMode mode, const std::atomic<std::uint8_t>* cancel = nullptr);

    MsiFileState GetState() const { return state_; }
    MsiSignatureFile::SignatureLocation GetSignatureLocation() const { return signatureLocation_; }
    // Ends with the path separator; empty when no directory is set.
    const std::string& GetDirectory() const { return directory_; }
    const std::string& GetPackagePath() const { return packagePath_; }
    const std::string& GetSignaturePath() const { return signaturePath_; }
    void GetInfo(MsiSignatureInfo& target) const { target = info_; }
    const MsiSignatureInfo& GetInfo() const { return info_; }

    // Moves an internal signature into the signature file and cuts it off the package, which is
    // then the bare payload. True also when the signature is external already. The state is
    // unchanged.
    [[nodiscard]] bool SeparateSignature();

    // Copies this slot's package to "quarn.msi" and its signature file to "quarn-msi.info" in
    // `targetDirectory`, reporting progress to `consumer` (optional) and stopping when `cancel`
    // (optional) is set. On failure with a reason both messages receive it (the first one with a
    // hint on the space needed when the volume is full); a cancelled or short copy fails without a
    // message. The caller tells a cancellation from its own flag.
    [[nodiscard]] bool CopyFile(const std::string& targetDirectory,
                                IMsiFileProgressConsumer* consumer, std::string& message,
                                std::string& secondMessage,
                                const std::atomic<std::uint8_t>* cancel);

    // Deletes the package file and the signature file; failures are ignored (what cannot be
    // deleted is found bad again by the next check). Nothing happens without a directory.
    void RemoveFiles() const;

    // "New state: <name> for <signature path> and <package path>".
    void LogState(MsiFileState state) const;

private:
    std::string directory_;
    std::string packagePath_;
    std::string signaturePath_;
    MsiFileState state_ = MsiFileState::eInvalidPath;
    MsiSignatureInfo info_;
    MsiSignatureFile::SignatureLocation signatureLocation_ =
        MsiSignatureFile::SignatureLocation::eNoSignature;
};
