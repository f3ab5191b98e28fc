/*
 * Keeps registry keys as nodes of one hive per root. Each call resolves the key's path, adding
 * WOW6432Node for views of LocalMachine\SOFTWARE other than Registry64, and splits it into
 * components. It then finds the node in a hive from LoadHive. Reads use that loaded hive. Changes
 * go through ChangeHive, which hands over a mutable root node and learns through *changed whether
 * anything was modified. A Key stores only its root, resolved path, view and access, so every call
 * through it looks its node up again. Each public call is wrapped in Run.
 */
#include "platform/registry.h"

#include <errno.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <new>

#include "platform/folders.h"
#include "platform/posix/registryhive.h"
#include "platform/posix/sandbox.h"
#include "registry_format.h"
#include "registry_hive_internal.h"

namespace platform::registry {

namespace {

using detail::LoadHive;
using detail::Node;
using detail::Purpose;

// Runs an operation: exceptions of the standard library become error codes and every failure
// sets the thread's last error.
template <typename Operation>
ErrorCode Run(Operation&& operation) noexcept {
    // Every path below assigns this, either to the operation's result or to a code from one of the
    // catches.
    ErrorCode error;
    try {
        error = operation();
    } catch (const std::bad_alloc&) {
        error = ENOMEM;
    } catch (...) {
        // Any other exception, standard or not, is reported as an I/O error.
        error = EIO;
    }
    // A success leaves the last error untouched, so it is only meaningful after a failing call.
    if (error != 0) {
        SetLastError(error);
    }
    return error;
}

// Joins with a single backslash, and an empty side yields the other unchanged: ("", "A") gives
// "A", ("A\\B", "C") gives "A\\B\\C".
std::string JoinPath(std::string_view path, std::string_view subKey) {
    if (path.empty()) {
        return std::string(subKey);
    }
    if (subKey.empty()) {
        return std::string(path);
    }
    std::string joined(path);
    joined += '\\';
    joined += subKey;
    return joined;
}

// An empty list counts as storable. Only the create paths check this; OpenPath does not.
bool AllStorable(const std::vector<std::string_view>& names) {
    for (std::string_view name : names) {
        if (!detail::IsStorableName(name)) {
            return false;
        }
    }
    return true;
}

// Opens an existing key: the resolved path, checked against the hive. A key opened for writing
// may be in a damaged hive that is being repaired.
ErrorCode OpenPath(RootKey root, std::string_view path, View view, Access access,
                   std::string_view function, std::string* resolved) {
    *resolved = ResolveViewPath(root, path, view);
    std::vector<std::string_view> components;
    if (!detail::SplitKeyPath(*resolved, &components)) {
        return EINVAL;
    }
    const Purpose purpose = access == Access::ReadWrite ? Purpose::Change : Purpose::Read;
    std::shared_ptr<const Node> hive;
    if (const ErrorCode error = LoadHive(root, function, purpose, &hive)) {
        return error;
    }
    // Only existence is checked. The node is not kept, because later calls through the Key look
    // the path up again.
    return detail::FindNode(*hive, components) ? 0 : ENOENT;
}

// Opens a key, creating what is missing of its path.
ErrorCode CreatePath(RootKey root, std::string_view path, View view, std::string_view function,
                     std::string* resolved, bool* created) {
    *resolved = ResolveViewPath(root, path, view);
    std::vector<std::string_view> components;
    if (!detail::SplitKeyPath(*resolved, &components) || !AllStorable(components)) {
        return EINVAL;
    }
    std::shared_ptr<const Node> hive;
    if (const ErrorCode error = LoadHive(root, function, Purpose::Change, &hive)) {
        return error;
    }
    *created = false;
    // The key already exists, so this returns without calling ChangeHive and *created stays false.
    if (detail::FindNode(*hive, components)) {
        return 0;
    }
    // The walk runs again on the root that ChangeHive hands over, since it can differ from the
    // hive checked above. *changed collects what AddChild reports, so ChangeHive learns whether
    // any component was added.
    return detail::ChangeHive(root, function, [&](Node& current, bool* changed) {
        Node* node = &current;
        for (std::string_view name : components) {
            node = node->AddChild(name, created);
            *changed = *changed || *created;
        }
        return ErrorCode{0};
    });
}

// What every read through an open key shares: with the key open and the caller's arguments
// `valid`, `read` gets the key's node in the current hive (ENOENT when the key has gone since).
template <typename Read>
ErrorCode ReadKey(const Key& key, bool valid, std::string_view function, Read&& read) {
    return Run([&] {
        if (!key.IsOpen()) {
            return ErrorCode{EBADF};
        }
        if (!valid) {
            return ErrorCode{EINVAL};
        }
        std::vector<std::string_view> components;
        // The result is ignored because the key's path already split successfully when the key was
        // opened or created.
        detail::SplitKeyPath(key.Path(), &components);
        std::shared_ptr<const Node> hive;
        if (const ErrorCode error = LoadHive(key.Root(), function, Purpose::Read, &hive)) {
            return error;
        }
        const Node* node = detail::FindNode(*hive, components);
        return node != nullptr ? read(*node) : ErrorCode{ENOENT};
    });
}

// What every change through an open key shares: with the key open for writing and the caller's
// arguments `valid`, `change` works on the key's node under the hive's lock (ENOENT when the key
// has gone since).
using NodeChange = std::function<ErrorCode(Node& node, bool* changed)>;

ErrorCode ChangeKey(const Key& key, Access access, bool valid, std::string_view function,
                    const NodeChange& change) {
    return Run([&] {
        if (!key.IsOpen()) {
            return ErrorCode{EBADF};
        }
        // Access is checked before the arguments, so a read-only key gets EACCES even when the
        // arguments are bad.
        if (access != Access::ReadWrite) {
            return ErrorCode{EACCES};
        }
        if (!valid) {
            return ErrorCode{EINVAL};
        }
        std::vector<std::string_view> components;
        detail::SplitKeyPath(key.Path(), &components);
        // The node is looked up again in the hive that ChangeHive provides, not taken from an
        // earlier load.
        return detail::ChangeHive(key.Root(), function, [&](Node& hive, bool* changed) {
            Node* node = detail::FindNode(hive, components);
            return node != nullptr ? change(*node, changed) : ErrorCode{ENOENT};
        });
    });
}

} // namespace

std::string HiveFilePath(RootKey root) {
    // SandboxRoot ends in '/', so this gives <sandbox root>registry/<root name>.reg.
    return SandboxRoot() + "registry/" + std::string(detail::RootName(root)) + ".reg";
}

std::string ResolveViewPath(RootKey root, std::string_view path, View view) {
    // Trailing backslashes are dropped first, so "SOFTWARE\\" and "SOFTWARE" resolve alike.
    while (!path.empty() && path.back() == '\\') {
        path.remove_suffix(1);
    }
    // Other roots, and the Registry64 view, keep the path as given apart from the trimming.
    if (root != RootKey::LocalMachine || view == View::Registry64) {
        return std::string(path);
    }
    // firstEnd is the end of the first component, or the whole length when there is no backslash.
    const std::size_t firstEnd = std::min(path.find('\\'), path.size());
    if (detail::FoldCase(path.substr(0, firstEnd)) != "SOFTWARE") {
        return std::string(path);
    }
    const std::string_view rest = path.substr(firstEnd); // empty or "\\..."
    std::string_view second = rest.empty() ? rest : rest.substr(1);
    second = second.substr(0, std::min(second.find('\\'), second.size()));
    // A path already inside WOW6432Node is left as it is. Resolving an already resolved path, as
    // sub-key calls do, therefore never nests it twice.
    if (detail::FoldCase(second) == "WOW6432NODE") {
        return std::string(path);
    }
    // The first component keeps its own case: "software\\Foo" becomes
    // "software\\WOW6432Node\\Foo", and "SOFTWARE" becomes "SOFTWARE\\WOW6432Node".
    std::string resolved(path.substr(0, firstEnd));
    resolved += "\\WOW6432Node";
    resolved += rest;
    return resolved;
}

// Records only what later calls need and does not touch the hive. The stored path is already
// resolved.
void Key::Assign(RootKey root, std::string path, View view, Access access) {
    root_ = root;
    path_ = std::move(path);
    view_ = view;
    access_ = access;
    open_ = true;
}

ErrorCode Key::Open(RootKey root, std::string_view path, View view, Access access, Key* key) {
    return Run([&] {
        if (key == nullptr) {
            return ErrorCode{EINVAL};
        }
        std::string resolved;
        if (const ErrorCode error = OpenPath(root, path, view, access, "Key::Open", &resolved)) {
            return error;
        }
        // Assigned only after success, so a failed Open leaves *key as it was.
        key->Assign(root, std::move(resolved), view, access);
        return ErrorCode{0};
    });
}

ErrorCode Key::Create(RootKey root, std::string_view path, View view, Key* key, bool* created) {
    return Run([&] {
        if (key == nullptr) {
            return ErrorCode{EINVAL};
        }
        std::string resolved;
        bool isNew = false;
        if (const ErrorCode error =
                CreatePath(root, path, view, "Key::Create", &resolved, &isNew)) {
            return error;
        }
        // A key from Create is always read-write, whether it was made now or already existed.
        key->Assign(root, std::move(resolved), view, Access::ReadWrite);
        if (created != nullptr) {
            *created = isNew;
        }
        return ErrorCode{0};
    });
}

ErrorCode Key::OpenSubKey(std::string_view subKey, Access access, Key* key) const {
    return Run([&] {
        if (!open_) {
            return ErrorCode{EBADF};
        }
        if (key == nullptr) {
            return ErrorCode{EINVAL};
        }
        std::string resolved;
        // The sub-key is joined onto the parent's resolved path and resolved again with the
        // parent's view.
        if (const ErrorCode error = OpenPath(root_, JoinPath(path_, subKey), view_, access,
                                             "Key::OpenSubKey", &resolved)) {
            return error;
        }
        key->Assign(root_, std::move(resolved), view_, access);
        return ErrorCode{0};
    });
}

ErrorCode Key::CreateSubKey(std::string_view subKey, Key* key, bool* created) const {
    return Run([&] {
        if (!open_) {
            return ErrorCode{EBADF};
        }
        if (key == nullptr) {
            return ErrorCode{EINVAL};
        }
        // Creating below a key requires the parent to have been opened read-write.
        if (access_ != Access::ReadWrite) {
            return ErrorCode{EACCES};
        }
        std::string resolved;
        bool isNew = false;
        if (const ErrorCode error = CreatePath(root_, JoinPath(path_, subKey), view_,
                                               "Key::CreateSubKey", &resolved, &isNew)) {
            return error;
        }
        key->Assign(root_, std::move(resolved), view_, Access::ReadWrite);
        if (created != nullptr) {
            *created = isNew;
        }
        return ErrorCode{0};
    });
}

ErrorCode Key::QueryValue(std::string_view name, ValueType* type,
                          std::vector<std::uint8_t>* data) const {
    // Both outputs are optional. With both null, this only tests whether the value exists (0 or
    // ENOENT).
    return ReadKey(*this, true, "Key::QueryValue", [&](const Node& node) {
        const detail::Value* value = node.FindValue(name);
        if (value == nullptr) {
            return ErrorCode{ENOENT};
        }
        if (data != nullptr) {
            *data = value->data;
        }
        if (type != nullptr) {
            *type = static_cast<ValueType>(value->type);
        }
        return ErrorCode{0};
    });
}

ErrorCode Key::SetValue(std::string_view name, ValueType type, const void* data, std::size_t size) {
    // Null data is accepted only with size zero, which stores an empty value. Bad names are
    // rejected before the hive is touched.
    const bool valid = (data != nullptr || size == 0) && detail::IsStorableName(name);
    return ChangeKey(*this, access_, valid, "Key::SetValue", [&](Node& node, bool* changed) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        std::vector<std::uint8_t> content(bytes, bytes + size);
        const auto typeNumber = static_cast<std::uint32_t>(type);
        const detail::Value* existing = node.FindValue(name);
        // An identical value leaves *changed false, so ChangeHive has nothing to save. A value
        // marked damaged is rewritten even when its bytes match.
        if (existing && !existing->damaged && existing->type == typeNumber &&
            existing->data == content) {
            return ErrorCode{0};
        }
        node.SetValue(name, typeNumber, std::move(content));
        *changed = true;
        return ErrorCode{0};
    });
}

