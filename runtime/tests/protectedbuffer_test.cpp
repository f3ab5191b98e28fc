/*
 * Tests ProtectedBuffer, which keeps a secret in storage rounded up to 16-byte blocks and hands it
 * out through Reveal as a PlainSecret. SetText adds a terminating zero, while Set stores bytes
 * exactly. The tests check sizes and capacity, empty and cleared states, copies, moves and
 * self-assignment, and that PlainSecret::Shrink zeroes the bytes it cuts off.
 */
#include "runtime/protectedbuffer.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Copies the revealed bytes so they can be compared with a vector.
std::vector<std::uint8_t> BytesOf(const PlainSecret& secret) {
    return {secret.Bytes().begin(), secret.Bytes().end()};
}

TEST(ProtectedBuffer, TextsRoundUpToTheProtectionBlock) {
    const struct {
        std::string text;
        std::size_t capacity;
    } cases[] = {
        {"", 16},                       // the terminating zero alone
        {std::string(15, 'a'), 16},     // text and zero fill one block exactly
        {std::string(16, 'b'), 32},     // one byte more needs a second block
        {"p\xC3\xA4ssw\xC3\xB6rd", 16}, // UTF-8 bytes count as bytes
        {std::string(100, 'c'), 112},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ProtectedBuffer buffer;
        ASSERT_TRUE(buffer.SetText(c.text));
        EXPECT_EQ(buffer.Length(), c.text.size() + 1);
        EXPECT_EQ(buffer.Capacity(), c.capacity);
        EXPECT_EQ(buffer.TextLength(), c.text.size());
        EXPECT_FALSE(buffer.IsEmpty());
        const PlainSecret plain = buffer.Reveal();
        EXPECT_EQ(plain.Size(), c.text.size() + 1);
        EXPECT_EQ(plain.Text(), c.text);
        EXPECT_EQ(plain.Data()[c.text.size()], 0);
        // Reading leaves the buffer readable.
        EXPECT_EQ(buffer.Reveal().Text(), c.text);
    }
}

TEST(ProtectedBuffer, EmptyAndClearedBuffersHoldNothing) {
    ProtectedBuffer buffer;
    EXPECT_TRUE(buffer.IsEmpty());
    EXPECT_EQ(buffer.TextLength(), 0u);
    EXPECT_TRUE(buffer.Reveal().IsEmpty());

    ASSERT_TRUE(buffer.SetText("secret"));
    buffer.Clear();
    EXPECT_TRUE(buffer.IsEmpty());
    EXPECT_EQ(buffer.Capacity(), 0u);
    EXPECT_TRUE(buffer.Reveal().IsEmpty());

    ASSERT_TRUE(buffer.SetText("secret"));
    // Setting an empty span empties a buffer that held text.
    ASSERT_TRUE(buffer.Set({}));
    EXPECT_TRUE(buffer.IsEmpty());
}

TEST(ProtectedBuffer, BinarySecretsKeepEveryByte) {
    const std::vector<std::uint8_t> secret = {'a', 0, 'b', 0xFF, 0};
    ProtectedBuffer buffer;
    ASSERT_TRUE(buffer.Set(secret));
    EXPECT_EQ(buffer.Length(), secret.size());
    // TextLength stops at the first zero byte: 'a' then 0 gives 1, while Length keeps all five
    // bytes.
    EXPECT_EQ(buffer.TextLength(), 1u);
    EXPECT_EQ(BytesOf(buffer.Reveal()), secret);
}

TEST(ProtectedBuffer, CopiesAreIndependentAndMovesEmptyTheSource) {
    ProtectedBuffer original;
    ASSERT_TRUE(original.SetText("first"));

    ProtectedBuffer copy(original);
    ProtectedBuffer assigned;
    ASSERT_TRUE(assigned.SetText("to be replaced by a longer text than before"));
    assigned = original;
    ASSERT_TRUE(original.SetText("second"));
    EXPECT_EQ(copy.Reveal().Text(), "first");
    EXPECT_EQ(assigned.Reveal().Text(), "first");
    // After assignment from "first", the capacity is one block, though the target held a 44-byte
    // text before.
    EXPECT_EQ(assigned.Capacity(), 16u);
    EXPECT_EQ(original.Reveal().Text(), "second");

    ProtectedBuffer moved(std::move(original));
    EXPECT_EQ(moved.Reveal().Text(), "second");
    EXPECT_TRUE(original.IsEmpty()); // NOLINT(bugprone-use-after-move): moved-from state is defined
    copy = std::move(moved);
    EXPECT_EQ(copy.Reveal().Text(), "second");

    // Self-assignment keeps the content (through a reference, as real code meets it).
    const ProtectedBuffer& self = copy;
    copy = self;
    EXPECT_EQ(copy.Reveal().Text(), "second");
}

TEST(PlainSecret, ShrinkWipesTheCutOffBytes) {
    const std::string text = "abcdef";
    PlainSecret secret(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    ASSERT_EQ(secret.Text(), "abcdef");
    secret.Shrink(2);
    EXPECT_EQ(secret.Text(), "ab");
    // The allocation is still there; the bytes beyond the new size are zero.
    for (std::size_t i = 2; i < text.size(); ++i) {
        EXPECT_EQ(secret.Data()[i], 0) << i;
    }
    // A size larger than the current one leaves the secret at 2 bytes.
    secret.Shrink(10); // never grows
    EXPECT_EQ(secret.Size(), 2u);

    PlainSecret moved(std::move(secret));
    EXPECT_EQ(moved.Text(), "ab");
    EXPECT_TRUE(secret.IsEmpty()); // NOLINT(bugprone-use-after-move)
    moved.Clear();
    EXPECT_TRUE(moved.IsEmpty());
    EXPECT_EQ(moved.Text(), "");
}

} // namespace
