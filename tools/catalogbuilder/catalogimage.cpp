/*
 * Lays out catalog records as one byte image and compresses it with the zlib filter of Crypto++.
 * BuildCatalogImage sorts its own copy of the records and hands them to BuildCatalogImageInOrder,
 * which writes the index length, reserves the index, then appends each record while filling in its
 * index entry. CompressCatalogImage turns any image into the zlib form.
 */
#include "catalogbuilder/catalogimage.h"

#include <algorithm>
#include <exception>

#include <cryptopp/filters.h>
#include <cryptopp/zlib.h>

namespace catalogbuilder {
namespace {

// Least significant byte first: 0x00000024 becomes 24 00 00 00.
void AppendLe32(std::vector<std::uint8_t>* out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out->push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// Overwrites four bytes that must already exist from at onward.
void PutLe32(std::vector<std::uint8_t>* out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        (*out)[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

} // namespace

std::vector<std::uint8_t> BuildCatalogImageInOrder(std::span<const CatalogRecord> records) {
    // Four bytes for the length itself plus an id and an offset per record; two records give 20.
    const auto indexLength = static_cast<std::uint32_t>(4 + 8 * records.size());
    std::vector<std::uint8_t> image;
    image.reserve(indexLength + records.size() * 64);
    AppendLe32(&image, indexLength);
    // Zero-fills the index so PutLe32 can overwrite its entries in place.
    image.resize(indexLength);
    std::uint32_t offset = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const CatalogRecord& r = records[i];
        PutLe32(&image, 4 + 8 * i, r.id);
        // Offsets count from the end of the index; each entry takes the offset reached before its
        // record is appended, so the first record gets 0.
        PutLe32(&image, 8 + 8 * i, offset);
        image.push_back(r.variant);
        image.insert(image.end(), r.german.begin(), r.german.end());
        image.push_back(0);
        image.insert(image.end(), r.english.begin(), r.english.end());
        image.push_back(0);
        // Example: variant 1 with texts "ab" and "c" adds 1 + 3 + 2 = 6 bytes, so the next offset
        // is 6.
        offset = static_cast<std::uint32_t>(image.size() - indexLength);
    }
    return image;
}

std::vector<std::uint8_t> BuildCatalogImage(std::vector<CatalogRecord> records) {
    std::stable_sort(records.begin(), records.end(),
                     [](const CatalogRecord& a, const CatalogRecord& b) {
                         // Ascending id, and within an id the higher variant first; stable_sort
                         // keeps equal pairs in input order.
                         return a.id != b.id ? a.id < b.id : a.variant > b.variant;
                     });
    return BuildCatalogImageInOrder(records);
}

bool CompressCatalogImage(std::span<const std::uint8_t> image,
                          std::vector<std::uint8_t>* compressed, std::string* error) {
    try {
        std::string out;
        // The compressor owns the StringSink; MessageEnd flushes the rest of the stream and its
        // checksum into out.
        CryptoPP::ZlibCompressor deflater(new CryptoPP::StringSink(out),
                                          CryptoPP::Deflator::MAX_DEFLATE_LEVEL);
        deflater.Put(image.data(), image.size());
        deflater.MessageEnd();
        compressed->assign(out.begin(), out.end());
        return true;
    } catch (const std::exception& e) {
        *error = e.what();
        return false;
    }
}

} // namespace catalogbuilder
