#include "qvquarnsetup/legaltexts.h"

#include <algorithm>
#include <exception>

#include <cryptopp/filters.h>
#include <cryptopp/gzip.h>
#include <cryptopp/queue.h>

#include "platform/resources.h"

namespace LegalTexts {

namespace {

// The documents are a few hundred kilobytes; anything far beyond is not ours.
constexpr std::size_t kMaximumExpandedSize = 16 * 1024 * 1024;
constexpr std::size_t kChunk = 16 * 1024;

} // namespace

int ChooseResource(char language, Format format) {
    const int plain = language == 'E' ? kEnglishPlainResource : kGermanPlainResource;
    return format == Format::eRich ? plain + 1 : plain;
}

std::string Expand(std::span<const std::uint8_t> compressed) {
    try {
        CryptoPP::ByteQueue queue;
        CryptoPP::Gunzip gunzip(new CryptoPP::Redirector(queue));
        for (std::size_t pos = 0; pos < compressed.size(); pos += kChunk) {
            gunzip.Put(compressed.data() + pos, std::min(kChunk, compressed.size() - pos));
            if (queue.MaxRetrievable() > kMaximumExpandedSize) {
                return {};
            }
        }
        gunzip.MessageEnd();
        std::string text(static_cast<std::size_t>(queue.MaxRetrievable()), '\0');
        queue.Get(reinterpret_cast<CryptoPP::byte*>(text.data()), text.size());
        return text;
    } catch (const std::exception&) {
        // A damaged header, block, checksum or an early end.
        return {};
    }
}

std::string LoadBinaryTextResource(int id) {
    std::span<const std::uint8_t> data;
    if (!platform::LookupResource("BINARY", id, &data)) {
        return {};
    }
    return Expand(data);
}

std::string AgreementVersion() {
    std::span<const std::uint8_t> data;
    if (!platform::LookupResource("BINARY", kAgreementVersionResource, &data)) {
        return {};
    }
    return std::string(data.begin(), data.end());
}

} // namespace LegalTexts
