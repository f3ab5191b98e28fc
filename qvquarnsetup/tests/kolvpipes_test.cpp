/*
 * Checks the item format shared by CSendArray and CRequestArray: each item is a four-byte length,
 * lowest byte first, followed by its bytes, with items placed back to back. The tests compare
 * Serialize with hand-built bytes and parse them back in copy and reference mode. They show which
 * malformed inputs Parse rejects and what is left of the items from an earlier parse. They also
 * show that copied items outlive their input and how a column count turns a column and a row into
 * an item index.
 */
#include "qvquarnsetup/kolvpipes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The length is passed apart from the content so that a test can build an item whose length
// disagrees with its bytes; for example, Item(5, "abcd") is eight bytes that claim five.
Bytes Item(std::uint32_t length, const std::string& content) {
    Bytes out(4 + content.size());
    for (std::size_t i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(length >> (8 * i));
    }
    std::copy(content.begin(), content.end(), out.begin() + 4);
    return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

TEST(KolvPipesTest, SerializedItemsParseBack) {
    KolvPipes::CSendArray send;
    ASSERT_TRUE(send.AddItem(std::string_view("SVER:001")));
    ASSERT_TRUE(send.AddItem(std::string_view()));
    ASSERT_TRUE(send.AddItem(Bytes{0, 1, 2, 255}));
    // The expected wire is 12 + 4 + 8 = 24 bytes, and the empty item is still four length bytes.
    const Bytes wire = send.Serialize();
    EXPECT_EQ(wire,
              Join({Item(8, "SVER:001"), Item(0, ""), Item(4, std::string("\0\1\2\xff", 4))}));

    // The wire buffer lives until the end of the test, so it outlasts every request parsed from it
    // in either mode.
    for (const auto mode : {KolvPipes::ParseMode::eCopy, KolvPipes::ParseMode::eReference}) {
        KolvPipes::CRequestArray request;
        ASSERT_TRUE(request.Parse(wire.data(), wire.size(), mode));
        EXPECT_EQ(request.GetItemCount(), 3u);
        // GetItem replaces what the target holds: "old" becomes the item, and the six-byte vector
        // ends as the four item bytes.
        std::string text = "old";
        ASSERT_TRUE(request.GetItem(0, 0, text));
        EXPECT_EQ(text, "SVER:001");
        ASSERT_TRUE(request.GetItem(1, 0, text));
        EXPECT_EQ(text, "");
        Bytes bytes{9, 9, 9, 9, 9, 9};
        ASSERT_TRUE(request.GetItem(2, 0, bytes));
        EXPECT_EQ(bytes, (Bytes{0, 1, 2, 255}));
    }
}

// Each case first parses two items and then the case input, so the final count shows what
// survives; the empty and four-byte inputs are refused before anything is read and keep both old
// items, while input that is read but does not split exactly into items is refused and leaves
// none.
TEST(KolvPipesTest, ParseRejectsMalformedInput) {
    struct Case {
        const char* name;
        Bytes input;
        bool ok;
        std::size_t items; // afterwards, in an array that held two items before
    };
    const Case cases[] = {
        // Too short to be read at all: the earlier items stay.
        {"empty", {}, false, 2},
        {"four bytes: a lone empty item is too short", Item(0, ""), false, 2},
        {"five bytes: one item of one byte", Item(1, "x"), true, 1},
        // Read, but no sequence of items: nothing stays.
        {"length runs past the end", Item(5, "abcd"), false, 0},
        {"length far beyond the input", Join({Item(1, "a"), Item(0xFFFFFFFFu, "bcd")}), false, 0},
        {"trailing bytes shorter than a length field", Join({Item(1, "a"), Bytes{1, 0, 0}}), false,
         0},
        {"exactly filled by three items", Join({Item(1, "a"), Item(0, ""), Item(2, "bc")}), true,
         3},
    };
    // Two five-byte items, "p" and "q", give the earlier state of two items.
    const Bytes earlier = Join({Item(1, "p"), Item(1, "q")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KolvPipes::CRequestArray request;
        ASSERT_TRUE(request.Parse(earlier.data(), earlier.size(), KolvPipes::ParseMode::eCopy));
        EXPECT_EQ(request.Parse(c.input.data(), c.input.size(), KolvPipes::ParseMode::eCopy), c.ok);
        EXPECT_EQ(request.GetItemCount(), c.items);
    }
    KolvPipes::CRequestArray request;
    ASSERT_TRUE(request.Parse(earlier.data(), earlier.size(), KolvPipes::ParseMode::eCopy));
    // A null pointer with a nonzero size is refused like too-short input, and the two earlier
    // items stay.
    EXPECT_FALSE(request.Parse(nullptr, 10, KolvPipes::ParseMode::eCopy));
    EXPECT_EQ(request.GetItemCount(), 2u);
}

// A second parse replaces the three items with one, and a failed GetItem at index 1 leaves both
// the text and the byte targets as they were.
TEST(KolvPipesTest, ParseDiscardsEarlierItemsAndMissingItemsLeaveTargetsAlone) {
    KolvPipes::CRequestArray request;
    const Bytes first = Join({Item(1, "a"), Item(1, "b"), Item(1, "c")});
    const Bytes second = Item(2, "xy");
    ASSERT_TRUE(request.Parse(first.data(), first.size(), KolvPipes::ParseMode::eCopy));
    ASSERT_TRUE(request.Parse(second.data(), second.size(), KolvPipes::ParseMode::eCopy));
    EXPECT_EQ(request.GetItemCount(), 1u);
    std::string text = "kept";
    Bytes bytes{7};
    EXPECT_FALSE(request.GetItem(1, 0, text));
    EXPECT_FALSE(request.GetItem(1, 0, bytes));
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(bytes, Bytes{7});
}

// Copy mode keeps its own bytes: the input is zeroed and goes out of scope before GetItem, which
// still returns "hello".
TEST(KolvPipesTest, CopiedItemsOutliveTheInput) {
    KolvPipes::CRequestArray request;
    {
        Bytes input = Item(5, "hello");
        ASSERT_TRUE(request.Parse(input.data(), input.size(), KolvPipes::ParseMode::eCopy));
        std::fill(input.begin(), input.end(), 0);
    }
    std::string text;
    ASSERT_TRUE(request.GetItem(0, 0, text));
    EXPECT_EQ(text, "hello");
}

// With a nonzero column count the index is row times columns plus column; with 2 columns, column 0
// and row 2 give index 4, while column 1 and row 2 give 5, past the five items, so the call
// returns false.
TEST(KolvPipesTest, ColumnCountMapsColumnAndRowToAnIndex) {
    const Bytes wire = Join({Item(1, "0"), Item(1, "1"), Item(1, "2"), Item(1, "3"), Item(1, "4")});
    struct Case {
        std::size_t columns, column, row;
        const char* expected; // nullptr: no such item
    };
    const Case cases[] = {
        {0, 3, 0, "3"},
        {0, 3, 7, "3"}, // without columns the row is ignored
        {2, 1, 0, "1"},
        {2, 0, 1, "2"},
        {2, 0, 2, "4"},
        {2, 1, 2, nullptr},
        {3, 0, SIZE_MAX, nullptr}, // no wrap-around
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + ":" + std::to_string(c.column) + "," +
                     std::to_string(c.row));
        // The column count is fixed at construction, so each case builds its own request.
        KolvPipes::CRequestArray request(c.columns);
        ASSERT_TRUE(request.Parse(wire.data(), wire.size(), KolvPipes::ParseMode::eReference));
        std::string text;
        EXPECT_EQ(request.GetItem(c.column, c.row, text), c.expected != nullptr);
        if (c.expected != nullptr) {
            EXPECT_EQ(text, c.expected);
        }
    }
}

} // namespace
