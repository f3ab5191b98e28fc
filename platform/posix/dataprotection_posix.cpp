#include "platform/dataprotection.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <cryptopp/aes.h>
#include <cryptopp/gcm.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>
#include <cryptopp/secblock.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/error.h"
#include "platform/folders.h"
#include "platform/posix/sandbox.h"
#include "scopedfd_internal.h"

namespace platform {

namespace {

constexpr std::uint8_t kBlobVersion = 1;
constexpr std::uint8_t kScopeUser = 1;
constexpr std::uint8_t kScopeMachine = 2;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kHeaderSize = 2;
constexpr std::size_t kMinimumBlobSize = kHeaderSize + kNonceSize + kTagSize;

using Key = CryptoPP::FixedSizeSecBlock<CryptoPP::byte, kKeySize>;

enum class KeyAccess { OpenExisting, CreateIfMissing };

// Crypto++ wants a valid pointer even for empty input.
const CryptoPP::byte* DataOrDummy(std::span<const std::uint8_t> data) {
    static const CryptoPP::byte dummy = 0;
    return data.empty() ? &dummy : data.data();
}

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// Folder and file of the key of a scope; false when there is no place for it.
bool KeyLocation(ProtectionScope scope, std::string* folder, std::string* file) {
    if (scope == ProtectionScope::Machine) {
        *folder = SandboxRoot() + "System/Protect/";
        *file = *folder + "machine.key";
        return true;
    }
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the base-directory rules say.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
        *folder = WithoutTrailingSlash(config) + "/quarn/";
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        *folder = WithoutTrailingSlash(home) + "/.config/quarn/";
    } else {
        return false;
    }
    *file = *folder + "dataprotection.key";
    return true;
}

// Creates the folder, only accessible to its owner, and any missing parents. Parents are open to
// every account like the sandbox root, so that the machine's shared folders below it stay
// reachable.
bool MakeFolders(const std::string& folder) {
    const std::string target = WithoutTrailingSlash(folder);
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), part == target ? 0700 : 0755) != 0 && errno != EEXIST) {
            SetLastError(static_cast<ErrorCode>(errno));
            return false;
        }
    }
    return true;
}

// Reads or writes exactly `size` bytes, `transfer`(done) moving the next part, retrying after
// signals; false on an error or when the file ends first.
template <typename Transfer>
bool TransferAll(std::size_t size, Transfer&& transfer) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = transfer(done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, CryptoPP::byte* buffer, std::size_t size) {
    return TransferAll(size,
                       [&](std::size_t done) { return ::read(fd, buffer + done, size - done); });
}

enum class ReadOutcome { Read, Missing, Failed };

// Opens a key file for reading. Non-blocking, so that a FIFO in its place cannot stall the caller;
// the blocking mode comes back once the file is known to be a regular one.
int OpenKeyFile(const std::string& file) {
    return ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

bool ClearNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// A key is only trusted from a regular file of the right size that belongs to us and that nobody
// else can read or change; anything else is refused and left as it is.
ReadOutcome ReadKeyFile(const std::string& file, Key* key) {
    ScopedFd fd(OpenKeyFile(file));
    if (!fd.IsValid()) {
        const int error = errno;
        SetLastError(static_cast<ErrorCode>(error));
        return error == ENOENT ? ReadOutcome::Missing : ReadOutcome::Failed;
    }
    struct stat info {};
    ErrorCode error = 0;
    if (::fstat(fd.Get(), &info) != 0) {
        error = static_cast<ErrorCode>(errno);
    } else if (!S_ISREG(info.st_mode) || info.st_size != static_cast<off_t>(kKeySize)) {
        error = EINVAL;
    } else if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        error = EACCES;
    } else if (!ClearNonBlocking(fd.Get()) || !ReadAll(fd.Get(), key->data(), key->size())) {
        error = EIO;
    }
    if (error != 0) {
        SetLastError(error);
        return ReadOutcome::Failed;
    }
    return ReadOutcome::Read;
}

// The folder of the key files must be ours and closed to writes by others, who could otherwise
// swap or remove the keys in it. Sets the last error: ENOENT when it is missing.
bool IsSafeKeyFolder(const std::string& folder) {
    struct stat info {};
    if (::stat(WithoutTrailingSlash(folder).c_str(), &info) != 0) {
        SetLastError(static_cast<ErrorCode>(errno));
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        SetLastError(ENOTDIR);
        return false;
    }
    if (info.st_uid != ::geteuid() || (info.st_mode & 022) != 0) {
        SetLastError(EACCES);
        return false;
    }
    return true;
}

