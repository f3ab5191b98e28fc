// Values of the sandbox registry for setting tests up. Keys are created as needed; a failure fails
// the test.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/registry.h"

namespace testsupport {

void PutValue(platform::registry::RootKey root, std::string_view path, std::string_view name,
              platform::registry::ValueType type, std::string_view data,
              platform::registry::View view = platform::registry::View::Default);
// REG_SZ, with the terminating zero byte the system stores.
void PutString(platform::registry::RootKey root, std::string_view path, std::string_view name,
               std::string_view text);
void PutDword(platform::registry::RootKey root, std::string_view path, std::string_view name,
              std::uint32_t value);
// Deletes the value if it is there.
void DeleteValue(platform::registry::RootKey root, std::string_view path, std::string_view name);

} // namespace testsupport
