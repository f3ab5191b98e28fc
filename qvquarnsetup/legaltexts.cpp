#include "qvquarnsetup/legaltexts.h"

#include <algorithm>
#include <exception>

#include <cryptopp/filters.h>
#include <cryptopp/gzip.h>
#include <cryptopp/queue.h>

#include "platform/resources.h"
#include "platform/windows1252.h"
#include "qvaux/qvlogger.h"
#include "qvaux/textutil.h"
#include "runtime/messagecatalog.h"

namespace LegalTexts {

namespace {

// The documents are a few hundred kilobytes; anything far beyond is not ours.
constexpr std::size_t kMaximumExpandedSize = 16 * 1024 * 1024;
constexpr std::size_t kChunk = 16 * 1024;

constexpr std::uint16_t kTextSetCheckmark = 16670; // "Please set the checkmark to continue."

// The plain resource: Windows-1252 with CR LF line ends.
std::string PlainText(const std::string& bytes) {
    std::string text = platform::Windows1252ToUtf8(bytes);
    textutil::ReplaceAll(text, "\r\n", "\n");
    return text;
}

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

std::optional<Choice> Choose(char language, bool noRtf, Loader loader) {
    if (!noRtf) {
        std::string rtf = loader(ChooseResource(language, Format::eRich));
        if (rtf.empty()) {
            return std::nullopt; // a damaged formatted text ends the question, as a missing one
                                 // does
        }
        Choice choice;
        const Rtf::ParseResult result = Rtf::Parse(rtf, choice.rich);
        if (result == Rtf::ParseResult::eSuccess) {
            choice.format = Format::eRich;
            choice.rtfSource = std::move(rtf);
            return choice;
        }
        // The formatted text cannot be shown: the plain one of the same language can.
        QvLog(QVLOG_WARNING, "legaltexts", __LINE__, "LegalTexts::Choose",
              std::string("The formatted legal text cannot be read: ") + Rtf::Name(result));
    }
    const std::string plain = loader(ChooseResource(language, Format::ePlain));
    if (plain.empty()) {
        return std::nullopt;
    }
    Choice choice;
    choice.plain = PlainText(plain);
    return choice;
}

std::optional<Choice> ChooseForInterface(bool noRtf, Loader loader) {
    return Choose(GetMessageCatalog().GetLanguage(), noRtf, loader);
}

NextOutcome OnNext(bool consentTicked) {
    if (consentTicked) {
        return {true, {}};
    }
    return {false, FormatCatalogText(kTextSetCheckmark)};
}

} // namespace LegalTexts
