#include "quarnsign/signing.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/queue.h>

#include "qvquarnsetup/kolvpipes.h"
#include "qvquarnsetup/msisignaturedata.h"
#include "qvquarnsetup/msisignaturefile.h"

namespace quarnsign {

namespace {

constexpr std::string_view kPemBegin = "-----BEGIN PRIVATE KEY-----";
constexpr std::string_view kPemEnd = "-----END PRIVATE KEY-----";

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

} // namespace

std::optional<KeyFileFormat> PrivateKeyFormatForPath(std::string_view path) {
    const std::string lower = Lower(path);
    if (EndsWith(lower, ".pem")) {
        return KeyFileFormat::ePem;
    }
    if (EndsWith(lower, ".der")) {
        return KeyFileFormat::eDer;
    }
    return std::nullopt;
}

bool GenerateKey(unsigned bits, CryptoPP::RSA::PrivateKey& key, std::string& error) {
    try {
        CryptoPP::AutoSeededRandomPool rng;
        key.Initialize(rng, bits);
        if (!key.Validate(rng, 3)) {
            error = "the generated key does not validate";
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

std::string EncodePrivateKey(const CryptoPP::RSA::PrivateKey& key, KeyFileFormat format) {
    std::string der;
    CryptoPP::StringSink sink(der);
    key.DEREncode(sink);
    if (format == KeyFileFormat::eDer) {
        return der;
    }
    std::string base64;
    CryptoPP::StringSource(der, true,
                           new CryptoPP::Base64Encoder(new CryptoPP::StringSink(base64), true, 64));
    return std::string(kPemBegin) + "\n" + base64 + std::string(kPemEnd) + "\n";
}

Bytes EncodePublicKey(const CryptoPP::RSA::PublicKey& key) {
    std::string der;
    CryptoPP::StringSink sink(der);
    key.DEREncode(sink);
    return Bytes(der.begin(), der.end());
}

bool DecodePrivateKey(std::string_view content, CryptoPP::RSA::PrivateKey& key,
                      std::string& error) {
    std::string der;
    const std::size_t begin = content.find(kPemBegin);
    if (begin != std::string_view::npos) {
        const std::size_t bodyStart = begin + kPemBegin.size();
        const std::size_t end = content.find(kPemEnd, bodyStart);
        if (end == std::string_view::npos) {
            error = "the PEM private key has no end line";
            return false;
        }
        const std::string_view body = content.substr(bodyStart, end - bodyStart);
        CryptoPP::StringSource(reinterpret_cast<const CryptoPP::byte*>(body.data()), body.size(),
                               true, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(der)));
    } else if (content.find("-----BEGIN") != std::string_view::npos) {
        error =
            "not an unencrypted PKCS#8 private key (expected \"" + std::string(kPemBegin) + "\")";
        return false;
    } else {
        der.assign(content);
    }
    try {
        CryptoPP::StringSource source(der, true);
        key.BERDecode(source);
        CryptoPP::AutoSeededRandomPool rng;
        if (!key.Validate(rng, 3)) {
            error = "the private key is not valid";
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        error = std::string("not a PKCS#8 RSA private key: ") + e.what();
        return false;
    }
}

bool LoadPrivateKey(const std::string& path, CryptoPP::RSA::PrivateKey& key, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the key file " + path;
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) {
        error = "cannot read the key file " + path;
        return false;
    }
    if (!DecodePrivateKey(content.str(), key, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

StreamSigner::StreamSigner(const CryptoPP::RSA::PrivateKey& key)
    : signer_(key), accumulator_(signer_.NewSignatureAccumulator(rng_)) {}

void StreamSigner::Update(const std::uint8_t* data, std::size_t size) {
    accumulator_->Update(data, size);
}

Bytes StreamSigner::Finish() {
    Bytes signature(signer_.MaxSignatureLength());
    signature.resize(signer_.SignAndRestart(rng_, *accumulator_, signature.data(), true));
    return signature;
}

Bytes Sign(const CryptoPP::RSA::PrivateKey& key, const std::uint8_t* data, std::size_t size) {
    StreamSigner signer(key);
    signer.Update(data, size);
    return signer.Finish();
}

std::string ToHex(const Bytes& bytes) {
    std::string hex;
    CryptoPP::StringSource(bytes.data(), bytes.size(), true,
                           new CryptoPP::HexEncoder(new CryptoPP::StringSink(hex), true));
    return hex;
}

Bytes SerializeItems(const std::vector<Bytes>& items) {
    KolvPipes::CSendArray array;
    for (const Bytes& item : items) {
        if (!array.AddItem(item)) {
            return {};
        }
    }
    return array.Serialize();
}

Bytes ItemFromText(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

std::optional<std::string> EncodeAttributeValue(std::string_view value) {
    if (value.find('<') != std::string_view::npos) {
        return std::nullopt;
    }
    const bool quote = value.find_first_of(" \"") != std::string_view::npos;
    if (!quote) {
        return std::string(value);
    }
    // A closing quote right after a doubled one does not end the value for the reader.
    if (value.back() == '"') {
        return std::nullopt;
    }
    std::string out = "\"";
    for (const char c : value) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    out += '"';
    return out;
}

std::string BuildTag(std::uint32_t payloadLength, std::size_t metadataLength,
                     std::string_view signatureHex, std::string_view newSetupUrl) {
    std::string tag(MsiSignatureData::kTagStart);
    tag += "PLL=" + std::to_string(payloadLength);
    tag += " MDLN=" + std::to_string(metadataLength);
    tag += " SGNTR=";
    tag += signatureHex;
    if (!newSetupUrl.empty()) {
        tag += " NEU=" + EncodeAttributeValue(newSetupUrl).value_or(std::string());
    }
    tag += MsiSignatureData::kTagEnd;
    return tag;
}

Bytes BuildRawBlock(const CryptoPP::RSA::PrivateKey& key, std::uint32_t payloadLength,
                    const Bytes& payloadSignature, const Bytes& tailSignature,
                    const BlockFacts& facts) {
    const Bytes metadata = SerializeItems({
        ItemFromText(MsiSignatureData::kFormatVersion),
        ItemFromText(MsiSignatureFile::kSetupSignatureKind),
        ItemFromText(facts.packageId),
        payloadSignature,
        ItemFromText(facts.version),
        tailSignature,
        ItemFromText(facts.windowsBlacklist),
        ItemFromText(facts.minUninstallVersion),
    });
    const std::string tag =
        BuildTag(payloadLength, metadata.size(), ToHex(Sign(key, metadata)), facts.newSetupUrl);
    Bytes block = metadata;
    block.insert(block.end(), tag.begin(), tag.end());
    return block;
}

Bytes SignPackage(const CryptoPP::RSA::PrivateKey& key, const Bytes& payload,
                  const BlockFacts& facts) {
    const std::size_t tailSize = std::min(payload.size(), MsiSignatureFile::kTailLength);
    const Bytes tailSignature = Sign(key, payload.data() + payload.size() - tailSize, tailSize);
    Bytes package = payload;
    const Bytes block = BuildRawBlock(key, static_cast<std::uint32_t>(payload.size()),
                                      Sign(key, payload), tailSignature, facts);
    package.insert(package.end(), block.begin(), block.end());
    return package;
}

} // namespace quarnsign
