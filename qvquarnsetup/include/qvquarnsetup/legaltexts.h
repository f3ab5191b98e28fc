// The legal texts the agreement dialog shows: which resource to show, and its text.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace LegalTexts {

inline constexpr int kAgreementVersionResource = 145;
inline constexpr int kGermanPlainResource = 146;
inline constexpr int kGermanRichResource = 147;
inline constexpr int kEnglishPlainResource = 148;
inline constexpr int kEnglishRichResource = 149;

enum class Format { ePlain, eRich };

// The resource of the texts in the user-interface language ('E' English, anything else German).
int ChooseResource(char language, Format format);
// The gzip data expanded; empty when it is damaged or expands beyond a sane size.
std::string Expand(std::span<const std::uint8_t> compressed);
// The expanded "BINARY" resource; empty when it is missing or damaged.
std::string LoadBinaryTextResource(int id);
// The agreement version the program carries (resource 145); empty when missing.
std::string AgreementVersion();

} // namespace LegalTexts
