/*
 * Writes and deletes sandbox registry values through platform::registry, with a result of 0
 * counting as success. String and DWORD values are turned into raw bytes and passed through
 * PutValue.
 */
#include "testsupport/registryvalues.h"

#include <string>

#include <gtest/gtest.h>

namespace testsupport {

namespace reg = platform::registry;

void PutValue(reg::RootKey root, std::string_view path, std::string_view name, reg::ValueType type,
              std::string_view data, reg::View view) {
    reg::Key key;
    // ASSERT returns from this void function on failure, so SetValue is never tried on a key that
    // was not created.
    ASSERT_EQ(reg::Key::Create(root, path, view, &key), 0u) << path;
    ASSERT_EQ(key.SetValue(name, type, data.data(), data.size()), 0u) << name;
}

void PutString(reg::RootKey root, std::string_view path, std::string_view name,
               std::string_view text) {
    // The appended zero makes the data one byte longer, so "ab" is stored as 3 bytes.
    PutValue(root, path, name, reg::ValueType::String, std::string(text) + '\0');
}

void PutDword(reg::RootKey root, std::string_view path, std::string_view name,
              std::uint32_t value) {
    // Low byte first, so 0x12345678 becomes the bytes 78 56 34 12.
    const char data[4] = {static_cast<char>(value), static_cast<char>(value >> 8),
                          static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
    PutValue(root, path, name, reg::ValueType::Dword, std::string_view(data, sizeof(data)));
}

void DeleteValue(reg::RootKey root, std::string_view path, std::string_view name) {
    reg::Key key;
    // A key that cannot be opened, or a value that cannot be deleted, is silently ignored.
    if (reg::Key::Open(root, path, reg::View::Default, reg::Access::ReadWrite, &key) == 0) {
        (void)key.DeleteValue(name);
    }
}

} // namespace testsupport
