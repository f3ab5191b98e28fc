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

#include "platform/resources.h"
#include "qvaux/qvlogger.h"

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

// Bounds width and precision of a conversion so that a damaged text cannot ask for gigabytes.
constexpr unsigned kMaxFieldWidth = 4096;

std::uint32_t ReadLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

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

// Unicode code points of the bytes 0x80-0x9F; the five unassigned ones map to the C1 controls,
// as Windows itself converts them.
constexpr std::array<std::uint16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

void AppendUtf8(std::string* out, std::uint32_t cp) {
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void ReplaceAll(std::string* text, std::string_view from, std::string_view to) {
    if (from.empty()) {
        return;
    }
    std::size_t pos = 0;
    while ((pos = text->find(from, pos)) != std::string::npos) {
        text->replace(pos, from.size(), to);
        pos += to.size();
    }
}

// ---- One conversion of a placeholder --------------------------------------------------------

enum class ArgumentNeed { None, Value32, Double };

// Which argument a conversion character takes; characters outside these lists take none.
ArgumentNeed NeedOf(char conversion) {
    switch (conversion) {
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G':
        return ArgumentNeed::Double;
    case 'c':
    case 'C':
    case 'd':
    case 'i':
    case 'o':
    case 'p':
    case 's':
    case 'S':
    case 'u':
    case 'x':
    case 'X':
        return ArgumentNeed::Value32;
    default:
        return ArgumentNeed::None;
    }
}

struct Conversion {
    std::string flags;
    std::optional<unsigned> width;
    std::optional<unsigned> precision;
    std::string_view length; // "", "hh", "h", "l", "ll", "L", "j", "z", "t" (static texts)
    char conversion = 0;
};

bool ParseNumber(std::string_view conversion, std::size_t* pos, unsigned* value) {
    unsigned v = 0;
    while (*pos < conversion.size() && conversion[*pos] >= '0' && conversion[*pos] <= '9') {
        v = v * 10 + static_cast<unsigned>(conversion[*pos] - '0');
        if (v > kMaxFieldWidth) {
            return false;
        }
        ++*pos;
    }
    *value = v;
    return true;
}

// Parses "flags width .precision length conversion" (the conversion without its "%"); nullopt
// when it is anything else, e.g. a "*" width or characters after the conversion.
std::optional<Conversion> ParseConversion(std::string_view conversion) {
    Conversion c;
    std::size_t pos = 0;
    constexpr std::string_view kFlags = "-+ #0";
    while (pos < conversion.size() && kFlags.find(conversion[pos]) != std::string_view::npos) {
        if (c.flags.find(conversion[pos]) == std::string::npos) {
            c.flags.push_back(conversion[pos]);
        }
        ++pos;
    }
    if (pos < conversion.size() && conversion[pos] >= '1' && conversion[pos] <= '9') {
        unsigned width = 0;
        if (!ParseNumber(conversion, &pos, &width)) {
            return std::nullopt;
        }
        c.width = width;
    }
    if (pos < conversion.size() && conversion[pos] == '.') {
        ++pos;
        unsigned precision = 0;
        if (!ParseNumber(conversion, &pos, &precision)) {
            return std::nullopt;
        }
        c.precision = precision;
    }
    for (std::string_view length : {"hh", "h", "ll", "l", "L", "j", "z", "t"}) {
        if (conversion.substr(pos).starts_with(length)) {
            c.length = length;
            pos += length.size();
            break;
        }
    }
    if (pos + 1 != conversion.size()) {
        return std::nullopt;
    }
    c.conversion = conversion[pos];
    return c;
}

// The printf format of one validated conversion, keeping only the flags that are defined for it.
std::string BuildFormat(const Conversion& c, std::string_view allowedFlags, char conversion) {
    std::string format = "%";
    for (char flag : c.flags) {
        if (allowedFlags.find(flag) != std::string_view::npos) {
            format.push_back(flag);
        }
    }
    if (c.width) {
        format += std::to_string(*c.width);
    }
    if (c.precision) {
        format.push_back('.');
        format += std::to_string(*c.precision);
    }
    format += c.length;
    format.push_back(conversion);
    return format;
}

template <typename T>
std::string FormatValue(const std::string& format, T value) {
    char small[128];
    const int n = std::snprintf(small, sizeof small, format.c_str(), value);
    if (n < 0) {
        return {};
    }
    if (static_cast<std::size_t>(n) < sizeof small) {
        return std::string(small, static_cast<std::size_t>(n));
    }
    std::string out(static_cast<std::size_t>(n), '\0');
    std::snprintf(out.data(), out.size() + 1, format.c_str(), value);
    return out;
}

std::size_t CountCharacters(std::string_view utf8) {
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char ch) {
        return (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    }));
}

