// RSASSA-PSS (SHA-256, MGF1 with SHA-256, 32-byte salt) verification of a signature over a stream
// of bytes, with the publisher's public key given as a DER X.509 SubjectPublicKeyInfo.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {
class File;
}

// A readable, sequential stream of the bytes a signature covers.
class IByteSource {
public:
    virtual ~IByteSource() = default;
    // Up to `size` bytes into `buffer`; 0 at the end of the stream or when it cannot be read.
    virtual std::size_t Read(std::uint8_t* buffer, std::size_t size) = 0;
};

// An open file, read from its current position on.
class FileByteSource final : public IByteSource {
public:
    explicit FileByteSource(platform::File& file) : file_(file) {}
    std::size_t Read(std::uint8_t* buffer, std::size_t size) override;
    // Whether a read failed (as opposed to the end of the file).
    bool Failed() const { return failed_; }

private:
    platform::File& file_;
    bool failed_ = false;
};

// Bytes in memory; they must outlive the source.
class MemoryByteSource final : public IByteSource {
public:
    MemoryByteSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::size_t Read(std::uint8_t* buffer, std::size_t size) override;

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

class SignatureVerifier {
public:
    // The verification reads and hashes this many bytes at a time.
    static constexpr std::size_t kChunkSize = 5'000'000;

    // Takes a copy of a DER SubjectPublicKeyInfo holding an RSA key and validates the key. False
    // (and no key held) when the bytes are missing, do not decode or the key is not valid.
    [[nodiscard]] bool LoadPublicKey(const std::uint8_t* bytes, std::size_t length);
    bool HasKey() const { return !key_.empty(); }

    // Whether `signature` is the held key's signature over the bytes of `source`, read to its end
    // or to `limit` bytes (0: no limit). `cancel` (optional) is a byte another thread sets to 1 to
    // stop the check; it is read after every chunk, and a cancelled check is false.
    [[nodiscard]] bool Verify(IByteSource& source, const std::uint8_t* signature,
                              std::size_t signatureLength, std::uint64_t limit,
                              const std::atomic<std::uint8_t>* cancel) const;

private:
    std::vector<std::uint8_t> key_;
};

// The public key this build verifies packages with (DER SubjectPublicKeyInfo), assembled from the
// build's constants.
std::vector<std::uint8_t> SigningPublicKey();
