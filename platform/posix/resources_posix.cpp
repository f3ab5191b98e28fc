#include "platform/resources.h"

#include <mutex>
#include <vector>

#include "platform/asciitext.h"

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
        if (entry.id == id && AsciiEqualsNoCase(entry.type, type)) {
            if (data != nullptr) {
                *data = std::span<const std::uint8_t>(entry.data, entry.size);
            }
            return true;
        }
    }
    return false;
}

} // namespace platform