// Makes a new key file without ever replacing one: the complete file is written under a temporary
// name and then linked to its final name, so of two processes racing here one key wins and both
// use it.
bool CreateKeyFile(const std::string& folder, const std::string& file, Key* key) {
    if (!MakeFolders(folder)) {
        return false;
    }
    Key fresh;
    CryptoPP::OS_GenerateRandomBlock(false, fresh.data(), fresh.size());

    std::string temp = file + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        SetLastError(static_cast<ErrorCode>(errno));
        return false;
    }
    bool written =
        ::fchmod(fd, 0600) == 0 && WriteAll(fd, fresh.data(), fresh.size()) && ::fsync(fd) == 0;
    ErrorCode error = written ? 0 : static_cast<ErrorCode>(errno ? errno : EIO);
    ::close(fd);
    bool placed = false;
    bool exists = false;
    if (written) {
        if (::link(temp.c_str(), file.c_str()) == 0) {
            placed = true;
        } else if (errno == EEXIST) {
            exists = true;
        } else if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) ==
                   0) {
            // A file system without hard links.
            placed = true;
        } else if (errno == EEXIST) {
            exists = true;
        } else {
            error = static_cast<ErrorCode>(errno);
        }
    }
    ::unlink(temp.c_str());
    if (placed) {
        if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        std::memcpy(key->data(), fresh.data(), fresh.size());
        return true;
    }
    if (exists) {
        // Someone else was first: use theirs.
        return ReadKeyFile(file, key) == ReadOutcome::Read;
    }
    SetLastError(error);
    return false;
}

bool LoadKey(ProtectionScope scope, KeyAccess access, Key* key) {
    std::string folder;
    std::string file;
    if (!KeyLocation(scope, &folder, &file)) {
        SetLastError(ENOENT);
        return false;
    }
    if (!IsSafeKeyFolder(folder)) {
        if (platform::GetLastError() != ENOENT || access != KeyAccess::CreateIfMissing ||
            !MakeFolders(folder) || !IsSafeKeyFolder(folder)) {
            return false;
        }
    }
    const ReadOutcome outcome = ReadKeyFile(file, key);
    if (outcome == ReadOutcome::Read) {
        return true;
    }
    if (outcome == ReadOutcome::Missing && access == KeyAccess::CreateIfMissing) {
        return CreateKeyFile(folder, file, key);
    }
    return false;
}

} // namespace

bool ProtectData(std::span<const std::uint8_t> plain, std::span<const std::uint8_t> entropy,
                 ProtectionScope scope, std::vector<std::uint8_t>* blob) {
    if (!blob) {
        SetLastError(EINVAL);
        return false;
    }
    try {
        Key key;
        if (!LoadKey(scope, KeyAccess::CreateIfMissing, &key)) {
            return false;
        }
        const std::uint8_t scopeByte =
            scope == ProtectionScope::Machine ? kScopeMachine : kScopeUser;
        std::vector<std::uint8_t> result(kHeaderSize + kNonceSize + plain.size() + kTagSize);
        result[0] = kBlobVersion;
        result[1] = scopeByte;
        CryptoPP::byte* nonce = result.data() + kHeaderSize;
        CryptoPP::OS_GenerateRandomBlock(false, nonce, kNonceSize);

        // The version and scope are authenticated together with the caller's entropy.
        std::vector<std::uint8_t> associated(result.begin(), result.begin() + kHeaderSize);
        associated.insert(associated.end(), entropy.begin(), entropy.end());

        CryptoPP::GCM<CryptoPP::AES>::Encryption gcm;
        gcm.SetKeyWithIV(key.data(), key.size(), nonce, kNonceSize);
        CryptoPP::byte* ciphertext = nonce + kNonceSize;
        gcm.EncryptAndAuthenticate(ciphertext, ciphertext + plain.size(), kTagSize, nonce,
                                   static_cast<int>(kNonceSize), associated.data(),
                                   associated.size(), DataOrDummy(plain), plain.size());
        *blob = std::move(result);
        return true;
    } catch (const CryptoPP::Exception&) {
        SetLastError(EIO);
    } catch (const std::bad_alloc&) {
        SetLastError(ENOMEM);
    }
    return false;
}

