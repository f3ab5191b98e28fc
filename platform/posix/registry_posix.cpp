#include "platform/registry.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "platform/diagnostics.h"
#include "platform/folders.h"
#include "registry_format.h"
#include "scopedfd_internal.h"

namespace platform::registry {

namespace {

using detail::Node;

// Larger hive files are refused rather than read into memory.
constexpr off_t kMaxHiveSize = 64 * 1024 * 1024;

std::string_view RootName(RootKey root) {
    return root == RootKey::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

ErrorCode Errno() {
    return errno != 0 ? static_cast<ErrorCode>(errno) : EIO;
}

// The version of a hive file as far as the cache is concerned. A rewrite is a rename, so it gives
// a new inode; an edit in place changes size or times.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static FileIdentity Of(const struct stat& info) {
        return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
    }
    bool operator==(const FileIdentity& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

// The last version of each hive file seen by this process; a null hive marks a damaged version.
struct CacheEntry {
    FileIdentity identity;
    std::shared_ptr<const Node> hive;
};

// The cache is never destroyed: a background thread (the log writer, say) may still read settings
// while the process runs its exit handlers.
std::mutex& CacheMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

std::map<std::string, CacheEntry>& Cache() {
    static auto* cache = new std::map<std::string, CacheEntry>;
    return *cache;
}

const std::shared_ptr<const Node>& EmptyHive() {
    static const auto* empty = new std::shared_ptr<const Node>(std::make_shared<Node>());
    return *empty;
}

// Remembers what was read from a file version and reports damage, once per version.
void Remember(const std::string& file, const FileIdentity& identity,
              std::shared_ptr<const Node> hive, const detail::ParseError* damage,
              std::string_view function) {
    bool report = false;
    {
        std::lock_guard<std::mutex> lock(CacheMutex());
        auto& cache = Cache();
        auto it = cache.find(file);
        if (it != cache.end()) {
            report = hive == nullptr && !(it->second.identity == identity && !it->second.hive);
            it->second = CacheEntry{identity, std::move(hive)};
        } else {
            report = hive == nullptr;
            // Tests and tools switch sandbox roots; keep only a few files.
            if (cache.size() >= 8) {
                cache.clear();
            }
            cache.emplace(file, CacheEntry{identity, std::move(hive)});
        }
    }
    // Reported outside the lock: the sink may read settings from the registry.
    if (report && damage != nullptr) {
        ReportDiagnostic("registry", function,
                         file + ": line " + std::to_string(damage->line) + ": " + damage->what);
    }
}

ErrorCode ReadAll(int fd, off_t size, std::string* content) {
    if (size > kMaxHiveSize) {
        return EFBIG;
    }
    content->clear();
    content->reserve(static_cast<std::size_t>(size));
    char buffer[65536];
    while (true) {
        const ssize_t count = ::read(fd, buffer, sizeof(buffer));
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Errno();
        }
        if (count == 0) {
            return 0;
        }
        if (content->size() + static_cast<std::size_t>(count) >
            static_cast<std::size_t>(kMaxHiveSize)) {
            return EFBIG;
        }
        content->append(buffer, static_cast<std::size_t>(count));
    }
}

// Reads and parses the hive file open on fd. *hive is null when the file is damaged, which has
// then been reported.
ErrorCode ReadHive(RootKey root, const std::string& file, int fd, std::string_view function,
                   std::unique_ptr<Node>* hive, FileIdentity* identity) {
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        return Errno();
    }
    *identity = FileIdentity::Of(info);
    std::string content;
    if (const ErrorCode error = ReadAll(fd, info.st_size, &content)) {
        return error;
    }
    auto parsed = std::make_unique<Node>();
    detail::ParseError damage;
    if (!detail::ParseHive(content, RootName(root), parsed.get(), &damage)) {
        Remember(file, *identity, nullptr, &damage, function);
        hive->reset();
        return EBADMSG;
    }
    *hive = std::move(parsed);
    return 0;
}

// The current content of a hive, from the cache while the file is unchanged. A missing file is an
// empty hive.
ErrorCode LoadHive(RootKey root, std::string_view function, std::shared_ptr<const Node>* hive) {
    const std::string file = HiveFilePath(root);
    struct stat info;
    if (::stat(file.c_str(), &info) != 0) {
        if (errno == ENOENT) {
            *hive = EmptyHive();
            return 0;
        }
        return Errno();
    }
    {
        std::lock_guard<std::mutex> lock(CacheMutex());
        const auto it = Cache().find(file);
        if (it != Cache().end() && it->second.identity == FileIdentity::Of(info)) {
            if (!it->second.hive) {
                return EBADMSG;
            }
            *hive = it->second.hive;
            return 0;
        }
    }
    ScopedFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.IsValid()) {
        if (errno == ENOENT) {
            *hive = EmptyHive();
            return 0;
        }
        return Errno();
    }
    std::unique_ptr<Node> parsed;
    FileIdentity identity;
    if (const ErrorCode error = ReadHive(root, file, fd.Get(), function, &parsed, &identity)) {
        return error;
    }
    std::shared_ptr<const Node> shared(std::move(parsed));
    Remember(file, identity, shared, nullptr, function);
    *hive = std::move(shared);
    return 0;
}

