/*
 * Converts between the ANSI code page and UTF-16 with the system's two-pass calls: each conversion
 * first asks for the needed length, sizes the output to it, converts again and succeeds only when
 * the second pass writes exactly that many units. The exact forms fail rather than alter a
 * character; the display forms allow replacement characters and turn any failure into an empty
 * result.
 */
#include "text_internal.h"

#include <climits>

#include <windows.h>

#include "platform/error.h"
#include "platform/windows1252.h"

namespace platform::win32 {

namespace {

constexpr UINT kWindows1252 = 1252;

bool TooLong(std::size_t size) {
    // The system calls take int lengths, so a text longer than INT_MAX is refused before the cast.
    if (size > static_cast<std::size_t>(INT_MAX)) {
        ::SetLastError(ERROR_BUFFER_OVERFLOW);
        return true;
    }
    return false;
}

bool MultiByteToWide(UINT codePage, DWORD flags, std::string_view text, std::wstring* wide) {
    if (TooLong(text.size())) {
        return false;
    }
    wide->clear();
    // An empty text converts to empty; without this the system's zero length would read as a
    // failure.
    if (text.empty()) {
        return true;
    }
    const int size = static_cast<int>(text.size());
    const int needed = ::MultiByteToWideChar(codePage, flags, text.data(), size, nullptr, 0);
    if (needed <= 0) {
        return false;
    }
    wide->resize(static_cast<std::size_t>(needed));
    return ::MultiByteToWideChar(codePage, flags, text.data(), size, wide->data(), needed) ==
           needed;
}

// With `exact`, any character without its own form in the code page fails the conversion.
bool WideToMultiByte(UINT codePage, bool exact, std::wstring_view wide, std::string* text) {
    if (TooLong(wide.size())) {
        return false;
    }
    text->clear();
    if (wide.empty()) {
        return true;
    }
    const int size = static_cast<int>(wide.size());
    // UTF-8 as the code page knows no default character; there, invalid input is the only failure.
    const bool utf8 = codePage == CP_UTF8 || (codePage == CP_ACP && ::GetACP() == CP_UTF8);
    // Exact conversion to a non-UTF-8 code page forbids best-fit mappings and watches for the
    // default character, so a character with no form of its own fails instead of becoming a
    // lookalike or '?'.
    const DWORD flags = !exact ? 0 : utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* watch = exact && !utf8 ? &usedDefault : nullptr;
    const int needed =
        ::WideCharToMultiByte(codePage, flags, wide.data(), size, nullptr, 0, nullptr, watch);
    if (needed <= 0 || usedDefault) {
        ::SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return false;
    }
    text->resize(static_cast<std::size_t>(needed));
    return ::WideCharToMultiByte(codePage, flags, wide.data(), size, text->data(), needed, nullptr,
                                 nullptr) == needed;
}

} // namespace

bool NarrowToWide(std::string_view text, std::wstring* wide) {
    // Any failure, an over-long text included, is reported as ERROR_NO_UNICODE_TRANSLATION.
    if (!MultiByteToWide(CP_ACP, MB_ERR_INVALID_CHARS, text, wide)) {
        ::SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return false;
    }
    return true;
}

bool WideToNarrow(std::wstring_view wide, std::string* text) {
    return WideToMultiByte(CP_ACP, true, wide, text);
}

std::string WideToNarrowForDisplay(std::wstring_view wide) {
    std::string text;
    if (!WideToMultiByte(CP_ACP, false, wide, &text)) {
        text.clear();
    }
    return text;
}

std::wstring NarrowToWideForDisplay(std::string_view text) {
    std::wstring wide;
    if (!MultiByteToWide(CP_ACP, 0, text, &wide)) {
        wide.clear();
    }
    return wide;
}

} // namespace platform::win32

namespace platform {

std::string Windows1252ToNarrow(std::string_view text) {
    // On a Windows-1252 machine the bytes are already narrow; elsewhere they go through UTF-16
    // into the machine's code page with replacements, and any failure gives an empty text.
    if (::GetACP() == win32::kWindows1252) {
        return std::string(text);
    }
    std::wstring wide;
    std::string narrow;
    if (!win32::MultiByteToWide(win32::kWindows1252, 0, text, &wide) ||
        !win32::WideToMultiByte(CP_ACP, false, wide, &narrow)) {
        return {};
    }
    return narrow;
}

} // namespace platform
