// The legal texts the agreement dialog shows: which resource to show, and its text, formatted or
// plain; and what the dialog's go-on button does.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "qvquarnsetup/rtfdocument.h"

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

// Gives the expanded text of a resource id; empty when missing or damaged.
using Loader = std::string (*)(int id);

// The text the agreement dialog shows.
struct Choice {
    Format format = Format::ePlain;
    std::string plain;     // ePlain: in the platform's encoding, lines ended by "\n"
    Rtf::Document rich;    // eRich: the formatted text
    std::string rtfSource; // eRich: as stored, for a view that reads the markup itself
};

// The text in the language ('E' English, anything else German): the formatted one unless `noRtf`
// ("/NORTF:1"), the plain one of the same language when the formatted one cannot be read. Nothing
// when the chosen resource is missing or damaged: the question then ends without an answer.
std::optional<Choice> Choose(char language, bool noRtf, Loader loader = &LoadBinaryTextResource);
// The same in the interface language.
std::optional<Choice> ChooseForInterface(bool noRtf, Loader loader = &LoadBinaryTextResource);

// What the go-on button does: with the consent ticked the user agreed; otherwise the dialog stays
// open, shows `message` (information icon) and puts the focus on the consent.
struct NextOutcome {
    bool agreed = false;
    std::string message;
};
NextOutcome OnNext(bool consentTicked);

} // namespace LegalTexts
