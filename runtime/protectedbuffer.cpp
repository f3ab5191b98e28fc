/*
 * Keeps secrets in two forms. ProtectedBuffer holds bytes encrypted in place by the platform
 * memory protection, padded to whole protection blocks. PlainSecret holds a decrypted copy in
 * zeroed heap storage that is wiped before it is freed. Set and SetText encrypt a copy of the
 * caller's bytes, and Reveal decrypts into a new PlainSecret rather than the stored bytes. Both
 * types wipe their whole capacity in Clear, which their destructors and move assignments call.
 */
#include "runtime/protectedbuffer.h"

#include <cstring>
#include <new>
#include <utility>

#include "platform/dataprotection.h"

namespace {

// Rounds up to whole protection blocks: with block size B, lengths 1 to B give B, B+1 gives 2B,
// and 0 stays 0.
constexpr std::size_t RoundUpToBlock(std::size_t length) {
    constexpr std::size_t block = platform::kMemoryProtectionBlockSize;
    return (length + block - 1) / block * block;
}

// Zeroed storage; null for a size of 0 or when memory runs out.
std::unique_ptr<std::uint8_t[]> Allocate(std::size_t size) {
    if (size == 0) {
        return nullptr;
    }
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[size]());
}

} // namespace

// ---- PlainSecret

PlainSecret::PlainSecret(std::size_t size) : PlainSecret(size, size) {}

PlainSecret::PlainSecret(std::span<const std::uint8_t> bytes)
    : PlainSecret(bytes.size(), bytes.size()) {
    // The storage is null for size 0 or after a failed allocation, so the copy is skipped then.
    if (size_ != 0) {
        std::memcpy(data_.get(), bytes.data(), size_);
    }
}

// Capacity may exceed size, since Reveal asks for the padded capacity but reports only the
// secret's length. Both are recorded only when the storage was allocated.
PlainSecret::PlainSecret(std::size_t capacity, std::size_t size) : data_(Allocate(capacity)) {
    if (data_) {
        capacity_ = capacity;
        size_ = size;
    }
}

PlainSecret::~PlainSecret() {
    Clear();
}

PlainSecret::PlainSecret(PlainSecret&& other) noexcept
    : data_(std::move(other.data_)), capacity_(std::exchange(other.capacity_, 0)),
      size_(std::exchange(other.size_, 0)) {}

PlainSecret& PlainSecret::operator=(PlainSecret&& other) noexcept {
    if (this != &other) {
        Clear();
        data_ = std::move(other.data_);
        capacity_ = std::exchange(other.capacity_, 0);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

std::string_view PlainSecret::Text() const {
    if (size_ == 0) {
        return {};
    }
    const char* text = reinterpret_cast<const char*>(data_.get());
    // The text ends at the first zero byte. This excludes the terminator SetText adds and any zero
    // padding, and it cuts a secret with an embedded zero byte at that point.
    const void* zero = std::memchr(text, 0, size_);
    return {text, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - text) : size_};
}

// Wipes the bytes past the new size. A size at or above the current one changes nothing, and the
// capacity and storage stay as they are.
void PlainSecret::Shrink(std::size_t size) {
    if (size < size_) {
        platform::WipeMemory(data_.get() + size, size_ - size);
        size_ = size;
    }
}

void PlainSecret::Clear() {
    if (data_) {
        // The whole capacity is wiped, not just size_, because the padding past size can also hold
        // decrypted bytes.
        platform::WipeMemory(data_.get(), capacity_);
        data_.reset();
    }
    capacity_ = 0;
    size_ = 0;
}

// ---- ProtectedBuffer

ProtectedBuffer::~ProtectedBuffer() {
    Clear();
}

ProtectedBuffer::ProtectedBuffer(const ProtectedBuffer& other) {
    *this = other;
}

ProtectedBuffer& ProtectedBuffer::operator=(const ProtectedBuffer& other) {
    if (this == &other) {
        return *this;
    }
    // The old contents are cleared before allocating, so a failed allocation leaves the target
    // empty, not unchanged.
    Clear();
    if (other.capacity_ == 0) {
        return *this;
    }
    buffer_ = Allocate(other.capacity_);
    if (buffer_) {
        // The encrypted bytes: the memory key belongs to the process, so the copy reads the same.
        std::memcpy(buffer_.get(), other.buffer_.get(), other.capacity_);
        capacity_ = other.capacity_;
        length_ = other.length_;
    }
    return *this;
}

ProtectedBuffer::ProtectedBuffer(ProtectedBuffer&& other) noexcept
    : buffer_(std::move(other.buffer_)), capacity_(std::exchange(other.capacity_, 0)),
      length_(std::exchange(other.length_, 0)) {}

ProtectedBuffer& ProtectedBuffer::operator=(ProtectedBuffer&& other) noexcept {
    if (this != &other) {
        Clear();
        buffer_ = std::move(other.buffer_);
        capacity_ = std::exchange(other.capacity_, 0);
        length_ = std::exchange(other.length_, 0);
    }
    return *this;
}

bool ProtectedBuffer::Set(std::span<const std::uint8_t> secret) {
    Clear();
    if (secret.empty()) {
        return true;
    }
    // Clear ran first, so a failed Set leaves the buffer empty. Allocate zero-fills the padding
    // past the secret. When protection fails, the plaintext is wiped before the local buffer frees
    // it. Members are assigned only after encryption succeeded.
    const std::size_t capacity = RoundUpToBlock(secret.size());
    std::unique_ptr<std::uint8_t[]> buffer = Allocate(capacity);
    if (!buffer) {
        return false;
    }
    std::memcpy(buffer.get(), secret.data(), secret.size());
    if (!platform::ProtectMemory(buffer.get(), capacity)) {
        platform::WipeMemory(buffer.get(), capacity);
        return false;
    }
    buffer_ = std::move(buffer);
    capacity_ = capacity;
    length_ = secret.size();
    return true;
}

bool ProtectedBuffer::SetText(std::string_view text) {
    // One extra zeroed byte makes the stored bytes end in a zero, so Text() after Reveal stops at
    // the text's end. The plain copy is wiped by its destructor after Set has encrypted its own
    // copy.
    PlainSecret plain(text.size() + 1);
    if (plain.IsEmpty()) {
        Clear();
        return false;
    }
    std::memcpy(plain.Data(), text.data(), text.size());
    return Set(plain.Bytes());
}

PlainSecret ProtectedBuffer::Reveal() const {
    if (length_ == 0) {
        return {};
    }
    // The stored bytes stay encrypted: a copy is decrypted, so readers on several threads never
    // see the buffer half in the clear and nothing has to be encrypted again.
    PlainSecret plain(capacity_, length_);
    if (plain.IsEmpty()) {
        return {};
    }
    // The whole padded capacity is decrypted because protection works on full blocks; only length_
    // bytes count as the secret.
    std::memcpy(plain.Data(), buffer_.get(), capacity_);
    if (!platform::UnprotectMemory(plain.Data(), capacity_)) {
        return {};
    }
    return plain;
}

std::size_t ProtectedBuffer::TextLength() const {
    // Decrypts a full temporary copy on every call, which is wiped when the temporary is
    // destroyed.
    return Reveal().Text().size();
}

void ProtectedBuffer::Clear() {
    if (buffer_) {
        platform::WipeMemory(buffer_.get(), capacity_);
        buffer_.reset();
    }
    capacity_ = 0;
    length_ = 0;
}
