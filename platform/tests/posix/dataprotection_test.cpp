/*
 * Checks protecting data with a user or machine key, and protecting memory in place. ProtectData
 * creates the key file on first use and returns a blob of two header bytes, a nonce, the encrypted
 * data and 16 trailing bytes; UnprotectData opens it only with the same key and entropy. A failing
 * call must set a given errno as the last error and leave its output untouched. Key files and
 * folders that others could read or write, keys owned by another account, links and FIFOs are all
 * refused.
 */
#include "platform/dataprotection.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using platform::ProtectionScope;

// Copies the text byte for byte, NUL bytes included.
Bytes ToBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Keeps the permission bits with set-user-id, set-group-id and sticky (07777) and drops the file
// type; a failed stat is reported and gives 0.
unsigned Mode(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class DataProtectionTest : public ::testing::Test {
protected:
    testsupport::Sandbox sandbox_;

    // Where the key files are expected inside the sandbox: the user key under its config folder,
    // the machine key under its root folder.
    std::string UserKey() const { return sandbox_ / "config/quarn/dataprotection.key"; }
    std::string MachineKey() const { return sandbox_ / "root/System/Protect/machine.key"; }

    // On failure the test is marked failed with the error's text and an empty blob comes back.
    static Bytes Protect(const Bytes& plain, const Bytes& entropy, ProtectionScope scope) {
        Bytes blob;
        EXPECT_TRUE(platform::ProtectData(plain, entropy, scope, &blob))
            << platform::ErrorMessage(platform::GetLastError());
        return blob;
    }

    // Unprotecting must fail cleanly with the given error and leave the output alone.
    static void ExpectRejected(const Bytes& blob, const Bytes& entropy, platform::ErrorCode error) {
        Bytes plain = ToBytes("untouched");
        // Cleared first so a stale error from an earlier call cannot satisfy the check.
        platform::SetLastError(0);
        EXPECT_FALSE(platform::UnprotectData(blob, entropy, &plain));
        EXPECT_EQ(platform::GetLastError(), error)
            << platform::ErrorMessage(platform::GetLastError());
        EXPECT_EQ(plain, ToBytes("untouched"));
    }
};

TEST_F(DataProtectionTest, RoundTripsInBothScopes) {
    struct Case {
        ProtectionScope scope;
        std::string plain;
        std::string entropy;
    };
    const Case cases[] = {
        {ProtectionScope::User, "proxy password", ""},
        {ProtectionScope::User, "proxy password", "fixed entropy"},
        {ProtectionScope::User, "", ""},
        {ProtectionScope::User, std::string(1000, '\0'), std::string("\0\1", 2)},
        {ProtectionScope::Machine, "machine secret", ""},
        {ProtectionScope::Machine, "machine secret", "e"},
        {ProtectionScope::Machine, "", "e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain.substr(0, 20) + " / " + c.entropy);
        const Bytes plain = ToBytes(c.plain);
        const Bytes entropy = ToBytes(c.entropy);
        const Bytes blob = Protect(plain, entropy, c.scope);
        // Two header bytes, a 12-byte nonce, the data at its own length and 16 more bytes: "proxy
        // password" of 14 bytes makes a 44-byte blob.
        ASSERT_EQ(blob.size(), 2 + 12 + plain.size() + 16);
        // Byte 0 is the format version; byte 1 holds the scope, as the tests of unknown blobs
        // show.
        EXPECT_EQ(blob[0], 1);
        // The plain text must not appear in the blob; std::search finds an empty needle at the
        // start, so for empty data the expected value is false.
        EXPECT_EQ(std::search(blob.begin(), blob.end(), plain.begin(), plain.end()) == blob.end(),
                  !plain.empty());
        // A fresh nonce every time.
        EXPECT_NE(Protect(plain, entropy, c.scope), blob);

        Bytes back;
        ASSERT_TRUE(platform::UnprotectData(blob, entropy, &back))
            << platform::ErrorMessage(platform::GetLastError());
        EXPECT_EQ(back, plain);
    }
    // Both keys exist after first use: 32 bytes, readable only by their owner, in folders only the
    // owner can enter.
    for (const std::string& key : {UserKey(), MachineKey()}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(fs::file_size(key), 32u);
        EXPECT_EQ(Mode(key), 0600u);
        EXPECT_EQ(Mode(fs::path(key).parent_path()), 0700u);
    }
}

TEST_F(DataProtectionTest, UsesTheHomeFolderWithoutAnAbsoluteConfigFolder) {
    // An unset, empty or relative XDG_CONFIG_HOME falls back to HOME/.config for the user key.
    for (const char* config : {static_cast<const char*>(nullptr), "", "relative/config"}) {
        SCOPED_TRACE(config ? config : "(unset)");
        testsupport::TempDir home;
        testsupport::ScopedEnv homeEnv("HOME", home.Path());
        testsupport::ScopedEnv configEnv(
            "XDG_CONFIG_HOME", config ? std::optional<std::string>(config) : std::nullopt);
        const Bytes blob = Protect(ToBytes("x"), {}, ProtectionScope::User);
        EXPECT_TRUE(fs::exists(home / ".config/quarn/dataprotection.key"));
        Bytes back;
        EXPECT_TRUE(platform::UnprotectData(blob, {}, &back));
    }
}

TEST_F(DataProtectionTest, BlobsOfAnotherKeyFail) {
    const Bytes userBlob = Protect(ToBytes("secret"), {}, ProtectionScope::User);
    const Bytes machineBlob = Protect(ToBytes("secret"), {}, ProtectionScope::Machine);
    {
        testsupport::TempDir other;
        // Points both keys at an empty folder for this scope only.
        testsupport::ScopedEnv config("XDG_CONFIG_HOME", other / "config");
        testsupport::ScopedEnv root("QUARN_ROOT", other / "root");
        // No key there yet: nothing to decrypt with, and none is made by trying.
        ExpectRejected(userBlob, {}, ENOENT);
        ExpectRejected(machineBlob, {}, ENOENT);
        EXPECT_FALSE(fs::exists(other / "config/quarn/dataprotection.key"));
        // With keys of their own.
        Protect({}, {}, ProtectionScope::User);
        Protect({}, {}, ProtectionScope::Machine);
        // The new keys decrypt nothing made with the old ones, and the failure is now EBADMSG
        // rather than ENOENT.
        ExpectRejected(userBlob, {}, EBADMSG);
        ExpectRejected(machineBlob, {}, EBADMSG);
    }
    Bytes back;
    // Once the scope ends the old keys are found again and the blobs open.
    EXPECT_TRUE(platform::UnprotectData(userBlob, {}, &back));
    EXPECT_TRUE(platform::UnprotectData(machineBlob, {}, &back));
}

TEST_F(DataProtectionTest, AnyChangedBitFails) {
    const Bytes entropy = ToBytes("e");
    const Bytes blob = Protect(ToBytes("secret"), entropy, ProtectionScope::User);
    // "secret" makes a 36-byte blob, so 288 single-bit changes are tried; each one, header and
    // nonce included, must be refused with the output untouched.
    for (std::size_t i = 0; i < blob.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            SCOPED_TRACE("byte " + std::to_string(i) + " bit " + std::to_string(bit));
            Bytes changed = blob;
            changed[i] ^= static_cast<std::uint8_t>(1u << bit);
            Bytes plain = ToBytes("untouched");
            EXPECT_FALSE(platform::UnprotectData(changed, entropy, &plain));
            EXPECT_EQ(plain, ToBytes("untouched"));
        }
    }
}

TEST_F(DataProtectionTest, TruncatedExtendedAndUnknownBlobsFail) {
    const Bytes blob = Protect(ToBytes("secret"), {}, ProtectionScope::User);
    // Every prefix, from 0 bytes up to one byte short, is refused.
    for (std::size_t size = 0; size < blob.size(); ++size) {
        SCOPED_TRACE("size " + std::to_string(size));
        Bytes plain;
        EXPECT_FALSE(platform::UnprotectData(Bytes(blob.begin(), blob.begin() + size), {}, &plain));
    }
    Bytes extended = blob;
    extended.push_back(0);
    // One extra byte fails as an altered blob (EBADMSG), whereas a wrong version or scope byte
    // gives EINVAL.
    ExpectRejected(extended, {}, EBADMSG);
    for (std::uint8_t version : {0, 2, 255}) {
        Bytes other = blob;
        other[0] = version;
        ExpectRejected(other, {}, EINVAL);
    }
    for (std::uint8_t scope : {0, 3}) {
        Bytes other = blob;
        other[1] = scope;
        ExpectRejected(other, {}, EINVAL);
    }
}

TEST_F(DataProtectionTest, NeedsTheSameEntropy) {
    const Bytes withEntropy = Protect(ToBytes("secret"), ToBytes("abc"), ProtectionScope::User);
    const Bytes without = Protect(ToBytes("secret"), {}, ProtectionScope::User);
    // The entropy must match byte for byte: empty, one byte changed, shorter, with a trailing NUL
    // or in other case all fail.
    for (const std::string& entropy : {std::string(), std::string("abd"), std::string("ab"),
                                       std::string("abc\0", 4), std::string("ABC")}) {
        SCOPED_TRACE(entropy);
        ExpectRejected(withEntropy, ToBytes(entropy), EBADMSG);
    }
    // Entropy given where none was used fails too.
    ExpectRejected(without, ToBytes("abc"), EBADMSG);
}

TEST_F(DataProtectionTest, RefusesAnUnsafeKeyFileAndLeavesIt) {
    const Bytes blob = Protect(ToBytes("secret"), {}, ProtectionScope::User);
    const std::string key = UserKey();
    const std::string original = testsupport::ReadFileOrFail(key);
    struct Case {
        const char* name;
        unsigned mode;
        std::string content;
        platform::ErrorCode error;
    };
    // Any permission for group or others gives EACCES; a key of other than 32 bytes gives EINVAL.
    const Case cases[] = {
        {"readable by group", 0640, original, EACCES},
        {"readable by others", 0604, original, EACCES},
        {"writable by group", 0620, original, EACCES},
        {"world readable", 0644, original, EACCES},
        {"too short", 0600, original.substr(0, 31), EINVAL},
        {"too long", 0600, original + "x", EINVAL},
        {"empty", 0600, "", EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::WriteFileOrFail(key, c.content);
        ASSERT_EQ(::chmod(key.c_str(), c.mode), 0);
        Bytes out;
        platform::SetLastError(0);
        EXPECT_FALSE(platform::ProtectData(ToBytes("x"), {}, ProtectionScope::User, &out));
        EXPECT_EQ(platform::GetLastError(), c.error);
        ExpectRejected(blob, {}, c.error);
        // Neither call rewrites a refused key: its content and mode stay as the test set them.
        EXPECT_EQ(testsupport::ReadFileOrFail(key), c.content);
        EXPECT_EQ(Mode(key), c.mode);
    }

    // A link to a key is not followed.
    const std::string elsewhere = sandbox_ / "elsewhere.key";
    testsupport::WriteFileOrFail(elsewhere, original);
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0600), 0);
    fs::remove(key);
    fs::create_symlink(elsewhere, key);
    // A link in place of the key gives ELOOP, even though its target is a valid key with mode
    // 0600.
    ExpectRejected(blob, {}, ELOOP);
    fs::remove(key);

    if (::geteuid() == 0) {
        // Only root can hand a file to someone else.
        testsupport::WriteFileOrFail(key, original);
        ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
        ASSERT_EQ(::chown(key.c_str(), 65534, 65534), 0);
        // A key owned by another account is refused even with mode 0600.
        ExpectRejected(blob, {}, EACCES);
    }
}

