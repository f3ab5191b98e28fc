// The registry: not yet on Windows (see notyet_internal.h).
#include "platform/registry.h"

#include "notyet_internal.h"

namespace platform::registry {

namespace {

// Sets the last error and also returns the same code, so a caller sees the failure either way.
ErrorCode NotYetCode() {
    (void)win32::NotYet();
    return kErrorNotImplemented;
}

} // namespace

// The system redirects the views itself.
std::string ResolveViewPath(RootKey, std::string_view path, View) {
    // The path comes back as given, whatever the root or view.
    return std::string(path);
}

// No out-parameter is written, so a caller's key and flag keep what they held before the call.
ErrorCode Key::Open(RootKey, std::string_view, View, Access, Key*) {
    return NotYetCode();
}

ErrorCode Key::Create(RootKey, std::string_view, View, Key*, bool*) {
    return NotYetCode();
}

ErrorCode Key::OpenSubKey(std::string_view, Access, Key*) const {
    return NotYetCode();
}

ErrorCode Key::CreateSubKey(std::string_view, Key*, bool*) const {
    return NotYetCode();
}

// The type and byte outputs stay untouched, so a caller must test the code before reading them.
ErrorCode Key::QueryValue(std::string_view, ValueType*, std::vector<std::uint8_t>*) const {
    return NotYetCode();
}

ErrorCode Key::SetValue(std::string_view, ValueType, const void*, std::size_t) {
    return NotYetCode();
}

ErrorCode Key::SetString(std::string_view, std::string_view) {
    return NotYetCode();
}

ErrorCode Key::SetDword(std::string_view, std::uint32_t) {
    return NotYetCode();
}

ErrorCode Key::DeleteValue(std::string_view) {
    return NotYetCode();
}

ErrorCode Key::EnumSubKeys(std::vector<std::string>*) const {
    return NotYetCode();
}

ErrorCode Key::EnumValues(std::vector<std::string>*) const {
    return NotYetCode();
}

// Like every key operation here, deletion fails with the not-implemented code and changes nothing.
ErrorCode DeleteKey(RootKey, std::string_view, View) {
    return NotYetCode();
}

} // namespace platform::registry
