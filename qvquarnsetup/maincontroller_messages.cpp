/*
 * Builds the setup's error and size texts from catalog entries: FailureText joins the failed step,
 * the reason heading and the cause, then hands the text to WithPath, which adds the path paragraph
 * only when a path is given.
 */
#include "maincontroller_messages.h"

#include "runtime/messagecatalog.h"

namespace SetupTexts {

std::string FailureText(std::uint16_t step, std::string_view cause, std::string_view path) {
    std::string text = FormatCatalogText(step);
    text += kParagraph;
    text += FormatCatalogText(kReason);
    text += "\n";
    text += cause;
    return WithPath(std::move(text), path);
}

std::string WithPath(std::string text, std::string_view path) {
    if (!path.empty()) {
        text += kParagraph;
        text += FormatCatalogText(kPath);
        text += "\n";
        text += path;
    }
    return text;
}

std::string RequiredSpaceText(std::uint32_t payloadLength) {
    constexpr std::uint32_t kStepBytes = 100'000'000;
    // Integer division always adds one whole step, so an exact multiple rounds up too: 250,000,000
    // bytes gives (2 + 1) * 100 = 300 MB, 200,000,000 gives 300 MB, and 1,550,000,000 gives 1600
    // MB, written as "1.6 GB".
    const std::uint32_t megabytes = (payloadLength / kStepBytes + 1) * 100;
    if (megabytes < 1000) {
        return std::to_string(megabytes) + " MB";
    }
    // A multiple of 100 MB is a whole number of tenths of a gigabyte.
    const std::uint32_t tenths = megabytes / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " GB";
}

std::string CodeSuffix(int code) {
    return " (Code: " + std::to_string(code) + ")";
}

} // namespace SetupTexts
