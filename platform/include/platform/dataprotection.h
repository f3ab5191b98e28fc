// Protection of secrets: for storage (bound to the user or the machine) and in process memory.
//
// Storage: AES-256-GCM with a 32-byte key kept in a key file that only its owner can read - for
// the user scope in the user's configuration folder ($XDG_CONFIG_HOME/quarn, else ~/.config/quarn),
// for the machine scope below the sandbox root. The key file is made on first use. The optional
// entropy is authenticated with the data, so unprotecting needs the same entropy. A blob carries a
// version byte, the scope and the nonce; a blob of another key, with another entropy or with any
// changed bit fails cleanly.
//
// Memory: AES over buffers whose size is a multiple of kMemoryProtectionBlockSize, in place, with a
// random key of the process; only this process can unprotect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace platform {

enum class ProtectionScope { User, Machine };

[[nodiscard]] bool ProtectData(std::span<const std::uint8_t> plain,
                               std::span<const std::uint8_t> entropy, ProtectionScope scope,
                               std::vector<std::uint8_t>* blob);
// The scope is taken from the blob.
[[nodiscard]] bool UnprotectData(std::span<const std::uint8_t> blob,
                                 std::span<const std::uint8_t> entropy,
                                 std::vector<std::uint8_t>* plain);

inline constexpr std::size_t kMemoryProtectionBlockSize = 16;
// Size must be a multiple of kMemoryProtectionBlockSize (EINVAL otherwise).
[[nodiscard]] bool ProtectMemory(void* data, std::size_t size);
[[nodiscard]] bool UnprotectMemory(void* data, std::size_t size);

// Overwrites memory with zeros in a way the compiler cannot leave out.
void WipeMemory(void* data, std::size_t size);

} // namespace platform
