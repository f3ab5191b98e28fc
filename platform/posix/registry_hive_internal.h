// The hive files of the registry: reading them (cached while unchanged) and changing them under
// the hive's lock. The key operations in registry_posix.cpp are built on these two calls.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "platform/error.h"
#include "platform/registry.h"
#include "registry_format.h"

namespace platform::registry::detail {

// What a hive is loaded for. A load for a change also accepts a hive whose damage still lets it be
// repaired (damaged values, an oversized file); such a hive is never cached.
enum class Purpose { Read, Change };

std::string_view RootName(RootKey root);

// The current content of a hive. A missing file is an empty hive; a damaged one gives EBADMSG
// (reported through the diagnostics once per file version).
ErrorCode LoadHive(RootKey root, std::string_view function, Purpose purpose,
                   std::shared_ptr<const Node>* hive);

// A change of a hive: under the hive's lock, the file is read anew, the change applied and, when
// it changed anything, the file written anew. change returns an error code and sets *changed.
using Change = std::function<ErrorCode(Node& hive, bool* changed)>;
ErrorCode ChangeHive(RootKey root, std::string_view function, const Change& change);

} // namespace platform::registry::detail
