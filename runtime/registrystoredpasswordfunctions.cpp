/*
 * Encrypts and decrypts secrets with the platform's data protection, using a given entropy, and
 * stores the result as raw bytes or as Base64 text. DoCryptProtectBinary reveals the
 * ProtectedBuffer's plaintext only for the protect call, then encodes the blob.
 * DoCryptUnprotectBinary decodes strictly, decrypts, copies the plaintext into a ProtectedBuffer
 * and wipes the temporary copy. PasswordEntropy supplies the fixed entropy, assembled once from
 * two tables.
 */
#include "runtime/registrystoredpasswordfunctions.h"

#include <array>
#include <vector>

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>

#include "platform/error.h"
#include "qvaux/kolvlibsystemos.h"
#include "qvaux/qvlogger.h"
#include "runtime/protectedbuffer.h"

namespace {

constexpr const char* kSource = "RegistryStoredPasswordFunctions";
constexpr std::size_t kEntropySize = 40;

// The entropy is kept apart in two halves of the program and put together at first use, so the
// program never carries it whole.
constexpr std::array<std::uint8_t, kEntropySize> kEntropyBase = {
    0x51, 0x76, 0x2d, 0x50, 0x78, 0x79, 0x2e, 0x45, 0x6e, 0x74, 0x72, 0x6f, 0x70, 0x79,
    0x2f, 0x56, 0x65, 0x6c, 0x6d, 0x6f, 0x72, 0x61, 0x2b, 0x51, 0x75, 0x61, 0x72, 0x6e,
    0x34, 0x23, 0x43, 0x72, 0x65, 0x64, 0x65, 0x6e, 0x74, 0x69, 0x61, 0x6c};
constexpr std::array<std::uint8_t, kEntropySize> kEntropyMask = {
    0x3c, 0xa1, 0x5e, 0x07, 0xd2, 0x94, 0x6b, 0x18, 0xe9, 0x40, 0xb3, 0x2f, 0x86, 0x71,
    0xcd, 0x0a, 0x95, 0x3e, 0x62, 0xf8, 0x1b, 0xa7, 0x54, 0xc0, 0x2d, 0x89, 0xe6, 0x13,
    0x7f, 0xb8, 0x45, 0xda, 0x0e, 0x9c, 0x67, 0x31, 0xf4, 0x58, 0xab, 0x26};

// Each byte XORs a base byte with the mask byte at the mirrored position, so entropy[0] uses
// kEntropyMask[39] and entropy[39] uses kEntropyMask[0].
std::array<std::uint8_t, kEntropySize> BuildEntropy() {
    std::array<std::uint8_t, kEntropySize> entropy{};
    for (std::size_t i = 0; i < kEntropySize; ++i) {
        entropy[i] =
            static_cast<std::uint8_t>(kEntropyBase[i] ^ kEntropyMask[kEntropySize - 1 - i]);
    }
    return entropy;
}

std::string EncodeBase64(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    CryptoPP::StringSource source(bytes.data(), bytes.size(), true,
                                  new CryptoPP::Base64Encoder(new CryptoPP::StringSink(text),
                                                              /*insertLineBreaks=*/false));
    // CR and LF are also removed after the encoder, so the result is one unbroken line. One input
    // byte encodes to four characters ending in "==", and three bytes to four characters with no
    // padding.
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
    return text;
}

bool IsBase64Character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// Strict standard Base64: whole groups of four, "=" only as the padding of the last group, and
// nothing the decoder would quietly skip.
bool DecodeBase64(std::string_view text, std::vector<std::uint8_t>& bytes) {
    // Base64 always comes in groups of four characters, so empty text or any other length is
    // rejected before decoding.
    if (text.empty() || text.size() % 4 != 0) {
        return false;
    }
    std::size_t padding = 0;
    // At most two trailing "=" count as padding. "A===" counts two and then fails below, because
    // the remaining "=" is not a Base64 character.
    while (padding < 2 && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        if (!IsBase64Character(text[i])) {
            return false;
        }
    }
    std::string decoded;
    CryptoPP::StringSource source(reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size(),
                                  true,
                                  new CryptoPP::Base64Decoder(new CryptoPP::StringSink(decoded)));
    bytes.assign(decoded.begin(), decoded.end());
    // Padding bits that are not zero make a text that is no encoding of anything.
    const bool canonical = EncodeBase64(bytes) == text;
    if (!canonical) {
        bytes.clear();
    }
    return canonical;
}

std::string SystemErrorText() {
    return CKOLVLib::System::Os::FormatErrorCode(platform::GetLastError(),
                                                 CKOLVLib::System::Os::ErrorCodeStyle::Decimal);
}

} // namespace

std::span<const std::uint8_t> PasswordEntropy() {
    // Built once on first call. The span points at static storage and stays valid for the rest of
    // the program.
    static const std::array<std::uint8_t, kEntropySize> entropy = BuildEntropy();
    return entropy;
}

bool DoCryptProtectBinary(const ProtectedBuffer& data, std::span<const std::uint8_t> entropy,
                          platform::ProtectionScope scope, BlobEncoding encoding,
                          std::string& protectedText) {
    std::vector<std::uint8_t> blob;
    bool protectedOk = false;
    {
        // The revealed plaintext lives only in this block, so it is gone before encoding or
        // logging.
        const PlainSecret plain = data.Reveal();
        protectedOk = platform::ProtectData(plain.Bytes(), entropy, scope, &blob);
    }
    // protectedText is left untouched on every failure.
    if (!protectedOk) {
        QVLOG_FN(QVLOG_ERROR, kSource, "DoCryptProtectBinary",
                 "Failed to encrypt data. " + SystemErrorText());
        return false;
    }
    try {
        // The raw form copies the blob byte for byte, so the text may contain zero characters.
        protectedText = encoding == BlobEncoding::Base64 ? EncodeBase64(blob)
                                                         : std::string(blob.begin(), blob.end());
    } catch (const std::exception& error) {
        QVLOG_FN(QVLOG_ERROR, kSource, "DoCryptProtectBinary",
                 std::string("Failed to encode data: ") + error.what());
        return false;
    }
    return true;
}

bool DoCryptUnprotectBinary(std::string_view protectedText, std::span<const std::uint8_t> entropy,
                            BlobEncoding encoding, ProtectedBuffer& data) {
    // Cleared first, so every failure leaves data empty.
    data.Clear();
    std::vector<std::uint8_t> blob;
    if (encoding == BlobEncoding::Base64) {
        bool decoded = false;
        try {
            decoded = DecodeBase64(protectedText, blob);
        } catch (const std::exception&) {
            decoded = false;
        }
        if (!decoded) {
            QVLOG_FN(QVLOG_ERROR, kSource, "DoCryptUnprotectBinary", "Failed to decode data.");
            return false;
        }
    } else {
        blob.assign(protectedText.begin(), protectedText.end());
    }
    std::vector<std::uint8_t> plain;
    if (!platform::UnprotectData(blob, entropy, &plain)) {
        QVLOG_FN(QVLOG_ERROR, kSource, "DoCryptUnprotectBinary",
                 "Failed to decrypt data. " + SystemErrorText());
        return false;
    }
    const bool stored = data.Set(plain);
    // The temporary plaintext is wiped whether or not Set succeeds; the result of Set is what the
    // caller gets.
    platform::WipeMemory(plain.data(), plain.size());
    return stored;
}
