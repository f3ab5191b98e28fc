/*
 * Finds the signature block at the end of a package's bytes, checks it and fills the package
 * record from it. ParseAndVerify clears the record and the object's buffers, then lets Parse
 * locate the last start tag and read the tag's length, signature and URL attributes. Parse
 * verifies the signature over the metadata in front of the tag, and only then parses that metadata
 * into items. A failure clears everything again, and Decide and LogResult log each decision and
 * the final outcome.
 */
#include "qvquarnsetup/msisignaturedata.h"

#include <cstring>
#include <exception>
#include <limits>

#include "qvaux/qvlogger.h"
#include "qvaux/readattribute.h"
#include "qvquarnsetup/kolvpipes.h"
#include "qvquarnsetup/signatureverifier.h"

namespace {

constexpr std::string_view kSource = "msisignaturedata";
constexpr std::string_view kParseFunction = "MsiSignatureData::ParseAndVerify";

using Result = MsiSignatureData::Result;

// Where a result is decided.
Result Decide(Result result) {
    QVLOG_FN(QVLOG_DEBUG1, kSource, kParseFunction,
             "Result set to " + std::string(MsiSignatureData::Name(result)));
    return result;
}

// Unsigned base-10 conversion that stops at the first non-digit; a value beyond 32 bits saturates
// (it can then only fail the length checks).
std::uint32_t ToUnsigned(std::string_view text) {
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        // Example: for "12a" the loop stops at 'a' and gives 12. "" and "abc" both give 0, which
        // the zero checks in Parse reject, and "4294967296" returns 4294967295.
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) {
            return std::numeric_limits<std::uint32_t>::max();
        }
    }
    return static_cast<std::uint32_t>(value);
}

bool EndsWith(const std::uint8_t* data, std::size_t size, std::string_view suffix) {
    return size >= suffix.size() &&
           std::memcmp(data + size - suffix.size(), suffix.data(), suffix.size()) == 0;
}

} // namespace

std::string_view MsiSignatureData::Name(Result result) {
    switch (result) {
    case Result::eSuccess:
        return "eSuccess";
    case Result::eTagNotFound:
        return "eTagNotFound";
    case Result::eTagError:
        return "eTagError";
    case Result::eRawDataTooSmall:
        return "eRawDataTooSmall";
    case Result::eSignatureMismatchError:
        return "eSignatureMismatchError";
    case Result::eInternalError:
        return "eInternalError";
    case Result::eUnsupportedVersionError:
        return "eUnsupportedVersionError";
    }
    // An out-of-range value yields an empty name, and LogResult then prints the number instead.
    return {};
}

// Clears the parsed strings, the stored block and three record fields. NewSetupUrl,
// WindowsBlacklist and MinUninstallVersion are left alone, so a URL read from a rejected tag
// survives the reset after a failure.
void MsiSignatureData::Reset() {
    signatureKind_.clear();
    payloadSignature_.clear();
    tailSignature_.clear();
    rawBlock_.clear();
    info_->Version.clear();
    info_->PackageId.clear();
    info_->PayloadLength = 0;
}

MsiSignatureData::Result MsiSignatureData::ParseAndVerify(const std::uint8_t* data,
                                                          std::size_t size) {
    Reset();
    Result result = Result::eInternalError;
    try {
        result = Parse(data, size);
    } catch (const std::exception&) {
        // Out of memory while copying; nothing else in here throws.
        result = Decide(Result::eInternalError);
    }
    // A failure may stop after some fields were filled, and clearing them leaves the record either
    // complete or empty apart from the fields Reset does not touch.
    if (result != Result::eSuccess) {
        Reset();
    }
    LogResult("ParseAndVerify", result);
    return result;
}

