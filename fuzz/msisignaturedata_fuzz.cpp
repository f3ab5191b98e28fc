// Fuzzes the signature block parser with the end of a file, as the readers hand it over.
#include <algorithm>
#include <cstdint>

#include "qvquarnsetup/msisignaturedata.h"
#include "require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MsiSignatureInfo info;
    // A marker value, so the failure branch can check that a rejected input left this field alone.
    info.MinUninstallVersion = "earlier";
    MsiSignatureData signature(info);
    const MsiSignatureData::Result result = signature.ParseAndVerify(data, size);
    if (result == MsiSignatureData::Result::eSuccess) {
        const auto& raw = signature.GetRawBlock();
        Require(info.PayloadLength != 0);
        Require(raw.size() <= size);
        // On success the raw block must be the input's last raw.size() bytes, because readers pass
        // the end of a file.
        Require(std::equal(raw.begin(), raw.end(), data + size - raw.size()));
        Require(info.WindowsBlacklist.size() >= 2);
    } else {
        // After any failure, every accessor is empty and info keeps its defaults, so nothing
        // half-parsed leaks out.
        Require(signature.GetRawBlock().empty());
        Require(signature.GetSignatureKind().empty());
        Require(signature.GetPayloadSignature().empty());
        Require(signature.GetTailSignature().empty());
        Require(info.PayloadLength == 0 && info.Version.empty() && info.PackageId.empty());
        Require(info.MinUninstallVersion == "earlier");
    }
    // Every result, success or failure, has a printable name.
    Require(!MsiSignatureData::Name(result).empty());
    return 0;
}