// Runs `call` in a forked process and gives its exit code; -1 when it did not end within a
// generous limit (it is then killed), which only keeps a blocked call from hanging the tests.
int ExitCodeInChild(const std::function<int()>& call) {
    // A failed fork gives -1 and skips the wait.
    const pid_t pid = ::fork();
    // _exit ends the child without running exit handlers or the test framework's teardown
    // inherited from the parent.
    if (pid == 0) {
        ::_exit(call());
    }
    // 3000 polls 10 ms apart give the child about 30 seconds.
    for (int waited = 0; pid > 0 && waited < 3000; ++waited) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            // Only the low 8 bits of the exit code survive, which is enough for small errno values
            // such as EINVAL; a child ended by a signal gives -1.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Reaped after the kill so no zombie is left behind.
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return -1;
}

TEST_F(DataProtectionTest, FifoInPlaceOfAKeyFileIsRefusedWithoutBlocking) {
    for (const ProtectionScope scope : {ProtectionScope::User, ProtectionScope::Machine}) {
        SCOPED_TRACE(scope == ProtectionScope::User ? "user" : "machine");
        const Bytes blob = Protect(ToBytes("secret"), {}, scope);
        const std::string key = scope == ProtectionScope::User ? UserKey() : MachineKey();
        fs::remove(key);
        // Opening a FIFO for reading would wait for a writer, so each call runs in a child and
        // must return EINVAL instead of waiting.
        ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0);
        const int protect = ExitCodeInChild([&] {
            Bytes out;
            return platform::ProtectData(ToBytes("x"), {}, scope, &out)
                       ? 0
                       : static_cast<int>(platform::GetLastError());
        });
        EXPECT_EQ(protect, EINVAL) << "-1: blocked on the FIFO";
        const int unprotect = ExitCodeInChild([&] {
            Bytes out;
            return platform::UnprotectData(blob, {}, &out)
                       ? 0
                       : static_cast<int>(platform::GetLastError());
        });
        EXPECT_EQ(unprotect, EINVAL) << "-1: blocked on the FIFO";
        // The FIFO stays in place; no new key replaces it.
        EXPECT_TRUE(fs::is_fifo(key));
    }
}