MsiSignatureData::Result MsiSignatureData::Parse(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr || size < kMinimumDataSize) {
        return Result::eRawDataTooSmall;
    }
    if (!EndsWith(data, size, kTagEnd)) {
        return Decide(Result::eTagNotFound);
    }
    // The last tag counts: search backwards.
    std::size_t tagStart = std::string_view::npos;
    // Starts at the last offset where the whole start tag still fits and counts down. The
    // post-decrement tests before the index is used, so offset 0 is checked and a wrapped index is
    // never read.
    for (std::size_t pos = size - kTagStart.size() + 1; pos-- > 0;) {
        if (std::memcmp(data + pos, kTagStart.data(), kTagStart.size()) == 0) {
            tagStart = pos;
            break;
        }
    }
    if (tagStart == std::string_view::npos) {
        return Decide(Result::eTagNotFound);
    }
    const std::size_t tagLength = size - tagStart;
    const std::string tag(reinterpret_cast<const char*>(data + tagStart), tagLength);
    if (tag.find('<', 1) != std::string::npos) {
        return Decide(Result::eTagError);
    }

    info_->PayloadLength = ToUnsigned(ReadAttribute(std::string_view(tag), "PLL=", "0"));
    const std::uint32_t metadataLength =
        ToUnsigned(ReadAttribute(std::string_view(tag), "MDLN=", "0"));
    const std::string signatureHex = ReadAttribute(std::string_view(tag), "SGNTR=", "");
    // Kept even when the checks below fail: a setup program that cannot read a newer block can
    // still point the user to the newer setup.
    info_->NewSetupUrl = ReadAttribute(std::string_view(tag), "NEU=", "");

    // The "0" defaults make a missing or non-numeric length read as 0, and a missing signature
    // reads as empty, so all these cases end here.
    if (info_->PayloadLength == 0 || metadataLength == 0 || signatureHex.empty()) {
        return Decide(Result::eTagError);
    }
    // Equivalent to metadataLength <= tagStart, which means the metadata lies wholly inside the
    // buffer just before the tag. Example: size 1000 with the tag at 900 (tagLength 100) allows up
    // to 900 bytes starting at offset 0, and 901 fails.
    if (static_cast<std::uint64_t>(metadataLength) + tagLength > size) {
        return Decide(Result::eRawDataTooSmall);
    }
    const std::uint8_t* metadata = data + tagStart - metadataLength;

    std::vector<std::uint8_t> signature;
    HexToBytes(signatureHex, signature);

    SignatureVerifier verifier;
    const std::vector<std::uint8_t> key = SigningPublicKey();
    if (!verifier.LoadPublicKey(key.data(), key.size())) {
        return Decide(Result::eInternalError);
    }
    MemoryByteSource source(metadata, metadataLength);
    // The signature covers only the metadata bytes and is checked before KolvPipes parses them, so
    // unverified bytes never reach the item parser.
    if (!verifier.Verify(source, signature.data(), signature.size(), 0, nullptr)) {
        return Decide(Result::eSignatureMismatchError);
    }

    KolvPipes::CRequestArray items(0);
    if (!items.Parse(metadata, metadataLength, KolvPipes::ParseMode::eCopy)) {
        return Decide(Result::eInternalError);
    }
    std::string formatVersion;
    if (!items.GetItem(kItemFormatVersion, 0, formatVersion)) {
        return Decide(Result::eInternalError);
    }
    // Checked before the other items are required, so a block in another format reports
    // eUnsupportedVersionError rather than the eInternalError of a missing item.
    if (formatVersion != kFormatVersion) {
        return Decide(Result::eUnsupportedVersionError);
    }
    if (!items.GetItem(kItemSignatureKind, 0, signatureKind_) ||
        !items.GetItem(kItemPackageId, 0, info_->PackageId) ||
        !items.GetItem(kItemPayloadSignature, 0, payloadSignature_) ||
        !items.GetItem(kItemVersion, 0, info_->Version) ||
        !items.GetItem(kItemTailSignature, 0, tailSignature_)) {
        return Decide(Result::eInternalError);
    }
    // Optional items keep the record's earlier values when absent.
    (void)items.GetItem(kItemWindowsBlacklist, 0, info_->WindowsBlacklist);
    // Wraps the list so that each entry, first and last included, has a ';' on both sides. For
    // example, "a;b" becomes ";a;b;" and an empty list becomes ";;".
    info_->WindowsBlacklist = ";" + info_->WindowsBlacklist + ";";
    (void)items.GetItem(kItemMinUninstallVersion, 0, info_->MinUninstallVersion);

    // The raw block runs from the metadata's start to the end of the buffer, that is, the metadata
    // plus the tag. MsiSignatureFile adds its size to the payload length to get the package's full
    // length, and it writes the block out as the external signature.
    rawBlock_.assign(metadata, data + size);
    return Decide(Result::eSuccess);
}

void MsiSignatureData::LogResult(std::string_view operation, Result result) {
    // An absent tag is logged at debug level like success, and every other outcome is a warning.
    const int level = (result == Result::eSuccess || result == Result::eTagNotFound)
                          ? QVLOG_DEBUG2
                          : QVLOG_WARNING;
    QVLOG_FN(level, kSource, "MsiSignatureData::LogResult", [&] {
        std::string name(Name(result));
        if (name.empty()) {
            name = std::to_string(static_cast<int>(result));
        }
        return std::string(operation) + " result: " + name;
    }());
}
