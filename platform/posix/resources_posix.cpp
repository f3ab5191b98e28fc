#include "platform/resources.h"

#include <mutex>
#include <vector>

namespace platform {

namespace {

struct ResourceTable {
    std::mutex mutex;
    std::vector<ResourceEntry> entries;
};

// Built on first use: generated tables register during static initialisation, in an order the
// language leaves open, so the table cannot be a plain global. Never destroyed, so that lookups
// during the program's end still work.
ResourceTable& Table() {
    static ResourceTable* table = new ResourceTable;
    return *table;
}

bool SameTypeName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        x = x >= 'a' && x <= 'z' ? static_cast<char>(x - 'a' + 'A') : x;
        y = y >= 'a' && y <= 'z' ? static_cast<char>(y - 'a' + 'A') : y;
        if (x != y) {
            return false;
        }
    }
    return true;
}

} // namespace

bool RegisterResources(const ResourceEntry* entries, std::size_t count) {
    if (entries == nullptr) {
        return true;
    }
    ResourceTable& table = Table();
    std::lock_guard lock(table.mutex);
    for (std::size_t i = 0; i < count; ++i) {
        if (entries[i].type != nullptr && (entries[i].data != nullptr || entries[i].size == 0)) {
            table.entries.push_back(entries[i]);
        }
    }
    return true;
}

bool LookupResource(std::string_view type, int id, std::span<const std::uint8_t>* data) {
    ResourceTable& table = Table();
    std::lock_guard lock(table.mutex);
    // The first registration of a type and id wins.
    for (const ResourceEntry& entry : table.entries) {
        if (entry.id == id && SameTypeName(entry.type, type)) {
            if (data != nullptr) {
                *data = std::span<const std::uint8_t>(entry.data, entry.size);
            }
            return true;
        }
    }
    return false;
}

} // namespace platform
