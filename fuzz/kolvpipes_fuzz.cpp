// Fuzzes the item reader: whatever it accepts must be exactly a sequence of items, so writing the
// items out again gives the input back.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "qvquarnsetup/kolvpipes.h"
#include "require.h"

// Each input is parsed twice, once per mode. Copy mode addresses item i as column i, row 0;
// reference mode (built with 3) addresses it as column i % 3, row i / 3.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const auto mode : {KolvPipes::ParseMode::eCopy, KolvPipes::ParseMode::eReference}) {
        KolvPipes::CRequestArray request(mode == KolvPipes::ParseMode::eCopy ? 0 : 3);
        if (!request.Parse(data, size, mode)) {
            // A rejected input must leave no items behind from a partial parse.
            Require(request.GetItemCount() == 0);
            continue;
        }
        Require(size >= 5);
        KolvPipes::CSendArray copy;
        std::size_t total = 0;
        for (std::size_t i = 0; i < request.GetItemCount(); ++i) {
            std::vector<std::uint8_t> bytes;
            std::string text;
            const std::size_t column = mode == KolvPipes::ParseMode::eCopy ? i : i % 3;
            const std::size_t row = mode == KolvPipes::ParseMode::eCopy ? 0 : i / 3;
            Require(request.GetItem(column, row, bytes));
            Require(request.GetItem(column, row, text));
            Require(text.size() == bytes.size());
            // Each item takes four bytes plus its content, so the sum must match the input
            // exactly. For example, items of 3 and 0 bytes make 7 + 4 = 11 bytes, with nothing
            // left over.
            total += 4 + bytes.size();
            Require(copy.AddItem(bytes));
        }
        Require(total == size);
        const std::vector<std::uint8_t> again = copy.Serialize();
        // Serializing the copied items must give back the input byte for byte, which proves the
        // parse dropped and reordered nothing.
        Require(again.size() == size && std::equal(again.begin(), again.end(), data));
        std::string missing = "unchanged";
        // A column one past the last item must fail and must not touch the output string.
        Require(!request.GetItem(request.GetItemCount(), 0, missing));
        Require(missing == "unchanged");
    }
    return 0;
}
