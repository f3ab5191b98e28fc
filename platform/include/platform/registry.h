// The registry: hives of keys with typed values.
//
// Key paths use "\" and, like value names, are compared without regard to case. The process is a
// 32-bit program on 64-bit Windows: its default view of HKEY_LOCAL_MACHINE\SOFTWARE is redirected
// to SOFTWARE\WOW6432Node; the 64-bit view sees the real path. Data of text values is handed out as
// narrow text with its terminating zero byte, as the ANSI functions of the system do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace platform::registry {

enum class RootKey { LocalMachine, CurrentUser };
enum class View { Default, Registry32, Registry64 };
enum class Access { Read, ReadWrite };

enum class ValueType : std::uint32_t {
    None = 0,
    String = 1,       // REG_SZ
    ExpandString = 2, // REG_EXPAND_SZ
    Binary = 3,       // REG_BINARY
    Dword = 4,        // REG_DWORD (little-endian)
    MultiString = 7,  // REG_MULTI_SZ
    Qword = 11,       // REG_QWORD
};

// The hive-relative path a key path names in a view, e.g. "SOFTWARE\X" in the default view of
// HKEY_LOCAL_MACHINE gives "SOFTWARE\WOW6432Node\X".
std::string ResolveViewPath(RootKey root, std::string_view path, View view);

// An open key. Results are error codes: 0 success, ENOENT missing key or value, EACCES a change
// through a key opened for reading, ENOTEMPTY deleting a key with subkeys, EBADMSG a damaged hive,
// EFBIG a change that would make the hive too large, ETIMEDOUT a hive locked by a hung writer,
// EINVAL a bad argument (an empty component in a key path, a name with control characters or not
// valid UTF-8), EBADF a key that is not open; other codes are file-system errors. Every failure
// also sets the thread's last error. On failure, output arguments are left unchanged.
//
// A key remembers its view: subkeys opened through it are redirected as that view redirects.
class Key {
public:
    Key() = default;

    [[nodiscard]] static ErrorCode Open(RootKey root, std::string_view path, View view,
                                        Access access, Key* key);
    // Opens the key, creating it and every missing key above it. *created (optional) tells
    // whether the key itself was new.
    [[nodiscard]] static ErrorCode Create(RootKey root, std::string_view path, View view, Key* key,
                                          bool* created = nullptr);

    [[nodiscard]] ErrorCode OpenSubKey(std::string_view subKey, Access access, Key* key) const;
    [[nodiscard]] ErrorCode CreateSubKey(std::string_view subKey, Key* key,
                                         bool* created = nullptr) const;

    // Type and data of a value; either output may be null. The empty name is the key's default
    // value.
    [[nodiscard]] ErrorCode QueryValue(std::string_view name, ValueType* type,
                                       std::vector<std::uint8_t>* data) const;
    [[nodiscard]] ErrorCode SetValue(std::string_view name, ValueType type, const void* data,
                                     std::size_t size);
    [[nodiscard]] ErrorCode SetString(std::string_view name, std::string_view text); // REG_SZ
    [[nodiscard]] ErrorCode SetDword(std::string_view name, std::uint32_t value);    // REG_DWORD
    [[nodiscard]] ErrorCode DeleteValue(std::string_view name);

    [[nodiscard]] ErrorCode EnumSubKeys(std::vector<std::string>* names) const;
    [[nodiscard]] ErrorCode EnumValues(std::vector<std::string>* names) const;

    bool IsOpen() const { return open_; }
    void Close() { open_ = false; }
    RootKey Root() const { return root_; }
    // The resolved path of the key in its hive.
    const std::string& Path() const { return path_; }

private:
    // Makes this the open key at a resolved path.
    void Assign(RootKey root, std::string path, View view, Access access);

    RootKey root_ = RootKey::LocalMachine;
    std::string path_;
    View view_ = View::Default;
    Access access_ = Access::Read;
    bool open_ = false;
};

// Deletes a key that has no subkeys (ENOTEMPTY otherwise), with its values.
[[nodiscard]] ErrorCode DeleteKey(RootKey root, std::string_view path, View view);

} // namespace platform::registry
