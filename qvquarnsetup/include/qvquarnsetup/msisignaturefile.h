// One setup package file on disk tied to its signature: the signature block appended to the package
// (internal) or the same raw block alone in a signature file beside it (external).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qvquarnsetup/msisignaturedata.h"

// How much of a package a check reads.
enum class CheckMode {
    eQuick, // lengths, and for an external signature the last 8192 bytes
    eFull   // the whole payload, cancellable
};

class MsiSignatureFile {
public:
    enum class Result : int {
        eSuccess = 0,
        eParameterError = 1,
        eReadSignatureFileNotFound = 2,
        eReadSignatureFileIoError = 3,
        eReadSignatureTagNotFound = 4,
        eReadSignatureTagError = 5,
        eReadSignatureDataError = 6,
        eReadSignatureInvalidSignatureError = 7,
        eReadSignatureInternalError = 8,
        eReadSignatureUnsupportedVersionError = 9,
        eVerifyReadPayloadFileIoError = 10,
        ePayloadSignatureMismatchError = 11,
        eCancelledByUser = 12,
    };
    // The log text of a result; empty for an unknown value.
    static std::string_view Name(Result result);

    enum class SignatureLocation : int {
        eNoSignature = 0,
        eInternalSignature = 1,
        eExternalSignature = 2,
    };
    static std::string_view Name(SignatureLocation location);

    // A signature is read from at most this many bytes at the end of a file.
    static constexpr std::size_t kSignatureReadSize = 3072;
    // The tail signature covers this many bytes at the end of the payload.
    static constexpr std::size_t kTailLength = 8192;
    static constexpr std::string_view kSetupSignatureKind = "NUS001";

    MsiSignatureFile() = default;
    // Data points into Info: neither may be copied apart.
    MsiSignatureFile(const MsiSignatureFile&) = delete;
    MsiSignatureFile& operator=(const MsiSignatureFile&) = delete;

    void SetPath(std::string path) { path_ = std::move(path); }
    // Empty: only an internal signature is looked for.
    void SetExternalSignaturePath(std::string path) { externalSignaturePath_ = std::move(path); }
    const std::string& GetPath() const { return path_; }
    const std::string& GetExternalSignaturePath() const { return externalSignaturePath_; }
    SignatureLocation GetLocation() const { return location_; }
    const MsiSignatureInfo& GetInfo() const { return info_; }
    // The signature loaded by the last Verify.
    const MsiSignatureData& GetData() const { return data_; }

    // Reads the signature block at the end of one file into `data` (whose info record receives the
    // facts).
    [[nodiscard]] Result ReadSignature(const std::string& filePath, MsiSignatureData& data);
    // The package's signature: internal first, then external. Sets the location.
    [[nodiscard]] Result LoadSignature(MsiSignatureData& data);
    // Loads the signature afresh, copies its facts into `output` (also on failure) and checks the
    // package file against it. `cancel` (optional) is a byte another thread sets to 1 to stop a
    // full check.
    [[nodiscard]] Result Verify(MsiSignatureInfo& output, CheckMode mode,
                                const std::atomic<std::uint8_t>* cancel = nullptr);
    // Writes the loaded raw block as the external signature file and proves it by reading it back.
    [[nodiscard]] bool SaveExternalSignature();

    // "<operation> result: <name> for <first>[ and <second>]", DEBUG2 for eSuccess and
    // eReadSignatureFileNotFound, WARNING otherwise.
    static void LogResult(std::string_view operation, Result result, std::string_view first,
                          std::string_view second);

private:
    Result CheckPackage(MsiSignatureInfo& output, CheckMode mode,
                        const std::atomic<std::uint8_t>* cancel);

    std::string path_;
    std::string externalSignaturePath_;
    SignatureLocation location_ = SignatureLocation::eNoSignature;
    MsiSignatureInfo info_;
    MsiSignatureData data_{info_};
};