ErrorCode MakeDirectories(const std::string& folder) {
    for (std::size_t at = folder.find('/', 1); at != std::string::npos;
         at = folder.find('/', at + 1)) {
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return Errno();
        }
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return Errno();
    }
    return 0;
}

// Replaces the hive file with content: temporary file, fsync, rename, fsync of the folder.
ErrorCode ReplaceFile(const std::string& file, const std::string& folder, mode_t mode,
                      const std::string& content) {
    std::string temporary = file + ".XXXXXX";
    ScopedFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.IsValid()) {
        return Errno();
    }
    if (::fchmod(fd.Get(), mode) != 0 || !WriteAll(fd.Get(), content.data(), content.size()) ||
        ::fsync(fd.Get()) != 0 || fd.Close() != 0 || ::rename(temporary.c_str(), file.c_str())) {
        const ErrorCode error = Errno();
        fd.Reset();
        ::unlink(temporary.c_str());
        return error;
    }
    ScopedFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.IsValid() || ::fsync(directory.Get()) != 0) {
        return Errno();
    }
    return 0;
}

// A change of a hive: under the hive's lock, re-read the file, apply the change and, when it
// changed anything, write the file anew. change returns an error code and sets *changed.
using Change = std::function<ErrorCode(Node& hive, bool* changed)>;