ErrorCode Key::SetString(std::string_view name, std::string_view text) {
    std::string data(text);
    // The terminating NUL is stored as part of the data, so "ab" takes 3 bytes.
    data.push_back('\0');
    return SetValue(name, ValueType::String, data.data(), data.size());
}

ErrorCode Key::SetDword(std::string_view name, std::uint32_t value) {
    // Stored little-endian whatever the host is: 0x12345678 becomes the bytes 78 56 34 12.
    const std::uint8_t data[4] = {
        static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return SetValue(name, ValueType::Dword, data, sizeof(data));
}

ErrorCode Key::DeleteValue(std::string_view name) {
    return ChangeKey(*this, access_, true, "Key::DeleteValue", [&](Node& node, bool* changed) {
        // A missing value gives ENOENT and leaves *changed false.
        if (!node.EraseValue(name)) {
            return ErrorCode{ENOENT};
        }
        *changed = true;
        return ErrorCode{0};
    });
}

ErrorCode Key::EnumSubKeys(std::vector<std::string>* names) const {
    return ReadKey(*this, names != nullptr, "Key::EnumSubKeys", [&](const Node& node) {
        std::vector<std::string> result;
        result.reserve(node.children.size());
        // Children are keyed by folded name. The reported name is the child's own stored name, in
        // the container's iteration order.
        for (const auto& [folded, child] : node.children) {
            result.push_back(child->name);
        }
        *names = std::move(result);
        return ErrorCode{0};
    });
}

ErrorCode Key::EnumValues(std::vector<std::string>* names) const {
    return ReadKey(*this, names != nullptr, "Key::EnumValues", [&](const Node& node) {
        std::vector<std::string> result;
        // Names come out in the order Values() holds them.
        result.reserve(node.Values().size());
        for (const detail::Value& value : node.Values()) {
            result.push_back(value.name);
        }
        *names = std::move(result);
        return ErrorCode{0};
    });
}

ErrorCode DeleteKey(RootKey root, std::string_view path, View view) {
    return Run([&] {
        const std::string resolved = ResolveViewPath(root, path, view);
        std::vector<std::string_view> components;
        // The root of a hive cannot be deleted.
        if (!detail::SplitKeyPath(resolved, &components) || components.empty()) {
            return ErrorCode{EINVAL};
        }
        // A missing key needs no lock (and leaves no lock file behind).
        std::shared_ptr<const Node> hive;
        if (const ErrorCode error = LoadHive(root, "DeleteKey", Purpose::Change, &hive)) {
            return error;
        }
        if (!detail::FindNode(*hive, components)) {
            return ErrorCode{ENOENT};
        }
        // After removing the last component, components names the parent.
        const std::string_view name = components.back();
        components.pop_back();
        // The parent is looked up again in the hive that ChangeHive provides, because it may
        // differ from the one checked above.
        return detail::ChangeHive(root, "DeleteKey", [&](Node& hive, bool* changed) {
            Node* parent = detail::FindNode(hive, components);
            const Node* node = parent ? parent->FindChild(name) : nullptr;
            if (node == nullptr) {
                return ErrorCode{ENOENT};
            }
            // Only a key without sub-keys can be removed. Its values do not block the deletion.
            if (!node->children.empty()) {
                return ErrorCode{ENOTEMPTY};
            }
            // Children are keyed by folded name, so erasing by the folded name removes the child
            // whatever case the caller used.
            parent->children.erase(detail::FoldCase(name));
            *changed = true;
            return ErrorCode{0};
        });
    });
}

} // namespace platform::registry
