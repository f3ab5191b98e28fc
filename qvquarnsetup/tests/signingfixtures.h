// Signed test packages and blocks made with the development key, and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "quarnsign/signing.h"
#include "qvquarnsetup/msisignaturedata.h"
#include "qvquarnsetup/msisignaturefile.h"
#include "qvquarnsetup/signingkey.h"

namespace sigtest {

using quarnsign::Bytes;

inline std::string DevPrivateKeyPath() {
    return QUARN_SOURCE_DIR "/development-signing-key/quarn-dev-private.pem";
}
inline std::string DevPublicKeyPath() {
    return QUARN_SOURCE_DIR "/development-signing-key/quarn-dev-public.der";
}

// The tests sign with the development key, so they need a build that verifies with it.
#define SKIP_UNLESS_DEVELOPMENT_KEY()                                                              \
    do {                                                                                           \
        if (!kSigningKeyIsDevelopmentKey) {                                                        \
            GTEST_SKIP() << "this build verifies with another key than the development key";       \
        }                                                                                          \
    } while (false)

inline const CryptoPP::RSA::PrivateKey& DevKey() {
    static const CryptoPP::RSA::PrivateKey key = [] {
        CryptoPP::RSA::PrivateKey loaded;
        std::string error;
        if (!quarnsign::LoadPrivateKey(DevPrivateKeyPath(), loaded, error)) {
            ADD_FAILURE() << error;
        }
        return loaded;
    }();
    return key;
}

// Deterministic bytes that differ per seed.
inline Bytes Payload(std::size_t size, std::uint32_t seed = 1) {
    Bytes bytes(size);
    std::mt19937 random(seed);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

inline Bytes ToBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

inline Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline quarnsign::BlockFacts StandardFacts() {
    quarnsign::BlockFacts facts;
    facts.packageId = "0004.0003.0020";
    facts.version = "4.3.20";
    facts.windowsBlacklist = "XP;VISTA";
    facts.minUninstallVersion = "4.3.15";
    return facts;
}

// The eight standard metadata items of a block for `payload`.
inline std::vector<Bytes> StandardItems(const Bytes& payload) {
    const quarnsign::BlockFacts facts = StandardFacts();
    const std::size_t tail = std::min<std::size_t>(payload.size(), 8192);
    return {ToBytes("SVER:001"),
            ToBytes("NUS001"),
            ToBytes(facts.packageId),
            quarnsign::Sign(DevKey(), payload),
            ToBytes(facts.version),
            quarnsign::Sign(DevKey(), payload.data() + payload.size() - tail, tail),
            ToBytes(facts.windowsBlacklist),
            ToBytes(facts.minUninstallVersion)};
}

// A raw block of the given metadata under a tag whose attributes are written as given:
// `attributes` replaces "%S" with the metadata signature in hex and "%M" with the metadata length.
inline Bytes BlockWithTag(const Bytes& metadata, std::string attributes) {
    const std::string hex = quarnsign::ToHex(quarnsign::Sign(DevKey(), metadata));
    for (std::size_t pos; (pos = attributes.find("%S")) != std::string::npos;) {
        attributes.replace(pos, 2, hex);
    }
    for (std::size_t pos; (pos = attributes.find("%M")) != std::string::npos;) {
        attributes.replace(pos, 2, std::to_string(metadata.size()));
    }
    return Concat(metadata, ToBytes("<QVHSGN " + attributes + " />"));
}

inline Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

} // namespace sigtest
