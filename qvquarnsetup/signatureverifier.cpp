#include "qvquarnsetup/signatureverifier.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <new>

#include <cryptopp/filters.h>
#include <cryptopp/integer.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pssr.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include "platform/file.h"
#include "qvquarnsetup/signingkey.h"

namespace {

using PssVerifier = CryptoPP::RSASS<CryptoPP::PSS, CryptoPP::SHA256>::Verifier;

// Decodes and validates; throws the library's exceptions. Bytes after the DER structure are
// refused: a key file is the key and nothing else, so a changed file is never the same key.
CryptoPP::RSA::PublicKey DecodePublicKey(const std::vector<std::uint8_t>& der) {
    CryptoPP::RSA::PublicKey key;
    CryptoPP::ByteQueue queue;
    queue.Put(der.data(), der.size());
    queue.MessageEnd();
    key.BERDecode(queue);
    if (queue.MaxRetrievable() != 0) {
        throw CryptoPP::Exception(CryptoPP::Exception::INVALID_DATA_FORMAT,
                                  "bytes after the public key");
    }
    CryptoPP::AutoSeededRandomPool rng;
    if (!key.Validate(rng, 2)) {
        throw CryptoPP::Exception(CryptoPP::Exception::INVALID_DATA_FORMAT, "invalid RSA key");
    }
    return key;
}

bool IsSet(const std::atomic<std::uint8_t>* flag) {
    return flag != nullptr && flag->load(std::memory_order_relaxed) != 0;
}

bool IsOne(const std::atomic<std::uint8_t>* flag) {
    return flag != nullptr && flag->load(std::memory_order_relaxed) == 1;
}

} // namespace

std::size_t FileByteSource::Read(std::uint8_t* buffer, std::size_t size) {
    std::size_t read = 0;
    if (!file_.Read(buffer, size, &read)) {
        failed_ = true;
        return 0;
    }
    return read;
}

std::size_t MemoryByteSource::Read(std::uint8_t* buffer, std::size_t size) {
    const std::size_t count = std::min(size, size_);
    if (count != 0) {
        std::memcpy(buffer, data_, count);
        data_ += count;
        size_ -= count;
    }
    return count;
}

bool SignatureVerifier::LoadPublicKey(const std::uint8_t* bytes, std::size_t length) {
    key_.clear();
    if (bytes == nullptr || length == 0) {
        return false;
    }
    try {
        key_.assign(bytes, bytes + length);
        DecodePublicKey(key_);
        return true;
    } catch (const std::exception&) {
        // CryptoPP::Exception, or running out of memory.
    }
    key_.clear();
    return false;
}

bool SignatureVerifier::Verify(IByteSource& source, const std::uint8_t* signature,
                               std::size_t signatureLength, std::uint64_t limit,
                               const std::atomic<std::uint8_t>* cancel) const {
    if (key_.empty()) {
        return false;
    }
    try {
        const CryptoPP::RSA::PublicKey key = DecodePublicKey(key_);
        const PssVerifier verifier(key);
        // The filter would take a shorter or longer signature's missing or extra bytes from the
        // message, so such a signature can only fail; say so directly.
        if (signature == nullptr || signatureLength != verifier.SignatureLength()) {
            return false;
        }
        // A signature value must lie below the modulus; the library reduces a larger one, which
        // would let s + n pass as a second spelling of s.
        if (CryptoPP::Integer(signature, signatureLength) >= key.GetModulus()) {
            return false;
        }
        CryptoPP::ByteQueue result;
        CryptoPP::SignatureVerificationFilter filter(
            verifier, new CryptoPP::Redirector(result),
            CryptoPP::SignatureVerificationFilter::SIGNATURE_AT_BEGIN |
                CryptoPP::SignatureVerificationFilter::PUT_RESULT);
        filter.Put(signature, signatureLength);

        const std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kChunkSize]);
        if (!buffer) {
            return false;
        }
        std::uint64_t total = 0;
        for (;;) {
            std::size_t request = kChunkSize;
            if (limit != 0) {
                request =
                    static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, limit - total));
            }
            const std::size_t count = source.Read(buffer.get(), request);
            if (count == 0) {
                break;
            }
            total += count;
            filter.Put(buffer.get(), count);
            if (limit != 0 && total >= limit) {
                break;
            }
            if (IsOne(cancel)) {
                break;
            }
        }
        if (IsSet(cancel)) {
            return false;
        }
        filter.MessageEnd();
        CryptoPP::byte valid = 0;
        return result.MaxRetrievable() == 1 && result.Get(valid) == 1 && valid == 1;
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<std::uint8_t> SigningPublicKey() {
    return std::vector<std::uint8_t>(std::begin(kSigningPublicKeyDer),
                                     std::end(kSigningPublicKeyDer));
}
