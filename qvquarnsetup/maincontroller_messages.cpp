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

std::string CodeSuffix(int code) {
    return " (Code: " + std::to_string(code) + ")";
}

} // namespace SetupTexts
