// The publisher's side of package signatures: RSA key pairs in their files, RSASSA-PSS/SHA-256
// signatures, and the signature block appended to a package. Used by quarn-sign and by the tests,
// which build their blocks with the development key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <cryptopp/osrng.h>
#include <cryptopp/pssr.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

namespace quarnsign {

using Bytes = std::vector<std::uint8_t>;

// Packages are signed with keys of this size; the program's key is one of them.
inline constexpr unsigned kKeyBits = 3072;

// ----- keys

enum class KeyFileFormat { ePem, eDer };
// The private key file format a path asks for by its extension (.pem or .der, any case).
std::optional<KeyFileFormat> PrivateKeyFormatForPath(std::string_view path);

// A new key pair (public exponent 17). False with `error` set when the library fails.
bool GenerateKey(unsigned bits, CryptoPP::RSA::PrivateKey& key, std::string& error);
// PKCS#8 PrivateKeyInfo, as DER or as PEM ("-----BEGIN PRIVATE KEY-----").
std::string EncodePrivateKey(const CryptoPP::RSA::PrivateKey& key, KeyFileFormat format);
// DER X.509 SubjectPublicKeyInfo.
Bytes EncodePublicKey(const CryptoPP::RSA::PublicKey& key);
// Reads and validates a PKCS#8 private key, PEM or DER (recognised by content).
bool LoadPrivateKey(const std::string& path, CryptoPP::RSA::PrivateKey& key, std::string& error);
bool DecodePrivateKey(std::string_view content, CryptoPP::RSA::PrivateKey& key, std::string& error);

// ----- signatures

// Signs a stream of bytes piece by piece.
class StreamSigner {
public:
    explicit StreamSigner(const CryptoPP::RSA::PrivateKey& key);
    void Update(const std::uint8_t* data, std::size_t size);
    // The signature over everything given so far.
    Bytes Finish();

private:
    CryptoPP::AutoSeededRandomPool rng_;
    CryptoPP::RSASS<CryptoPP::PSS, CryptoPP::SHA256>::Signer signer_;
    std::unique_ptr<CryptoPP::PK_MessageAccumulator> accumulator_;
};

Bytes Sign(const CryptoPP::RSA::PrivateKey& key, const std::uint8_t* data, std::size_t size);
inline Bytes Sign(const CryptoPP::RSA::PrivateKey& key, const Bytes& data) {
    return Sign(key, data.data(), data.size());
}

// Upper-case hexadecimal digits, two per byte.
std::string ToHex(const Bytes& bytes);

// ----- the block

// The facts a block carries besides the signatures.
struct BlockFacts {
    std::string packageId;           // item 2, the comparable version
    std::string version;             // item 4, shown to the user
    std::string windowsBlacklist;    // item 6, identifiers separated by ";"
    std::string minUninstallVersion; // item 7
    std::string newSetupUrl;         // NEU=, written only when not empty
};

// The serialised item list (4-byte little-endian length before each item).
Bytes SerializeItems(const std::vector<Bytes>& items);
Bytes ItemFromText(std::string_view text);

// How a value is written after its key so that the attribute reader gives it back: as it is, or,
// when it holds a blank or a double quote, in double quotes with inner quotes doubled. Nothing when
// that does not read back (a quoted value that ends in a quote) or the tag cannot hold it (a "<").
std::optional<std::string> EncodeAttributeValue(std::string_view value);

// "<QVHSGN PLL=.. MDLN=.. SGNTR=.. [NEU=..] />"; `newSetupUrl` must be encodable.
std::string BuildTag(std::uint32_t payloadLength, std::size_t metadataLength,
                     std::string_view signatureHex, std::string_view newSetupUrl);

// Metadata (items 0 to 7) and tag for a payload whose two signatures are given.
Bytes BuildRawBlock(const CryptoPP::RSA::PrivateKey& key, std::uint32_t payloadLength,
                    const Bytes& payloadSignature, const Bytes& tailSignature,
                    const BlockFacts& facts);

// The payload followed by its block, for payloads in memory (tests).
Bytes SignPackage(const CryptoPP::RSA::PrivateKey& key, const Bytes& payload,
                  const BlockFacts& facts);

} // namespace quarnsign
