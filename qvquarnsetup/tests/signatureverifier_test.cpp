/*
 * Tests SignatureVerifier's key loading and its streaming signature check using data signed with
 * the development key. The fixture skips itself unless the build verifies with that key, loads the
 * public key into a shared verifier, and offers VerifyMemory to check bytes held in memory.
 * SteppingSource feeds the verifier short reads and can run a hook after each read, which lets the
 * tests set the cancel flag at an exact point. A limit of 0 means the whole source is read.
 */
#include "qvquarnsetup/signatureverifier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "signingfixtures.h"

namespace {

using sigtest::Bytes;

// Hands out the bytes in reads of at most `step` bytes and runs `afterRead` after each read.
class SteppingSource final : public IByteSource {
public:
    // Only a reference to the data is kept, so the data must outlive the source.
    SteppingSource(const Bytes& data, std::size_t step, std::function<void()> afterRead = {})
        : data_(data), step_(step), afterRead_(std::move(afterRead)) {}
    std::size_t Read(std::uint8_t* buffer, std::size_t size) override {
        // Each read is capped by the request, the step and what remains; with 10 bytes, a step of
        // 4 and an offset of 8, a request for 100 bytes returns 2, and at the end it returns 0.
        const std::size_t count = std::min({size, step_, data_.size() - offset_});
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(offset_), count, buffer);
        offset_ += count;
        ++reads_;
        // The hook runs after the offset and read count have been updated, even on a read that
        // returns 0.
        if (afterRead_) {
            afterRead_();
        }
        return count;
    }
    std::size_t Offset() const { return offset_; }
    int Reads() const { return reads_; }

private:
    const Bytes& data_;
    std::size_t step_;
    std::function<void()> afterRead_;
    std::size_t offset_ = 0;
    int reads_ = 0;
};

class SignatureVerifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also skips the test body, so no test runs without the development key
        // loaded.
        SKIP_UNLESS_DEVELOPMENT_KEY();
        const Bytes key = SigningPublicKey();
        ASSERT_TRUE(verifier_.LoadPublicKey(key.data(), key.size()));
    }
    bool VerifyMemory(const Bytes& data, const Bytes& signature, std::uint64_t limit = 0,
                      const std::atomic<std::uint8_t>* cancel = nullptr) {
        MemoryByteSource source(data.data(), data.size());
        return verifier_.Verify(source, signature.data(), signature.size(), limit, cancel);
    }
    SignatureVerifier verifier_;
};

