// The item list of the product's pipes: a sequence of byte items, each written as a 4-byte
// little-endian length followed by exactly that many bytes, with no count, header or terminator.
// The signed metadata of a signature block is such a list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace KolvPipes {

// Holds the items and writes them out.
class CSendArray {
public:
    void Clear();
    // False when the item is too long for its 32-bit length field.
    [[nodiscard]] bool AddItem(const void* data, std::size_t size);
    [[nodiscard]] bool AddItem(std::string_view text) { return AddItem(text.data(), text.size()); }
    [[nodiscard]] bool AddItem(const std::vector<std::uint8_t>& bytes) {
        return AddItem(bytes.data(), bytes.size());
    }
    std::size_t GetItemCount() const { return items_.size(); }
    // The serialised list: the items in order, each with its length in front.
    std::vector<std::uint8_t> Serialize() const;

protected:
    struct ItemRef {
        std::size_t offset = 0;
        std::size_t size = 0;
    };
    const std::uint8_t* Base() const { return referenced_ ? referenced_ : storage_.data(); }

    std::vector<std::uint8_t> storage_;        // owned bytes the items point into
    const std::uint8_t* referenced_ = nullptr; // caller's bytes, when parsed by reference
    std::vector<ItemRef> items_;
};

enum class ParseMode {
    eCopy,     // the items are copied out of the input
    eReference // the items point into the input, which must outlive the array
};

// Reads a serialised list. A column count given at construction turns (column, row) into the item
// index column + row * count; with count 0 the row is ignored.
class CRequestArray : public CSendArray {
public:
    explicit CRequestArray(std::size_t columnCount = 0) : columnCount_(columnCount) {}

    // Replaces the items with those of `data`. False when the input is missing or shorter than 5
    // bytes, which leaves the array as it was, and when it is not exactly a sequence of items,
    // which leaves it empty.
    [[nodiscard]] bool Parse(const std::uint8_t* data, std::size_t size, ParseMode mode);

    // False when the item does not exist; the target is then unchanged.
    [[nodiscard]] bool GetItem(std::size_t column, std::size_t row, std::string& text) const;
    [[nodiscard]] bool GetItem(std::size_t column, std::size_t row,
                               std::vector<std::uint8_t>& bytes) const;

private:
    const ItemRef* Find(std::size_t column, std::size_t row) const;

    std::size_t columnCount_;
};

} // namespace KolvPipes
