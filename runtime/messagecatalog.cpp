/*
 * Turns the program's compressed catalog resource into two id-to-text maps, and fills numbered
 * placeholders in texts. Lookup loads the resource on first use. Load inflates it, walks its
 * index, and points each map entry into the one inflated image, which must stay unchanged while
 * loaded_ is true. lock_ serialises loading and clearing; once loaded_ is set, lookups read the
 * maps without it. FormatPlaceholders rewrites each numbered placeholder to "%s", formats each
 * argument on its own, then substitutes the results in text order.
 */
#include "runtime/messagecatalog.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

#include <cryptopp/filters.h>
#include <cryptopp/queue.h>
#include <cryptopp/zlib.h>

#include "messagecatalog_conversion.h"
#include "platform/resources.h"
#include "qvaux/qvlogger.h"
#include "qvaux/textutil.h"

namespace {

constexpr const char* kLogSource = "messagecatalog";

// The shipped catalog inflates to 2.3 MB; anything far beyond that is not a catalog, and stopping
// early keeps a damaged image from filling the memory.
constexpr std::size_t kMaxImageSize = 64u * 1024 * 1024;
constexpr std::size_t kInflateChunk = 16 * 1024;

// Variants above this one belong to other programs of the product.
constexpr unsigned kMaxAcceptedVariant = 55;

// At most this many pieces take part in the final substitution.
constexpr std::size_t kMaxPieces = 20;

std::uint32_t ReadLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Output collects in `queue`, and its size is checked after every 16 KB of input, so a stream that
// expands far past the limit is abandoned part-way. `image` is filled only when the whole stream
// inflated and fits.
bool Inflate(std::span<const std::uint8_t> compressed, std::vector<std::uint8_t>* image) {
    try {
        CryptoPP::ByteQueue queue;
        CryptoPP::ZlibDecompressor inflater(new CryptoPP::Redirector(queue));
        for (std::size_t pos = 0; pos < compressed.size(); pos += kInflateChunk) {
            const std::size_t n = std::min(kInflateChunk, compressed.size() - pos);
            inflater.Put(compressed.data() + pos, n);
            if (queue.MaxRetrievable() > kMaxImageSize) {
                return false;
            }
        }
        inflater.MessageEnd();
        const CryptoPP::lword size = queue.MaxRetrievable();
        if (size > kMaxImageSize) {
            return false;
        }
        image->resize(static_cast<std::size_t>(size));
        queue.Get(image->data(), image->size());
        return true;
    } catch (const std::exception&) {
        // Crypto++ reports a damaged stream (header, block, Adler-32, early end) by exception.
        return false;
    }
}

struct Piece {
    std::size_t position;
    std::string text;
};

} // namespace

// ---- Catalog ------------------------------------------------------------------------------------

MessageCatalog::~MessageCatalog() {
    std::lock_guard<std::mutex> guard(lock_);
    Clear();
}

// shrink_to_fit returns the image's memory, which clear alone would keep. Both callers hold lock_.
void MessageCatalog::Clear() {
    german_.clear();
    english_.clear();
    image_.clear();
    image_.shrink_to_fit();
    loaded_.store(false, std::memory_order_release);
}

void MessageCatalog::ResetForTesting() {
    std::lock_guard<std::mutex> guard(lock_);
    Clear();
    language_.store('-', std::memory_order_relaxed);
}

void MessageCatalog::Load(std::span<const std::uint8_t> compressedImage) {
    std::lock_guard<std::mutex> guard(lock_);
    if (loaded_.load(std::memory_order_acquire)) {
        return;
    }
    std::vector<std::uint8_t> image;
    // A damaged image leaves the maps and image as they were. The catalog stays not loaded, so the
    // next Lookup tries again.
    if (!Inflate(compressedImage, &image)) {
        return;
    }
    german_.clear();
    english_.clear();
    image_ = std::move(image);

    const std::size_t size = image_.size();
    if (size < 4) {
        return;
    }
    const std::uint8_t* data = image_.data();
    // Layout: a little-endian 32-bit index length; then 8-byte entries from offset 4 (id in the
    // low 16 bits of the first word, record offset relative to the index length in the second);
    // then records of one variant byte followed by the German and the English text, each
    // NUL-terminated.
    const std::uint64_t indexLength = ReadLe32(data);
    // Only entries that lie wholly inside both the index and the image count; a record must start
    // inside the text area and both its texts must end there.
    const std::uint64_t indexEnd = std::min<std::uint64_t>(indexLength, size);
    if (indexEnd > 4) {
        german_.reserve(static_cast<std::size_t>((indexEnd - 4) / 8));
        english_.reserve(static_cast<std::size_t>((indexEnd - 4) / 8));
    }
    // With an index length of 20, entries are read at 4 and 12, then the loop stops since 20 + 8
    // exceeds 20. A record offset of 0 then points at byte 20.
    for (std::uint64_t pos = 4; pos + 8 <= indexEnd; pos += 8) {
        const auto id = static_cast<std::uint16_t>(ReadLe32(data + pos) & 0xFFFF);
        const std::uint64_t record = indexLength + ReadLe32(data + pos + 4);
        if (record >= size || data[record] > kMaxAcceptedVariant) {
            continue;
        }
        const auto germanAt = static_cast<std::size_t>(record + 1);
        // Both texts must find their NUL before the image ends, or the entry is skipped, so each
        // stored pointer names a terminated string inside image_.
        const void* germanEnd = std::memchr(data + germanAt, 0, size - germanAt);
        if (germanEnd == nullptr) {
            continue;
        }
        const auto englishAt =
            static_cast<std::size_t>(static_cast<const std::uint8_t*>(germanEnd) - data) + 1;
        if (std::memchr(data + englishAt, 0, size - englishAt) == nullptr) {
            continue;
        }
        // try_emplace keeps the first entry for an id that the index lists twice.
        german_.try_emplace(id, reinterpret_cast<const char*>(data + germanAt));
        english_.try_emplace(id, reinterpret_cast<const char*>(data + englishAt));
    }
    // An image without a usable entry leaves loaded_ false, so lookups keep trying to load.
    if (!german_.empty() || !english_.empty()) {
        loaded_.store(true, std::memory_order_release);
    }
}

