/*
 * Finds a branding text appended to the end of a program file, between a start marker built from
 * the web host and a fixed end marker, and refuses a text that could not be passed on inside
 * double quotes. ReadBrandingInformation reads at most the last kSearchedTailSize bytes, hands
 * them to FindInTail and checks the result with IsSafeText. MakeBlock builds the same marker
 * layout that FindInTail looks for.
 */
#include "qvquarnsetup/brandinginformation.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/file.h"
#include "qvaux/qvlogger.h"

#ifndef QUARN_WEBSITE_HOST
#error "QUARN_WEBSITE_HOST must name the product's web host"
#endif

namespace Branding {

std::string StartMarker() {
    return std::string("http://") + QUARN_WEBSITE_HOST + "/signme?Init=Init.begin*";
}

std::string MakeBlock(std::string_view text) {
    std::string block = StartMarker();
    block += text;
    block += kEndMarker;
    return block;
}

std::string FindInTail(std::string_view tail) {
    // ReadTail returns the whole file when it is shorter than kSearchedTailSize, so a file of
    // fewer than kMinimumTailSize bytes ends here with no branding.
    if (tail.size() < kMinimumTailSize) {
        return {};
    }
    const std::string start = StartMarker();
    // rfind takes the last start marker, so a block appended later wins over an earlier one in the
    // same tail.
    const std::size_t startPosition = tail.rfind(start);
    if (startPosition == std::string_view::npos) {
        return {};
    }
    const std::size_t textBegin = startPosition + start.size();
    // The end marker is only looked for after the text's beginning, so an end marker in front of
    // the chosen start marker is never matched.
    const std::size_t endPosition = tail.find(kEndMarker, textBegin);
    if (endPosition == std::string_view::npos) {
        return {};
    }
    return std::string(tail.substr(textBegin, endPosition - textBegin));
}

bool IsSafeText(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // The byte is compared unsigned, so bytes above 0x7F pass, while 0x00 to 0x1F and 0x7F
        // fail; an empty text passes.
        return c == '"' || byte < 0x20 || byte == 0x7F;
    });
}

} // namespace Branding

namespace {

// The last bytes of the file, at most kSearchedTailSize; empty on any failure.
std::string ReadTail(const std::string& path) {
    platform::File file;
    if (!file.Open(path, platform::FileAccess::Read, platform::FileShare::ReadWrite,
                   platform::FileDisposition::OpenExisting)) {
        return {};
    }
    std::uint64_t size = 0;
    if (!file.GetLength(&size)) {
        return {};
    }
    // A 5000-byte file gives a count of 5000 and a seek to 0; a 100000-byte file gives 8192 and a
    // seek to 91808.
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, Branding::kSearchedTailSize));
    if (!file.Seek(static_cast<std::int64_t>(size - count), platform::SeekOrigin::Begin)) {
        return {};
    }
    std::string tail(count, '\0');
    std::size_t read = 0;
    // A short read counts as a failure, so only a complete tail is ever searched.
    if (!file.Read(tail.data(), count, &read) || read != count) {
        return {};
    }
    return tail;
}

} // namespace

std::string ReadBrandingInformation(const std::string& path) {
    std::string text = Branding::FindInTail(ReadTail(path));
    if (!Branding::IsSafeText(text)) {
        // A quote or a line break would change the installer's command line: never pass it on.
        QvLog(QVLOG_WARNING, "brandinginformation", __LINE__, "ReadBrandingInformation",
              "Ignoring branding information with a double quote or control character in " + path);
        return {};
    }
    return text;
}