// "%s" by hand: width and precision count characters of the UTF-8 text, as they counted
// characters of the single-byte text.
std::string FormatText(const Conversion& c, const std::string& text) {
    std::string_view value = text;
    if (c.precision) {
        std::size_t characters = 0;
        std::size_t end = 0;
        while (end < value.size()) {
            if ((static_cast<unsigned char>(value[end]) & 0xC0) != 0x80) {
                if (characters == *c.precision) {
                    break;
                }
                ++characters;
            }
            ++end;
        }
        value = value.substr(0, end);
    }
    std::string out(value);
    const std::size_t characters = CountCharacters(value);
    if (c.width && *c.width > characters) {
        const std::string padding(*c.width - characters, ' ');
        if (c.flags.find('-') != std::string::npos) {
            out += padding;
        } else {
            out.insert(0, padding);
        }
    }
    return out;
}

bool IsIntegerLength(std::string_view length) {
    return length != "L";
}

template <typename Signed, typename Unsigned>
std::string FormatInteger(const std::string& format, bool isSigned, std::int32_t value) {
    if (isSigned) {
        return FormatValue(format, static_cast<Signed>(value));
    }
    // The value is a 32-bit quantity: an unsigned conversion sees its 32-bit pattern.
    return FormatValue(format, static_cast<Unsigned>(static_cast<std::uint32_t>(value)));
}

std::string FormatIntegerPiece(const Conversion& c, std::int32_t value) {
    const bool isSigned = c.conversion == 'd' || c.conversion == 'i';
    const std::string format = BuildFormat(c, isSigned ? "-+ 0" : "-+ #0", c.conversion);
    const std::string_view l = c.length;
    if (l.empty() || l == "h" || l == "hh") {
        return FormatInteger<int, unsigned>(format, isSigned, value);
    }
    if (l == "l") {
        return FormatInteger<long, unsigned long>(format, isSigned, value);
    }
    if (l == "ll") {
        return FormatInteger<long long, unsigned long long>(format, isSigned, value);
    }
    if (l == "j") {
        return FormatInteger<std::intmax_t, std::uintmax_t>(format, isSigned, value);
    }
    if (l == "z") {
        return FormatInteger<std::make_signed_t<std::size_t>, std::size_t>(format, isSigned, value);
    }
    if (l == "t") {
        return FormatInteger<std::ptrdiff_t, std::make_unsigned_t<std::ptrdiff_t>>(format, isSigned,
                                                                                   value);
    }
    return {};
}

