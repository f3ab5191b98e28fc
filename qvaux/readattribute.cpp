#include "qvaux/readattribute.h"

#include "qvaux/textutil.h"

namespace {

// Where an attribute was found and how much of the text it occupies.
struct Attribute {
    bool found = false;
    std::size_t position = 0; // of the key
    std::size_t length = 0;   // key and value as written, with quotes and the ending blank
    bool toEnd = false;       // the value runs to the end of the text
    std::string value;
};

Attribute FindAttribute(std::string_view text, std::string_view key) {
    Attribute attribute;
    // Upper-casing keeps the length, so the position in the copy is the position in the text.
    const std::size_t position = textutil::ToUpper(text).find(textutil::ToUpper(key));
    if (position == std::string::npos) {
        return attribute;
    }
    attribute.found = true;
    attribute.position = position;
    const std::string_view rest = text.substr(position + key.size());

    if (!rest.empty() && rest.front() == '"') {
        const std::string_view quoted = rest.substr(1);
        // The closing quote is followed by a blank and is not the second of a doubled quote.
        std::size_t close = std::string_view::npos;
        for (std::size_t i = 0; i + 1 < quoted.size(); ++i) {
            if (quoted[i] == '"' && quoted[i + 1] == ' ' && (i == 0 || quoted[i - 1] != '"')) {
                close = i;
                break;
            }
        }
        if (close != std::string_view::npos) {
            attribute.value = std::string(quoted.substr(0, close));
            attribute.length = key.size() + close + 3;
        } else {
            std::size_t end = quoted.size();
            while (end > 0 && (quoted[end - 1] == ' ' || quoted[end - 1] == '"')) {
                --end;
            }
            attribute.value = std::string(quoted.substr(0, end));
            attribute.toEnd = true;
        }
        textutil::ReplaceAll(attribute.value, "\"\"", "\"");
        return attribute;
    }

    const std::size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) {
        attribute.value = std::string(rest);
        attribute.toEnd = true;
    } else {
        attribute.value = std::string(rest.substr(0, blank));
        attribute.length = key.size() + blank + 1;
    }
    return attribute;
}

} // namespace

std::string ReadAttribute(std::string& text, std::string_view key, std::string_view defaultValue,
                          bool remove) {
    Attribute attribute = FindAttribute(text, key);
    if (!attribute.found) {
        return std::string(defaultValue);
    }
    if (remove) {
        const std::string_view view(text);
        std::string changed(textutil::TrimRight(view.substr(0, attribute.position)));
        if (!attribute.toEnd) {
            changed += ' ';
            changed += view.substr(attribute.position + attribute.length);
        }
        text = std::move(changed);
    }
    return std::move(attribute.value);
}

std::string ReadAttribute(std::string_view text, std::string_view key,
                          std::string_view defaultValue) {
    Attribute attribute = FindAttribute(text, key);
    return attribute.found ? std::move(attribute.value) : std::string(defaultValue);
}

std::size_t HexToBytes(std::string_view text, std::vector<std::uint8_t>& out) {
    out.resize(text.size());
    const std::string upper = textutil::ToUpper(text);
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    };
    std::size_t count = 0;
    for (std::size_t i = 0; i + 1 < upper.size(); i += 2) {
        const int high = nibble(upper[i]);
        const int low = nibble(upper[i + 1]);
        if (high < 0 || low < 0) {
            break;
        }
        out[count++] = static_cast<std::uint8_t>((high << 4) | low);
    }
    out.resize(count);
    return count;
}