bool UnprotectData(std::span<const std::uint8_t> blob, std::span<const std::uint8_t> entropy,
                   std::vector<std::uint8_t>* plain) {
    if (!plain) {
        SetLastError(EINVAL);
        return false;
    }
    if (blob.size() < kMinimumBlobSize || blob[0] != kBlobVersion ||
        (blob[1] != kScopeUser && blob[1] != kScopeMachine)) {
        SetLastError(EINVAL);
        return false;
    }
    try {
        const ProtectionScope scope =
            blob[1] == kScopeMachine ? ProtectionScope::Machine : ProtectionScope::User;
        Key key;
        if (!LoadKey(scope, KeyAccess::OpenExisting, &key)) {
            return false;
        }
        std::vector<std::uint8_t> associated(blob.begin(), blob.begin() + kHeaderSize);
        associated.insert(associated.end(), entropy.begin(), entropy.end());

        const std::uint8_t* nonce = blob.data() + kHeaderSize;
        const std::size_t ciphertextSize = blob.size() - kMinimumBlobSize;
        const std::uint8_t* ciphertext = nonce + kNonceSize;
        const std::uint8_t* tag = ciphertext + ciphertextSize;

        CryptoPP::GCM<CryptoPP::AES>::Decryption gcm;
        gcm.SetKeyWithIV(key.data(), key.size(), nonce, kNonceSize);
        // One spare byte keeps the buffer's pointer valid for an empty message.
        CryptoPP::SecByteBlock result(ciphertextSize + 1);
        if (!gcm.DecryptAndVerify(result.data(), tag, kTagSize, nonce, static_cast<int>(kNonceSize),
                                  associated.data(), associated.size(),
                                  DataOrDummy({ciphertext, ciphertextSize}), ciphertextSize)) {
            SetLastError(EBADMSG);
            return false;
        }
        plain->assign(result.begin(), result.begin() + ciphertextSize);
        return true;
    } catch (const CryptoPP::Exception&) {
        SetLastError(EIO);
    } catch (const std::bad_alloc&) {
        SetLastError(ENOMEM);
    }
    return false;
}

namespace {

struct MemoryKey {
    CryptoPP::FixedSizeSecBlock<CryptoPP::byte, kKeySize> key;
    CryptoPP::FixedSizeSecBlock<CryptoPP::byte, CryptoPP::AES::BLOCKSIZE> iv;
    bool ok = false;

    MemoryKey() {
        try {
            CryptoPP::OS_GenerateRandomBlock(false, key.data(), key.size());
            CryptoPP::OS_GenerateRandomBlock(false, iv.data(), iv.size());
            ok = true;
        } catch (const CryptoPP::Exception&) {
        }
    }
};

// Made once and never destroyed, so secrets can still be handled while statics are torn down.
const MemoryKey& ProcessMemoryKey() {
    static const MemoryKey* key = new MemoryKey;
    return *key;
}

enum class Direction { Encrypt, Decrypt };

bool TransformMemory(void* data, std::size_t size, Direction direction) {
    static_assert(kMemoryProtectionBlockSize == CryptoPP::AES::BLOCKSIZE);
    if (size % kMemoryProtectionBlockSize != 0 || (!data && size != 0)) {
        SetLastError(EINVAL);
        return false;
    }
    if (size == 0) {
        return true;
    }
    const MemoryKey& key = ProcessMemoryKey();
    if (!key.ok) {
        SetLastError(EIO);
        return false;
    }
    try {
        auto* bytes = static_cast<CryptoPP::byte*>(data);
        if (direction == Direction::Encrypt) {
            CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption cbc(key.key.data(), key.key.size(),
                                                              key.iv.data());
            cbc.ProcessData(bytes, bytes, size);
        } else {
            CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption cbc(key.key.data(), key.key.size(),
                                                              key.iv.data());
            cbc.ProcessData(bytes, bytes, size);
        }
        return true;
    } catch (const CryptoPP::Exception&) {
        SetLastError(EIO);
    }
    return false;
}

} // namespace

bool ProtectMemory(void* data, std::size_t size) {
    return TransformMemory(data, size, Direction::Encrypt);
}

bool UnprotectMemory(void* data, std::size_t size) {
    return TransformMemory(data, size, Direction::Decrypt);
}

void WipeMemory(void* data, std::size_t size) {
    if (data && size != 0) {
        ::explicit_bzero(data, size);
    }
}

} // namespace platform