// One piece: the conversion applied to its argument, or empty when the conversion is not valid
// or the argument is missing or of another kind.
std::string FormatPiece(std::string_view conversion, const CatalogArg* arg) {
    const std::optional<Conversion> parsed = ParseConversion(conversion);
    if (!parsed || arg == nullptr) {
        return {};
    }
    const Conversion& c = *parsed;
    using Kind = CatalogArg::Kind;
    switch (c.conversion) {
    case 's':
    case 'S':
        if (arg->GetKind() != Kind::Text || !c.length.empty()) {
            return {};
        }
        return FormatText(c, arg->Text());
    case 'c':
    case 'C': {
        if (!c.length.empty() || c.precision) {
            return {};
        }
        int ch = 0;
        if (arg->GetKind() == Kind::Character) {
            ch = static_cast<unsigned char>(arg->Character());
        } else if (arg->GetKind() == Kind::Integer) {
            ch = static_cast<unsigned char>(arg->Integer());
        } else {
            return {};
        }
        return FormatValue(BuildFormat(c, "-", 'c'), ch);
    }
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
        if (!IsIntegerLength(c.length)) {
            return {};
        }
        if (arg->GetKind() == Kind::Integer) {
            return FormatIntegerPiece(c, arg->Integer());
        }
        if (arg->GetKind() == Kind::Character) {
            return FormatIntegerPiece(c, static_cast<std::int32_t>(arg->Character()));
        }
        return {};
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G': {
        if (arg->GetKind() != Kind::Double) {
            return {};
        }
        if (c.length == "L") {
            return FormatValue(BuildFormat(c, "-+ #0", c.conversion),
                               static_cast<long double>(arg->Double()));
        }
        if (!c.length.empty() && c.length != "l") {
            return {};
        }
        return FormatValue(BuildFormat(c, "-+ #0", c.conversion), arg->Double());
    }
    case 'p':
        if (arg->GetKind() != Kind::Pointer || !c.length.empty() || c.precision) {
            return {};
        }
        return FormatValue(BuildFormat(c, "-", 'p'), arg->Pointer());
    default:
        return {};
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
    const std::uint64_t indexLength = ReadLe32(data);
    // Only entries that lie wholly inside both the index and the image count; a record must start
    // inside the text area and both its texts must end there.
    const std::uint64_t indexEnd = std::min<std::uint64_t>(indexLength, size);
    if (indexEnd > 4) {
        german_.reserve(static_cast<std::size_t>((indexEnd - 4) / 8));
        english_.reserve(static_cast<std::size_t>((indexEnd - 4) / 8));
    }
    for (std::uint64_t pos = 4; pos + 8 <= indexEnd; pos += 8) {
        const auto id = static_cast<std::uint16_t>(ReadLe32(data + pos) & 0xFFFF);
        const std::uint64_t record = indexLength + ReadLe32(data + pos + 4);
        if (record >= size || data[record] > kMaxAcceptedVariant) {
            continue;
        }
        const auto germanAt = static_cast<std::size_t>(record + 1);
        const void* germanEnd = std::memchr(data + germanAt, 0, size - germanAt);
        if (germanEnd == nullptr) {
            continue;
        }
        const auto englishAt =
            static_cast<std::size_t>(static_cast<const std::uint8_t*>(germanEnd) - data) + 1;
        if (std::memchr(data + englishAt, 0, size - englishAt) == nullptr) {
            continue;
        }
        german_.try_emplace(id, reinterpret_cast<const char*>(data + germanAt));
        english_.try_emplace(id, reinterpret_cast<const char*>(data + englishAt));
    }
    if (!german_.empty() || !english_.empty()) {
        loaded_.store(true, std::memory_order_release);
    }
}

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
    const auto& map = GetLanguage() == 'E' ? english_ : german_;
    const auto it = map.find(id);
    if (it == map.end()) {
        return {};
    }
    return Windows1252ToUtf8(it->second);
}

MessageCatalog& GetMessageCatalog() {
    static MessageCatalog catalog;
    return catalog;
}

std::string LoadCatalogText(std::uint16_t id) {
    std::string text = GetMessageCatalog().Lookup(id);
    ReplaceAll(&text, "$PROD$", kCatalogProductName);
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
        ReplaceAll(&work, placeholder, "%s");

        // The conversion is what follows the name's "]", without the closing "]]".
        const std::string_view rest = placeholder.substr(placeholder.find(']') + 1);
        const std::string_view conversion = rest.substr(0, rest.size() >= 2 ? rest.size() - 2 : 0);
        std::string piece;
        if (conversion.empty()) {
            QVLOG(QVLOG_WARNING, kLogSource,
                  "Placeholder without conversion: " + std::string(placeholder));
        } else if (NeedOf(conversion.back()) != ArgumentNeed::None) {
            const CatalogArg* arg = nextArg < args.size() ? &args[nextArg] : nullptr;
            ++nextArg;
            piece = FormatPiece(conversion, arg);
        }
        pieces.push_back({start, std::move(piece)});
    }
    if (pieces.empty()) {
        return std::string(text);
    }
    // Each value goes where its placeholder stands, whatever its number.
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const Piece& a, const Piece& b) { return a.position < b.position; });
    if (pieces.size() > kMaxPieces) {
        pieces.resize(kMaxPieces);
    }

    std::string out;
    out.reserve(work.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < work.size(); ++i) {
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

std::string Windows1252ToUtf8(std::string_view text) {
    if (std::all_of(text.begin(), text.end(),
                    [](char ch) { return (static_cast<unsigned char>(ch) & 0x80) == 0; })) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x80) {
            out.push_back(ch);
        } else if (byte < 0xA0) {
            AppendUtf8(&out, kWindows1252High[byte - 0x80]);
        } else {
            AppendUtf8(&out, byte);
        }
    }
    return out;
}
