// Writes catalog images: the inflated layout (index length, index of id/offset entries, records of
// variant byte and two NUL-terminated texts) and its zlib-compressed form that programs embed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "catalogbuilder/catalogsource.h"

namespace catalogbuilder {

// The inflated image with the records in the order given (tests use it to build images that break
// the ordering rules).
std::vector<std::uint8_t> BuildCatalogImageInOrder(std::span<const CatalogRecord> records);

// The inflated image as the catalog is shipped: sorted by ascending id, variants descending.
std::vector<std::uint8_t> BuildCatalogImage(std::vector<CatalogRecord> records);

// zlib (RFC 1950) compression of an image; false with `error` set when the compressor fails.
bool CompressCatalogImage(std::span<const std::uint8_t> image,
                          std::vector<std::uint8_t>* compressed, std::string* error);

} // namespace catalogbuilder
