// The message catalog: every text shown to the user, by 16-bit id, in German or English, and the
// formatting of its numbered placeholders ("%[1_X]s]]").
//
// The program carries the catalog as a zlib-compressed image (resource "CATALOG" 1). It is inflated
// once, on the first lookup; the maps point into that one image. The image holds Windows-1252
// texts; lookups hand them out in UTF-8.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/windows1252.h"

// The name that replaces "$PROD$" in catalog texts.
inline constexpr std::string_view kCatalogProductName = "Quarn";

// One argument of a placeholder. The conversion of the placeholder decides which kind it needs
// ("s" a text; d, i, u, x, X, o, c an integer or a character; e, E, f, g, G a double; p a pointer);
// an argument of another kind gives an empty piece.
class CatalogArg {
public:
    enum class Kind { Integer, Character, Pointer, Text, Double };

    // Integers are 32-bit values, as the catalog's texts expect; wider ones are cut to 32 bits.
    template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
        CatalogArg(T value)
        : kind_(Kind::Integer), integer_(static_cast<std::int32_t>(value)) {}
    CatalogArg(char value) : kind_(Kind::Character), character_(value) {}
    CatalogArg(double value) : kind_(Kind::Double), double_(value) {}
    CatalogArg(const void* value) : kind_(Kind::Pointer), pointer_(value) {}
    CatalogArg(std::nullptr_t) : kind_(Kind::Pointer) {}
    // A null text is an empty text.
    CatalogArg(const char* value) : kind_(Kind::Text), text_(value != nullptr ? value : "") {}
    CatalogArg(std::string_view value) : kind_(Kind::Text), text_(value) {}
    CatalogArg(const std::string& value) : kind_(Kind::Text), text_(value) {}

    Kind GetKind() const { return kind_; }
    std::int32_t Integer() const { return integer_; }
    char Character() const { return character_; }
    const void* Pointer() const { return pointer_; }
    const std::string& Text() const { return text_; }
    double Double() const { return double_; }

private:
    Kind kind_;
    std::int32_t integer_ = 0;
    char character_ = 0;
    const void* pointer_ = nullptr;
    double double_ = 0;
    std::string text_;
};

class MessageCatalog {
public:
    MessageCatalog() = default;
    ~MessageCatalog();
    MessageCatalog(const MessageCatalog&) = delete;
    MessageCatalog& operator=(const MessageCatalog&) = delete;

    // 'E' selects English, any other character German. Until it is called the catalog answers in
    // German ('-').
    void SetLanguage(char language) { language_.store(language, std::memory_order_relaxed); }
    char GetLanguage() const { return language_.load(std::memory_order_relaxed); }

    // Inflates a compressed image and builds both maps, unless a catalog is loaded already. When
    // the image cannot be inflated or yields no text, the catalog stays not loaded.
    void Load(std::span<const std::uint8_t> compressedImage);

    // The text of `id` in the current language, in UTF-8; empty when there is none. Loads the
    // program's catalog first when none is loaded.
    std::string Lookup(std::uint16_t id);

    bool IsLoaded() const { return loaded_.load(std::memory_order_acquire); }

    // For tests: back to the state at creation (nothing loaded, language '-'). Not safe while other
    // threads use the catalog.
    void ResetForTesting();

private:
    void Clear();

    std::mutex lock_;
    std::atomic<char> language_{'-'};
    std::atomic<bool> loaded_{false};
    // The inflated image; the maps point to its NUL-terminated Windows-1252 texts.
    std::vector<std::uint8_t> image_;
    std::unordered_map<std::uint16_t, const char*> german_;
    std::unordered_map<std::uint16_t, const char*> english_;
};

// The one catalog of the process, created on first use.
MessageCatalog& GetMessageCatalog();

// The catalog text with every "$PROD$" replaced by the product name.
std::string LoadCatalogText(std::uint16_t id);

// The catalog text with its placeholders filled: FormatCatalogText(16898, {45, 12}).
std::string FormatCatalogText(std::uint16_t id, std::initializer_list<CatalogArg> args = {});
std::string FormatCatalogText(std::uint16_t id, std::span<const CatalogArg> args);

// Fills the numbered placeholders of `text`: placeholder n takes argument n, and each value stands
// where its placeholder stands, so translations may reorder them. A text without placeholders comes
// back unchanged ("%%" and "%ld" included); in a text with placeholders "%%" becomes "%". Catalog
// text is never used as a printf format: each placeholder's conversion is checked and applied to
// its one argument alone.
std::string FormatPlaceholders(std::string_view text, std::initializer_list<CatalogArg> args = {});
std::string FormatPlaceholders(std::string_view text, std::span<const CatalogArg> args);

// Windows-1252 (all 256 bytes; the five unassigned ones as the C1 controls) to UTF-8.
using platform::Windows1252ToUtf8;
