/*
 * Serializes lists of byte items as a 4-byte little-endian length followed by the item's bytes,
 * one after another. Each item is an ItemRef (offset, size) into either storage_ or a caller's
 * buffer held in referenced_. CSendArray collects items and writes them out with Serialize.
 * CRequestArray::Parse splits received input into such references, and Find and GetItem address
 * them as a table by column and row.
 */
#include "qvquarnsetup/kolvpipes.h"

#include <limits>

namespace KolvPipes {

namespace {

constexpr std::size_t kLengthFieldSize = 4;
// Shorter input cannot hold even one item with content.
constexpr std::size_t kMinimumInputSize = 5;

// Byte 0 is the lowest, so 01 02 00 00 reads as 513.
std::uint32_t ReadLittleEndian32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Writes the lowest byte first, so 513 becomes 01 02 00 00.
void AppendLittleEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

} // namespace

void CSendArray::Clear() {
    storage_.clear();
    // Dropping the reference too means no item can point into a caller's buffer after a clear.
    referenced_ = nullptr;
    items_.clear();
}

bool CSendArray::AddItem(const void* data, std::size_t size) {
    // A length must fit the 4-byte field. Null data is accepted only for an empty item.
    if (size > std::numeric_limits<std::uint32_t>::max() || (size != 0 && data == nullptr)) {
        return false;
    }
    if (referenced_ != nullptr) {
        // Items added to a referencing list need their own storage: take the referenced bytes over.
        std::vector<std::uint8_t> owned;
        for (const ItemRef& item : items_) {
            owned.insert(owned.end(), referenced_ + item.offset,
                         referenced_ + item.offset + item.size);
        }
        std::size_t offset = 0;
        // Offsets are renumbered to lie end to end. Items of sizes 3 and 5 at 4 and 11 in the
        // referenced input move to 0 and 3.
        for (ItemRef& item : items_) {
            item.offset = offset;
            offset += item.size;
        }
        storage_ = std::move(owned);
        referenced_ = nullptr;
    }
    // The new item's offset is the storage size before its bytes are appended.
    items_.push_back(ItemRef{storage_.size(), size});
    if (size != 0) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        storage_.insert(storage_.end(), bytes, bytes + size);
    }
    return true;
}

// Example: items "ab" and "" give 02 00 00 00 'a' 'b' 00 00 00 00, ten bytes.
std::vector<std::uint8_t> CSendArray::Serialize() const {
    std::vector<std::uint8_t> out;
    std::size_t total = 0;
    for (const ItemRef& item : items_) {
        total += kLengthFieldSize + item.size;
    }
    out.reserve(total);
    const std::uint8_t* base = Base();
    for (const ItemRef& item : items_) {
        AppendLittleEndian32(out, static_cast<std::uint32_t>(item.size));
        if (item.size != 0) {
            out.insert(out.end(), base + item.offset, base + item.offset + item.size);
        }
    }
    return out;
}

bool CRequestArray::Parse(const std::uint8_t* data, std::size_t size, ParseMode mode) {
    // Input that is too short is refused before Clear, so the earlier content stays.
    if (data == nullptr || size < kMinimumInputSize) {
        return false;
    }
    Clear();
    std::size_t offset = 0;
    while (offset != size) {
        // Each step needs a whole length field, then that many bytes. Any shortfall clears the
        // list, so a failed parse leaves no items.
        if (size - offset < kLengthFieldSize) {
            Clear();
            return false;
        }
        const std::size_t length = ReadLittleEndian32(data + offset);
        offset += kLengthFieldSize;
        // Comparing with the remaining count avoids overflow in offset plus length.
        if (length > size - offset) {
            Clear();
            return false;
        }
        items_.push_back(ItemRef{offset, length});
        offset += length;
    }
    // Offsets count from the start of the input. A full copy keeps them valid for storage_, while
    // the reference mode needs the input to outlive this object.
    if (mode == ParseMode::eReference) {
        referenced_ = data;
    } else {
        storage_.assign(data, data + size);
    }
    return true;
}

// With columnCount_ 0 the column is a flat index and the row is ignored. Otherwise items are read
// row by row: with 3 columns, column 1 of row 2 is item 7. The guard refuses rows whose product
// would overflow.
const CSendArray::ItemRef* CRequestArray::Find(std::size_t column, std::size_t row) const {
    std::size_t index = column;
    if (columnCount_ != 0) {
        if (row > (std::numeric_limits<std::size_t>::max() - column) / columnCount_) {
            return nullptr;
        }
        index = column + row * columnCount_;
    }
    return index < items_.size() ? &items_[index] : nullptr;
}

bool CRequestArray::GetItem(std::size_t column, std::size_t row, std::string& text) const {
    const ItemRef* item = Find(column, row);
    if (item == nullptr) {
        return false;
    }
    // An empty item gives an empty result and true, which differs from a missing item, which gives
    // false.
    if (item->size == 0) {
        text.clear();
        return true;
    }
    const std::uint8_t* begin = Base() + item->offset;
    text.assign(reinterpret_cast<const char*>(begin), item->size);
    return true;
}

bool CRequestArray::GetItem(std::size_t column, std::size_t row,
                            std::vector<std::uint8_t>& bytes) const {
    const ItemRef* item = Find(column, row);
    if (item == nullptr) {
        return false;
    }
    if (item->size == 0) {
        bytes.clear();
        return true;
    }
    const std::uint8_t* begin = Base() + item->offset;
    bytes.assign(begin, begin + item->size);
    return true;
}

} // namespace KolvPipes
