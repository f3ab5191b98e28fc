// The reader of KEY=value and /KEY:value attributes in blank-separated texts (command lines, the
// tag of a signature block), and the decoder of hexadecimal texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The value of the attribute `key` (which includes its separator: "/URL:", "PLL=") in `text`, or
// `defaultValue` when the key does not occur. The key is found anywhere in the text, regardless of
// case. A value in double quotes is read without them, with doubled quotes read as one. With
// `remove` the attribute is cut out of `text`.
std::string ReadAttribute(std::string& text, std::string_view key, std::string_view defaultValue,
                          bool remove = false);
std::string ReadAttribute(std::string_view text, std::string_view key,
                          std::string_view defaultValue);

// Decodes pairs of hexadecimal digits from the start of `text` into `out` and stops at the first
// pair that is not hexadecimal (a single trailing digit is ignored). Returns the number of bytes,
// which is also the size of `out`.
std::size_t HexToBytes(std::string_view text, std::vector<std::uint8_t>& out);
