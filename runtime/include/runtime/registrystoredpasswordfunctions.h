// The protected form of credentials kept in the registry: the secret with its terminating zero,
// protected with the platform's data protection (bound to the user, or to the machine) and the
// product's password entropy, then Base64 without line breaks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/dataprotection.h"

class ProtectedBuffer;

// How the protected bytes are kept as text.
enum class BlobEncoding { Raw, Base64 };

// The product's fixed 40-byte password entropy, built once from constants of the program.
std::span<const std::uint8_t> PasswordEntropy();

// Protects the buffer's bytes into `protectedText` (Base64, or the raw bytes as text). False (and
// an ERROR line with the system error) when protection fails.
[[nodiscard]] bool DoCryptProtectBinary(const ProtectedBuffer& data,
                                        std::span<const std::uint8_t> entropy,
                                        platform::ProtectionScope scope, BlobEncoding encoding,
                                        std::string& protectedText);
// Reverses DoCryptProtectBinary into `data`. False (with `data` empty, and an ERROR line) when the
// text is no valid Base64 or the bytes cannot be unprotected - another key, another entropy, or
// any change.
[[nodiscard]] bool DoCryptUnprotectBinary(std::string_view protectedText,
                                          std::span<const std::uint8_t> entropy,
                                          BlobEncoding encoding, ProtectedBuffer& data);