// Each case first loads the valid key, then the case's bytes, so the test also shows whether a
// failed load drops the key loaded before it.
TEST(SignatureVerifierKeyTest, LoadPublicKeyAcceptsOnlyAValidRsaKey) {
    SKIP_UNLESS_DEVELOPMENT_KEY();
    const Bytes key = SigningPublicKey();
    EXPECT_EQ(key.size(), 420u) << "a 3072-bit key with exponent 17";
    Bytes truncated(key.begin(), key.end() - 1);
    Bytes damaged = key;
    // The last byte of the encoding is overwritten so that the exponent becomes even.
    damaged[key.size() - 1] = 0x10; // even public exponent
    const std::string privateKey =
        quarnsign::EncodePrivateKey(sigtest::DevKey(), quarnsign::KeyFileFormat::eDer);
    struct Case {
        const char* name;
        Bytes bytes;
        bool ok;
    };
    const Case cases[] = {
        {"embedded key", key, true},
        {"empty", {}, false},
        {"truncated", truncated, false},
        {"even exponent", damaged, false},
        {"private key instead of public", sigtest::ToBytes(privateKey), false},
        {"garbage", sigtest::Payload(420), false},
        {"one byte after the key", sigtest::Concat(key, Bytes{0x00}), false},
        {"a second key after the key", sigtest::Concat(key, key), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignatureVerifier verifier;
        ASSERT_TRUE(verifier.LoadPublicKey(key.data(), key.size()));
        EXPECT_EQ(verifier.LoadPublicKey(c.bytes.data(), c.bytes.size()), c.ok);
        EXPECT_EQ(verifier.HasKey(), c.ok) << "a failed load forgets the earlier key";
    }
    SignatureVerifier verifier;
    // A null pointer is refused even when a nonzero size is given.
    EXPECT_FALSE(verifier.LoadPublicKey(nullptr, 420));
}

TEST_F(SignatureVerifierTest, VerifiesOnlyTheSignedBytesWithTheRightSignature) {
    const Bytes data = sigtest::Payload(10000);
    const Bytes signature = quarnsign::Sign(sigtest::DevKey(), data);
    // A 3072-bit key gives 384-byte signatures.
    ASSERT_EQ(signature.size(), 384u);
    EXPECT_TRUE(VerifyMemory(data, signature));

    Bytes altered = data;
    altered[5000] ^= 1;
    EXPECT_FALSE(VerifyMemory(altered, signature));
    Bytes badSignature = signature;
    badSignature[0] ^= 1;
    EXPECT_FALSE(VerifyMemory(data, badSignature));
    // Signatures one byte short, one byte long and empty are all refused, as is a single flipped
    // bit in either the data or the signature.
    EXPECT_FALSE(VerifyMemory(data, Bytes(signature.begin(), signature.end() - 1)));
    EXPECT_FALSE(VerifyMemory(data, sigtest::Concat(signature, Bytes{0})));
    EXPECT_FALSE(VerifyMemory(data, {}));

    // A verifier with no key loaded refuses even a correct signature.
    SignatureVerifier withoutKey;
    MemoryByteSource source(data.data(), data.size());
    EXPECT_FALSE(withoutKey.Verify(source, signature.data(), signature.size(), 0, nullptr));
}

TEST_F(SignatureVerifierTest, RefusesASignatureValueNotBelowTheModulus) {
    const Bytes data = sigtest::Payload(5000);
    const CryptoPP::Integer& modulus = sigtest::DevKey().GetModulus();
    // The salt is random: sign until the value plus the modulus still fits the signature length.
    Bytes signature;
    CryptoPP::Integer lifted;
    // s + n can overflow the 384 bytes, so signing is repeated, up to 200 times, until it fits;
    // the assertion after the loop fails the test if no attempt fits.
    for (int attempt = 0; attempt < 200; ++attempt) {
        signature = quarnsign::Sign(sigtest::DevKey(), data);
        lifted = CryptoPP::Integer(signature.data(), signature.size()) + modulus;
        if (lifted.ByteCount() <= signature.size()) {
            break;
        }
    }
    ASSERT_LE(lifted.ByteCount(), signature.size());
    ASSERT_TRUE(VerifyMemory(data, signature));

    // Encode writes big-endian, padded to the signature's length, so both values match the width
    // of a real signature.
    Bytes encodedModulus(signature.size());
    modulus.Encode(encodedModulus.data(), encodedModulus.size());
    Bytes encodedLifted(signature.size());
    lifted.Encode(encodedLifted.data(), encodedLifted.size());
    EXPECT_FALSE(VerifyMemory(data, encodedLifted)) << "s + n";
    EXPECT_FALSE(VerifyMemory(data, encodedModulus)) << "n itself";
    EXPECT_FALSE(VerifyMemory(data, Bytes(signature.size(), 0xFF))) << "all ones";
}

TEST_F(SignatureVerifierTest, LimitCutsTheStream) {
    const Bytes data = sigtest::Payload(12000);
    const std::size_t signedLength = 9000;
    // Only the first 9000 of the 12000 bytes are signed, so the limit decides which bytes are
    // hashed.
    const Bytes signature = quarnsign::Sign(sigtest::DevKey(), data.data(), signedLength);
    const Bytes prefix(data.begin(), data.begin() + signedLength);
    struct Case {
        const char* name;
        const Bytes& data;
        std::uint64_t limit;
        bool ok;
    };
    const Case cases[] = {
        {"limit at the signed length", data, signedLength, true},
        {"no limit reads everything", data, 0, false},
        {"limit one byte short", data, signedLength - 1, false},
        {"limit one byte long", data, signedLength + 1, false},
        {"source shorter than the limit: verified over what it has", prefix, 100000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VerifyMemory(c.data, signature, c.limit), c.ok);
    }
}

TEST_F(SignatureVerifierTest, StreamsInChunksAcrossShortReads) {
    // More than two chunks; the limit falls into the third one.
    const Bytes data = sigtest::Payload(2 * SignatureVerifier::kChunkSize + 123457);
    // The limit falls 100 bytes into the third chunk.
    const std::uint64_t limit = 2 * SignatureVerifier::kChunkSize + 100;
    const Bytes signature = quarnsign::Sign(sigtest::DevKey(), data.data(), limit);
    // A step of 3,000,001 bytes keeps reads unaligned with chunk boundaries.
    SteppingSource source(data, 3'000'001);
    EXPECT_TRUE(verifier_.Verify(source, signature.data(), signature.size(), limit, nullptr));
    // The offset ends exactly at the limit, so no read asked for more than the limit left.
    EXPECT_EQ(source.Offset(), limit) << "nothing is read beyond the limit";
}

TEST_F(SignatureVerifierTest, CancelFlagStopsTheCheck) {
    const Bytes data = sigtest::Payload(3 * SignatureVerifier::kChunkSize);
    const Bytes signature = quarnsign::Sign(sigtest::DevKey(), data);
    ASSERT_TRUE(VerifyMemory(data, signature));

    std::atomic<std::uint8_t> cancel{1};
    // With the flag already set, exactly one chunk-sized read happens before the check stops.
    SteppingSource already(data, SignatureVerifier::kChunkSize);
    EXPECT_FALSE(verifier_.Verify(already, signature.data(), signature.size(), 0, &cancel));
    EXPECT_EQ(already.Reads(), 1) << "the flag is read after the first chunk";

    cancel = 0;
    // The hook sets the flag after the first read, and the check stops before a second read.
    SteppingSource during(data, SignatureVerifier::kChunkSize, [&] {
        cancel = 1; // the user cancels while the first chunk is being read
    });
    EXPECT_FALSE(verifier_.Verify(during, signature.data(), signature.size(), 0, &cancel));
    EXPECT_EQ(during.Reads(), 1);

    // A flag pointer that stays 0 lets the check succeed.
    std::atomic<std::uint8_t> clear{0};
    EXPECT_TRUE(VerifyMemory(data, signature, 0, &clear));
}

} // namespace
