// The signature block at the end of a setup package: finding it in the last bytes of a file,
// checking its own signature and reading the facts it carries.
//
// Layout of a raw block: the signed metadata (a KolvPipes item list of MDLN bytes) followed by the
// tag "<QVHSGN PLL=... MDLN=... SGNTR=... [NEU=...] />", whose SGNTR is the RSA-PSS signature over
// the metadata. Appended to the package it is an internal signature; alone in a file beside the
// package an external one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The facts of a signature block. Owned by whoever constructs the MsiSignatureData; several of them
// over time may fill the same record.
struct MsiSignatureInfo {
    std::string Version;             // item 4, the setup version shown to the user
    std::string PackageId;           // item 2, compared byte-wise: the greater is the newer package
    std::uint32_t PayloadLength = 0; // PLL=
    std::string NewSetupUrl;         // NEU=, outside the signed metadata
    std::string WindowsBlacklist;    // ";" + item 6 + ";"
    std::string MinUninstallVersion; // item 7
};

class MsiSignatureData {
public:
    enum class Result : int {
        eSuccess = 0,
        eTagNotFound = 1,
        eTagError = 2,
        eRawDataTooSmall = 3,
        eSignatureMismatchError = 4,
        eInternalError = 5,
        eUnsupportedVersionError = 6,
    };
    // The log text of a result; empty for an unknown value.
    static std::string_view Name(Result result);

    // Less data than this is never examined.
    static constexpr std::size_t kMinimumDataSize = 800;
    static constexpr std::string_view kTagStart = "<QVHSGN ";
    static constexpr std::string_view kTagEnd = " />";
    static constexpr std::string_view kFormatVersion = "SVER:001";

    // Positions of the metadata items.
    static constexpr std::size_t kItemFormatVersion = 0;
    static constexpr std::size_t kItemSignatureKind = 1;
    static constexpr std::size_t kItemPackageId = 2;
    static constexpr std::size_t kItemPayloadSignature = 3;
    static constexpr std::size_t kItemVersion = 4;
    static constexpr std::size_t kItemTailSignature = 5;
    static constexpr std::size_t kItemWindowsBlacklist = 6;
    static constexpr std::size_t kItemMinUninstallVersion = 7;

    // `info` receives the facts and must outlive this object.
    explicit MsiSignatureData(MsiSignatureInfo& info) : info_(&info) {}

    // Finds the block at the end of `data` (the end of a file), checks its signature with the
    // build's public key and takes over its facts. On every result but eSuccess the object is
    // Reset, except that NewSetupUrl keeps the tag's NEU value once the tag was found.
    [[nodiscard]] Result ParseAndVerify(const std::uint8_t* data, std::size_t size);

    // Empties the fields, and Version, PackageId and PayloadLength of the info record.
    void Reset();

    const std::string& GetSignatureKind() const { return signatureKind_; }
    const std::vector<std::uint8_t>& GetPayloadSignature() const { return payloadSignature_; }
    const std::vector<std::uint8_t>& GetTailSignature() const { return tailSignature_; }
    // Metadata and tag, after a successful parse.
    const std::vector<std::uint8_t>& GetRawBlock() const { return rawBlock_; }

    // "<operation> result: <name>", DEBUG2 for eSuccess and eTagNotFound, WARNING otherwise.
    static void LogResult(std::string_view operation, Result result);

private:
    Result Parse(const std::uint8_t* data, std::size_t size);

    std::string signatureKind_;
    std::vector<std::uint8_t> payloadSignature_;
    std::vector<std::uint8_t> tailSignature_;
    MsiSignatureInfo* info_;
    std::vector<std::uint8_t> rawBlock_;
};
