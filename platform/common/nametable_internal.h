// The process's table of named synchronisation objects: one object per name while it is referenced,
// the same on every system, in front of whatever the system keeps.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace platform {

// "Local\X" and "X" are one object.
inline std::string TableKey(std::string_view name) {
    constexpr std::string_view kLocal = "Local\\";
    if (name.substr(0, kLocal.size()) == kLocal) {
        name.remove_prefix(kLocal.size());
    }
    return std::string(name);
}

// Weak references by name: the table never keeps an object alive. Never destroyed, so objects that
// live in static storage can still leave it at exit.
template <typename T>
struct NameTable {
    std::mutex mutex;
    std::unordered_map<std::string, std::weak_ptr<T>> objects;

    static NameTable& Instance() {
        static NameTable* table = new NameTable;
        return *table;
    }

    // Called by a dying object: its entry goes unless a new object took the name meanwhile.
    void Forget(const std::string& name) {
        std::lock_guard<std::mutex> guard(mutex);
        const auto found = objects.find(TableKey(name));
        if (found != objects.end() && found->second.expired()) {
            objects.erase(found);
        }
    }
};

} // namespace platform