ErrorCode ChangeHive(RootKey root, std::string_view function, const Change& change) {
    const std::string file = HiveFilePath(root);
    const std::string folder = file.substr(0, file.rfind('/'));
    if (const ErrorCode error = MakeDirectories(folder)) {
        return error;
    }
    // The lock lives in a file of its own, because the hive file itself is replaced by renames.
    const std::string lockFile = file + ".lock";
    ScopedFd lock(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock.IsValid()) {
        return Errno();
    }
    while (::flock(lock.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            return Errno();
        }
    }

    std::unique_ptr<Node> hive;
    FileIdentity identity;
    bool exists = false;
    // New hives: the user's is private, the machine's readable by every user.
    mode_t mode = root == RootKey::CurrentUser ? 0600 : 0644;
    ScopedFd current(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (current.IsValid()) {
        if (const ErrorCode error =
                ReadHive(root, file, current.Get(), function, &hive, &identity)) {
            return error;
        }
        struct stat info;
        if (::fstat(current.Get(), &info) == 0) {
            mode = info.st_mode & 07777;
        }
        exists = true;
        current.Reset();
    } else if (errno == ENOENT) {
        hive = std::make_unique<Node>();
    } else {
        return Errno();
    }

    bool changed = false;
    if (const ErrorCode error = change(*hive, &changed)) {
        return error;
    }
    if (!changed) {
        if (exists) {
            Remember(file, identity, std::shared_ptr<const Node>(std::move(hive)), nullptr,
                     function);
        }
        return 0;
    }
    if (const ErrorCode error =
            ReplaceFile(file, folder, mode, detail::WriteHive(*hive, RootName(root)))) {
        return error;
    }
    // Still under the lock, so this is the version just written.
    struct stat info;
    if (::stat(file.c_str(), &info) == 0) {
        Remember(file, FileIdentity::Of(info), std::shared_ptr<const Node>(std::move(hive)),
                 nullptr, function);
    }
    return 0;
}

// Runs an operation: exceptions of the standard library become error codes and every failure
// sets the thread's last error.
template <typename Operation>
ErrorCode Run(Operation&& operation) noexcept {
    ErrorCode error;
    try {
        error = operation();
    } catch (const std::bad_alloc&) {
        error = ENOMEM;
    } catch (...) {
        error = EIO;
    }
    if (error != 0) {
        SetLastError(error);
    }
    return error;
}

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

bool AllStorable(const std::vector<std::string_view>& names) {
    for (std::string_view name : names) {
        if (!detail::IsStorableName(name)) {
            return false;
        }
    }
    return true;
}

// Opens an existing key: the resolved path, checked against the hive.
ErrorCode OpenPath(RootKey root, std::string_view path, View view, std::string_view function,
                   std::string* resolved) {
    *resolved = ResolveViewPath(root, path, view);
    std::vector<std::string_view> components;
    if (!detail::SplitKeyPath(*resolved, &components)) {
        return EINVAL;
    }
    std::shared_ptr<const Node> hive;
    if (const ErrorCode error = LoadHive(root, function, &hive)) {
        return error;
    }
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
    if (const ErrorCode error = LoadHive(root, function, &hive)) {
        return error;
    }
    *created = false;
    if (detail::FindNode(*hive, components)) {
        return 0;
    }
    return ChangeHive(root, function, [&](Node& current, bool* changed) {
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
        detail::SplitKeyPath(key.Path(), &components);
        std::shared_ptr<const Node> hive;
        if (const ErrorCode error = LoadHive(key.Root(), function, &hive)) {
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
        if (access != Access::ReadWrite) {
            return ErrorCode{EACCES};
        }
        if (!valid) {
            return ErrorCode{EINVAL};
        }
        std::vector<std::string_view> components;
        detail::SplitKeyPath(key.Path(), &components);
        return ChangeHive(key.Root(), function, [&](Node& hive, bool* changed) {
            Node* node = detail::FindNode(hive, components);
            return node != nullptr ? change(*node, changed) : ErrorCode{ENOENT};
        });
    });
}

} // namespace

std::string HiveFilePath(RootKey root) {
    return SandboxRoot() + "registry/" + std::string(RootName(root)) + ".reg";
}

std::string ResolveViewPath(RootKey root, std::string_view path, View view) {
    while (!path.empty() && path.back() == '\\') {
        path.remove_suffix(1);
    }
    if (root != RootKey::LocalMachine || view == View::Registry64) {
        return std::string(path);
    }
    const std::size_t firstEnd = std::min(path.find('\\'), path.size());
    if (detail::FoldCase(path.substr(0, firstEnd)) != "SOFTWARE") {
        return std::string(path);
    }
    const std::string_view rest = path.substr(firstEnd); // empty or "\\..."
    std::string_view second = rest.empty() ? rest : rest.substr(1);
    second = second.substr(0, std::min(second.find('\\'), second.size()));
    if (detail::FoldCase(second) == "WOW6432NODE") {
        return std::string(path);
    }
    std::string resolved(path.substr(0, firstEnd));
    resolved += "\\WOW6432Node";
    resolved += rest;
    return resolved;
}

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
        if (const ErrorCode error = OpenPath(root, path, view, "Key::Open", &resolved)) {
            return error;
        }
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
        if (const ErrorCode error =
                OpenPath(root_, JoinPath(path_, subKey), view_, "Key::OpenSubKey", &resolved)) {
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
    const bool valid = (data != nullptr || size == 0) && detail::IsStorableName(name);
    return ChangeKey(*this, access_, valid, "Key::SetValue", [&](Node& node, bool* changed) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        std::vector<std::uint8_t> content(bytes, bytes + size);
        const auto typeNumber = static_cast<std::uint32_t>(type);
        const detail::Value* existing = node.FindValue(name);
        if (existing && existing->type == typeNumber && existing->data == content) {
            return ErrorCode{0};
        }
        node.SetValue(name, typeNumber, std::move(content));
        *changed = true;
        return ErrorCode{0};
    });
}

ErrorCode Key::SetString(std::string_view name, std::string_view text) {
    std::string data(text);
    data.push_back('\0');
    return SetValue(name, ValueType::String, data.data(), data.size());
}

ErrorCode Key::SetDword(std::string_view name, std::uint32_t value) {
    const std::uint8_t data[4] = {
        static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return SetValue(name, ValueType::Dword, data, sizeof(data));
}

ErrorCode Key::DeleteValue(std::string_view name) {
    return ChangeKey(*this, access_, true, "Key::DeleteValue", [&](Node& node, bool* changed) {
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
        if (const ErrorCode error = LoadHive(root, "DeleteKey", &hive)) {
            return error;
        }
        if (!detail::FindNode(*hive, components)) {
            return ErrorCode{ENOENT};
        }
        const std::string_view name = components.back();
        components.pop_back();
        return ChangeHive(root, "DeleteKey", [&](Node& hive, bool* changed) {
            Node* parent = detail::FindNode(hive, components);
            const Node* node = parent ? parent->FindChild(name) : nullptr;
            if (node == nullptr) {
                return ErrorCode{ENOENT};
            }
            if (!node->children.empty()) {
                return ErrorCode{ENOTEMPTY};
            }
            parent->children.erase(detail::FoldCase(name));
            *changed = true;
            return ErrorCode{0};
        });
    });
}

} // namespace platform::registry
