// Secrets in process memory: ProtectedBuffer keeps a secret encrypted with the platform's
// same-process memory protection; PlainSecret is the short-lived clear copy that wipes itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

// A secret in the clear for as long as a caller needs it. Its memory is overwritten with zeros
// (in a way the compiler cannot leave out) when it is cleared, moved from or destroyed. Never
// copied.
class PlainSecret {
public:
    PlainSecret() = default;
    // `size` zero bytes.
    explicit PlainSecret(std::size_t size);
    explicit PlainSecret(std::span<const std::uint8_t> bytes);
    ~PlainSecret();
    PlainSecret(PlainSecret&& other) noexcept;
    PlainSecret& operator=(PlainSecret&& other) noexcept;
    PlainSecret(const PlainSecret&) = delete;
    PlainSecret& operator=(const PlainSecret&) = delete;

    std::uint8_t* Data() { return data_.get(); }
    const std::uint8_t* Data() const { return data_.get(); }
    std::size_t Size() const { return size_; }
    bool IsEmpty() const { return size_ == 0; }
    std::span<const std::uint8_t> Bytes() const { return {data_.get(), size_}; }
    // The bytes up to the first zero byte (all of them when there is none).
    std::string_view Text() const;
    // Shortens the secret; the bytes beyond the new size are wiped at once.
    void Shrink(std::size_t size);
    void Clear();

private:
    friend class ProtectedBuffer;
    // Room for `capacity` bytes of which the first `size` count.
    PlainSecret(std::size_t capacity, std::size_t size);

    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

// A secret held only in encrypted form: the buffer's capacity is the secret's length rounded up to
// the protection block (16 bytes), encrypted in place. Copies copy the encrypted bytes; they are
// readable in this process only.
class ProtectedBuffer {
public:
    ProtectedBuffer() = default;
    ~ProtectedBuffer();
    ProtectedBuffer(const ProtectedBuffer& other);
    ProtectedBuffer& operator=(const ProtectedBuffer& other);
    ProtectedBuffer(ProtectedBuffer&& other) noexcept;
    ProtectedBuffer& operator=(ProtectedBuffer&& other) noexcept;

    // Replaces the content with the secret; false (and empty) when it cannot be protected.
    [[nodiscard]] bool Set(std::span<const std::uint8_t> secret);
    // A text is kept with its terminating zero byte.
    [[nodiscard]] bool SetText(std::string_view text);

    // The secret in the clear; empty when the buffer is empty or cannot be decrypted.
    PlainSecret Reveal() const;
    // Length of the secret as a text (up to its first zero byte); 0 for an empty buffer.
    std::size_t TextLength() const;
    // Length of the secret in bytes (a text's terminating zero included).
    std::size_t Length() const { return length_; }
    std::size_t Capacity() const { return capacity_; }
    bool IsEmpty() const { return length_ == 0; }

    // Overwrites the buffer with zeros and frees it.
    void Clear();

private:
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t length_ = 0;
};