// The folder of the keys must be closed to writes by others, as the program's private folders are.
TEST_F(DataProtectionTest, RefusesAKeyFolderOthersCanWriteTo) {
    const Bytes blob = Protect(ToBytes("secret"), {}, ProtectionScope::User);
    const std::string folder = fs::path(UserKey()).parent_path();
    struct Case {
        unsigned mode;
        platform::ErrorCode error;
    };
    // Folders that group or others can write to are refused with EACCES; read and search rights
    // for others are accepted.
    const Case cases[] = {
        {0777, EACCES}, {0770, EACCES}, {0702, EACCES}, {0720, EACCES},
        {0755, 0},      {0711, 0},      {0700, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode));
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        Bytes out;
        platform::SetLastError(0);
        EXPECT_EQ(platform::ProtectData(ToBytes("x"), {}, ProtectionScope::User, &out),
                  c.error == 0);
        EXPECT_EQ(platform::GetLastError(), c.error);
        if (c.error != 0) {
            ExpectRejected(blob, {}, c.error);
        } else {
            EXPECT_TRUE(platform::UnprotectData(blob, {}, &out));
        }
    }
    // Restores the usual mode so the ownership check below tests only the owner.
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    if (::geteuid() == 0) {
        // A folder of another account, closed as it may be, is not ours to trust.
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        ExpectRejected(blob, {}, EACCES);
    }
}