// Each lookup made while nothing is loaded fetches and inflates the resource again. Without the
// resource or a usable image, the answer stays empty.
std::string MessageCatalog::Lookup(std::uint16_t id) {
    if (!IsLoaded()) {
        std::span<const std::uint8_t> compressed;
        if (platform::LookupResource("CATALOG", 1, &compressed)) {
            Load(compressed);
        }
        // Another thread may be loading right now; the maps are only read once loaded.
        if (!IsLoaded()) {
            return {};
        }
    }
    // Any language other than 'E', the initial '-' included, reads the German map.
    const auto& map = GetLanguage() == 'E' ? english_ : german_;
    const auto it = map.find(id);
    if (it == map.end()) {
        return {};
    }
    return platform::Windows1252ToNarrow(it->second);
}

MessageCatalog& GetMessageCatalog() {
    static MessageCatalog catalog;
    return catalog;
}

std::string LoadCatalogText(std::uint16_t id) {
    std::string text = GetMessageCatalog().Lookup(id);
    // The name is put in before formatting, so "$PROD$" inside an argument stays as it is.
    textutil::ReplaceAll(text, "$PROD$", kCatalogProductName);
    return text;
}

std::string FormatCatalogText(std::uint16_t id, std::initializer_list<CatalogArg> args) {
    return FormatPlaceholders(LoadCatalogText(id), std::span<const CatalogArg>(args));
}

std::string FormatCatalogText(std::uint16_t id, std::span<const CatalogArg> args) {
    return FormatPlaceholders(LoadCatalogText(id), args);
}

std::string FormatPlaceholders(std::string_view text, std::initializer_list<CatalogArg> args) {
    return FormatPlaceholders(text, std::span<const CatalogArg>(args));
}

std::string FormatPlaceholders(std::string_view text, std::span<const CatalogArg> args) {
    std::string work(text);
    std::vector<Piece> pieces;
    std::size_t nextArg = 0;
    // The loop ends at the first n with no "%[n_" in the text. With placeholders 1 and 3 but no 2,
    // placeholder 3 stays as written. The "_" keeps "%[1_" from matching "%[10_".
    for (std::size_t n = 1;; ++n) {
        const std::string open = "%[" + std::to_string(n) + "_";
        const std::size_t start = text.find(open);
        if (start == std::string_view::npos) {
            break;
        }
        const std::size_t close = text.find("]]", start);
        if (close == std::string_view::npos) {
            continue; // left in place; the following numbers are still filled
        }
        const std::string_view placeholder = text.substr(start, close + 2 - start);
        // Only `work` is rewritten; the search and the recorded position use the unchanged `text`.
        textutil::ReplaceAll(work, placeholder, "%s");

        // The conversion is what follows the name's "]", without the closing "]]".
        const std::string_view rest = placeholder.substr(placeholder.find(']') + 1);
        // For "%[1_Count]d]]", rest is "d]]" and the conversion is "d".
        const std::string_view conversion = rest.substr(0, rest.size() >= 2 ? rest.size() - 2 : 0);
        std::string piece;
        if (conversion.empty()) {
            QVLOG(QVLOG_WARNING, kLogSource,
                  "Placeholder without conversion: " + std::string(placeholder));
        } else if (catalogconversion::NeedOf(conversion.back()) !=
                   catalogconversion::ArgumentNeed::None) {
            // Arguments go in placeholder-number order, and only to conversions that need one, so
            // args[0] belongs to placeholder 1 wherever it stands. A missing argument is passed as
            // null.
            const CatalogArg* arg = nextArg < args.size() ? &args[nextArg] : nullptr;
            ++nextArg;
            piece = catalogconversion::FormatPiece(conversion, arg);
        }
        // Even an empty piece is recorded, so its "%s" still takes its turn and prints nothing.
        pieces.push_back({start, std::move(piece)});
    }
    if (pieces.empty()) {
        return std::string(text);
    }
    // Each value goes where its placeholder stands, whatever its number.
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const Piece& a, const Piece& b) { return a.position < b.position; });
    // Only the first 20 pieces by position are kept. The "%s" of any later placeholder prints
    // nothing, since next has run past the pieces.
    if (pieces.size() > kMaxPieces) {
        pieces.resize(kMaxPieces);
    }

    std::string out;
    out.reserve(work.size());
    std::size_t next = 0;
    // The k-th "%s" takes the k-th piece by position. For "%[2_B]d]] of %[1_A]d]]" with {45, 12},
    // placeholder 1 at 13 gets 45 and placeholder 2 at 0 gets 12. The sorted pieces are "12",
    // "45", and "%s of %s" becomes "12 of 45".
    for (std::size_t i = 0; i < work.size(); ++i) {
        // A "%" at the very end, or before any other character, is copied as it stands.
        if (work[i] == '%' && i + 1 < work.size()) {
            if (work[i + 1] == '%') {
                out.push_back('%');
                ++i;
                continue;
            }
            if (work[i + 1] == 's') {
                if (next < pieces.size()) {
                    out += pieces[next].text;
                }
                ++next;
                ++i;
                continue;
            }
        }
        out.push_back(work[i]);
    }
    return out;
}
