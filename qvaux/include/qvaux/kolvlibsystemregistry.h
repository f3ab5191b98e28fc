// Registry reads with an explicit choice of the 32-bit or 64-bit view, and key creation along a
// path. Reads never fail towards the caller: they fall back to the given default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry.h"

namespace CKOLVLib::System::Registry {

// A key path with its view marker taken out: "\WOW6432Node\" selects the 32-bit view (and wins when
// both markers occur), "\WOW6464Node\" the 64-bit view; without a marker the process's default
// view.
struct ViewSelection {
    std::string path;
    platform::registry::View view = platform::registry::View::Default;
};
ViewSelection SelectView(std::string_view keyPath);

// The value's bytes up to the first zero byte, whatever its type; `defaultValue` when the key or
// the value cannot be read.
std::string ReadString(platform::registry::RootKey root, std::string_view keyPath,
                       std::string_view valueName, std::string_view defaultValue = {});

// A value of exactly four bytes below HKEY_LOCAL_MACHINE; `defaultValue` otherwise.
std::uint32_t ReadDword(std::string_view keyPath, std::string_view valueName,
                        std::uint32_t defaultValue);

// Opens the key for reading and writing, creating every missing key on the way in the process's
// default view; empty (and logged) when a key cannot be created.
std::optional<platform::registry::Key> OpenOrCreateKey(platform::registry::RootKey root,
                                                       std::string_view keyPath);

} // namespace CKOLVLib::System::Registry
