/*
 * Reads the product's settings files and answers single lookups from them. A file whose first byte
 * is "$" has that byte dropped and the rest unscrambled with the build's 36-character key before
 * it is parsed into a ProfileDocument. Parsed documents are shared through one process-wide
 * CIniFileCache, keyed by lower-cased path, which InitIniFileCache creates and ReleaseIniFileCache
 * drops. Without a cache, every lookup reads the file again. GPPSEx turns a failed read or a
 * missing key into the caller's default, and turns an exception into a debug log line.
 */
#include "runtime/inis.h"

#include <exception>
#include <utility>
#include <vector>

#include "qvaux/kolvlibutilitiesfiles.h"
#include "qvaux/qvlogger.h"
#include "qvaux/textutil.h"

#ifndef QUARN_INI_SCRAMBLE_KEY
#error "QUARN_INI_SCRAMBLE_KEY must be defined by the build"
#endif

namespace {

constexpr const char* kSource = "inis";
constexpr std::string_view kScrambleKey = QUARN_INI_SCRAMBLE_KEY;
static_assert(kScrambleKey.size() == 36, "QUARN_INI_SCRAMBLE_KEY must have 36 characters");

// The line the product's other programs log this failure with.
constexpr int kSystemExceptionLine = 1281;

std::mutex& CacheMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<CIniFileCache>& CacheSlot() {
    static std::shared_ptr<CIniFileCache> cache;
    return cache;
}

// Hands out a copy of the pointer, so a reader keeps using a cache that ReleaseIniFileCache drops
// meanwhile.
std::shared_ptr<CIniFileCache> CurrentCache() {
    std::lock_guard lock(CacheMutex());
    return CacheSlot();
}

// The file's settings, unscrambled when it starts with "$"; null when it cannot be read.
std::shared_ptr<const platform::ProfileDocument> LoadIniFile(const std::string& path) {
    namespace Files = CKOLVLib::Utilities::Files;
    std::vector<std::uint8_t> bytes;
    if (Files::ReadFile(path, bytes, Files::Terminator::None) != Files::ReadFileResult::Success) {
        return nullptr;
    }
    std::span<std::uint8_t> content(bytes);
    if (!content.empty() && content.front() == '$') {
        content = content.subspan(1);
        ApplyIniScramble(content, kScrambleKey);
    }
    return std::make_shared<const platform::ProfileDocument>(platform::ProfileDocument::Parse(
        std::string_view(reinterpret_cast<const char*>(content.data()), content.size())));
}

std::shared_ptr<const platform::ProfileDocument> GetIniFile(const std::string& path) {
    if (std::shared_ptr<CIniFileCache> cache = CurrentCache()) {
        return cache->GetCachedIniFile(path);
    }
    return LoadIniFile(path);
}

// The default as the system's profile functions hand it back.
std::string_view WithoutTrailingBlanks(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

void LogSystemException() {
    if (QvLogIsEnabled(QVLOG_DEBUG2)) {
        QvLog(QVLOG_DEBUG2, kSource, kSystemExceptionLine, "GPPSEx",
              "GPPSEx failed by system exception.");
    }
}

} // namespace

std::shared_ptr<const platform::ProfileDocument>
CIniFileCache::GetCachedIniFile(const std::string& path) {
    // Lower-casing the key makes "C:\Data\A.ini" and "c:\data\a.ini" one entry.
    const std::string key = textutil::ToLower(path);
    std::lock_guard lock(mutex_);
    if (const auto found = files_.find(key); found != files_.end()) {
        return found->second;
    }
    QVLOG_FN(QVLOG_DEBUG2, kSource, "CIniFileCache::GetCachedIniFile",
             "GetCachedIniFile: Reading file into Cache: " + path);
    // The file is read while mutex_ is held, so other lookups on this cache wait for it. A file
    // that cannot be read is not stored, so the next lookup tries again.
    std::shared_ptr<const platform::ProfileDocument> document = LoadIniFile(path);
    if (document) {
        files_.emplace(key, document);
    }
    return document;
}

void CIniFileCache::Clear() {
    std::lock_guard lock(mutex_);
    files_.clear();
}

void InitIniFileCache() {
    std::lock_guard lock(CacheMutex());
    if (!CacheSlot()) {
        CacheSlot() = std::make_shared<CIniFileCache>();
    }
}

void ReleaseIniFileCache() {
    std::shared_ptr<CIniFileCache> cache;
    {
        std::lock_guard lock(CacheMutex());
        // The slot is emptied under the lock, but the cache itself is destroyed only when `cache`
        // leaves scope after the lock is released, and only if no reader still holds it.
        cache = std::exchange(CacheSlot(), nullptr);
    }
    // Readers that still hold it finish with their copy.
}

std::string GPPSEx(std::string_view section, std::string_view key, std::string_view defaultValue,
                   const std::string& file) {
    try {
        std::string value;
        if (const auto document = GetIniFile(file);
            document && document->Lookup(section, key, &value)) {
            return value;
        }
        // A missing file or key gives the default with trailing spaces and tabs removed: "auto \t"
        // becomes "auto".
        return std::string(WithoutTrailingBlanks(defaultValue));
    } catch (const std::exception&) {
        LogSystemException();
    }
    // After an exception the text result is empty, not the default.
    return {};
}

int GPPSEx(std::string_view section, std::string_view key, int defaultValue,
           const std::string& file) {
    try {
        std::string value;
        if (const auto document = GetIniFile(file);
            !document || !document->Lookup(section, key, &value) || value.empty()) {
            return defaultValue;
        }
        return textutil::DecimalValue(value);
    } catch (const std::exception&) {
        LogSystemException();
    }
    return defaultValue;
}

std::string_view IniScrambleKey() {
    return kScrambleKey;
}

// XOR is its own inverse, so the same call scrambles and unscrambles. A key shorter than the data
// repeats over it. Otherwise each key byte is folded in at its index modulo the data length: with
// 10 data bytes and a 36-byte key, byte 0 takes key bytes 0, 10, 20 and 30. Empty data or an empty
// key changes nothing.
void ApplyIniScramble(std::span<std::uint8_t> data, std::string_view key) {
    if (data.empty() || key.empty()) {
        return;
    }
    if (key.size() < data.size()) {
        for (std::size_t i = 0; i < data.size(); ++i) {
            data[i] ^= static_cast<std::uint8_t>(key[i % key.size()]);
        }
    } else {
        for (std::size_t i = 0; i < key.size(); ++i) {
            data[i % data.size()] ^= static_cast<std::uint8_t>(key[i]);
        }
    }
}