TEST_F(DataProtectionTest, RacingFirstUsesEndWithOneKey) {
    // Eight threads make the first use of the user key at once; every blob must open afterwards,
    // so all of them ended up with the same key.
    constexpr int kThreads = 8;
    std::vector<Bytes> blobs(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&blobs, i] {
            const Bytes plain = ToBytes("secret " + std::to_string(i));
            EXPECT_TRUE(platform::ProtectData(plain, {}, ProtectionScope::User, &blobs[i]));
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < kThreads; ++i) {
        Bytes plain;
        EXPECT_TRUE(platform::UnprotectData(blobs[i], {}, &plain)) << i;
        EXPECT_EQ(plain, ToBytes("secret " + std::to_string(i)));
    }
    // No temporary files are left beside the key.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(UserKey()).parent_path())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"dataprotection.key"});
}

TEST(MemoryProtection, RoundTripsInPlace) {
    // Every size is a multiple of 16, the block size the memory protection works in.
    for (std::size_t size : {16u, 32u, 48u, 4096u}) {
        SCOPED_TRACE(size);
        std::vector<std::uint8_t> buffer(size);
        for (std::size_t i = 0; i < size; ++i) {
            // i * 7 wraps modulo 256, so the buffer is not uniform.
            buffer[i] = static_cast<std::uint8_t>(i * 7);
        }
        const std::vector<std::uint8_t> plain = buffer;
        ASSERT_TRUE(platform::ProtectMemory(buffer.data(), buffer.size()));
        EXPECT_NE(buffer, plain);
        // No block of the plain text survives.
        for (std::size_t block = 0; block < size; block += 16) {
            EXPECT_FALSE(std::equal(buffer.begin() + block, buffer.begin() + block + 16,
                                    plain.begin() + block));
        }
        ASSERT_TRUE(platform::UnprotectMemory(buffer.data(), buffer.size()));
        EXPECT_EQ(buffer, plain);
    }
}

TEST(MemoryProtection, RefusesPartialBlocks) {
    // Sizes that are no multiple of 16 make both calls fail, ProtectMemory with EINVAL, and leave
    // the buffer as it was.
    for (std::size_t size : {1u, 15u, 17u, 31u}) {
        SCOPED_TRACE(size);
        std::vector<std::uint8_t> buffer(size, 0x5a);
        platform::SetLastError(0);
        EXPECT_FALSE(platform::ProtectMemory(buffer.data(), buffer.size()));
        EXPECT_EQ(platform::GetLastError(), static_cast<platform::ErrorCode>(EINVAL));
        EXPECT_FALSE(platform::UnprotectMemory(buffer.data(), buffer.size()));
        EXPECT_EQ(buffer, std::vector<std::uint8_t>(size, 0x5a));
    }
    // A null buffer fails even with a valid size.
    EXPECT_FALSE(platform::ProtectMemory(nullptr, 16));
}

TEST(MemoryProtection, SecureZeroClears) {
    std::vector<std::uint8_t> buffer(33, 0xff);
    platform::WipeMemory(buffer.data(), buffer.size());
    // All 33 bytes are cleared, though they are no whole number of blocks; a null buffer of size 0
    // is accepted.
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(33, 0));
    platform::WipeMemory(nullptr, 0);
}

} // namespace
