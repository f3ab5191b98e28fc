/*
 * Registry helpers. Reads of strings and DWORDs take the 32- or 64-bit view from a WOW6432Node or
 * WOW6464Node marker in the path and fall back to the caller's default on any failure.
 * OpenOrCreateKey opens a key for writing and creates the components that are missing, logging a
 * failure and then giving no key.
 */
#include "qvaux/kolvlibsystemregistry.h"

#include <vector>

#include "qvaux/kolvlibsystemos.h"
#include "qvaux/qvlogger.h"
#include "qvaux/textutil.h"

namespace CKOLVLib::System::Registry {

namespace reg = platform::registry;

namespace {
constexpr const char* kSource = "kolvlibsystemregistry";
} // namespace

// Every marker of the first kind found is removed and picks the view: "SOFTWARE\WOW6432Node\X"
// becomes "SOFTWARE\X" in the 32-bit view. A marker needs a backslash on both sides, so a path
// ending in "\WOW6432Node" keeps it. Without a marker the view stays as ViewSelection sets it.
ViewSelection SelectView(std::string_view keyPath) {
    ViewSelection selection;
    selection.path = std::string(keyPath);
    if (textutil::ReplaceAll(selection.path, "\\WOW6432Node\\", "\\") > 0) {
        selection.view = reg::View::Registry32;
    } else if (textutil::ReplaceAll(selection.path, "\\WOW6464Node\\", "\\") > 0) {
        selection.view = reg::View::Registry64;
    }
    return selection;
}

std::string ReadString(reg::RootKey root, std::string_view keyPath, std::string_view valueName,
                       std::string_view defaultValue) {
    const ViewSelection selection = SelectView(keyPath);
    reg::Key key;
    if (reg::Key::Open(root, selection.path, selection.view, reg::Access::Read, &key) != 0) {
        return std::string(defaultValue);
    }
    std::vector<std::uint8_t> data;
    // No type is asked for, so a value of any type is read as raw bytes and then cut at its first
    // zero byte.
    const platform::ErrorCode error = key.QueryValue(valueName, nullptr, &data);
    key.Close();
    if (error != 0) {
        return std::string(defaultValue);
    }
    std::string text(data.begin(), data.end());
    const std::size_t zero = text.find('\0');
    if (zero != std::string::npos) {
        text.resize(zero);
    }
    return text;
}

// Always under LocalMachine. Any value that is not exactly 4 bytes gives the default; the bytes 01
// 02 00 00 give 513.
std::uint32_t ReadDword(std::string_view keyPath, std::string_view valueName,
                        std::uint32_t defaultValue) {
    const ViewSelection selection = SelectView(keyPath);
    reg::Key key;
    if (reg::Key::Open(reg::RootKey::LocalMachine, selection.path, selection.view,
                       reg::Access::Read, &key) != 0) {
        return defaultValue;
    }
    std::vector<std::uint8_t> data;
    if (key.QueryValue(valueName, nullptr, &data) != 0 || data.size() != 4) {
        return defaultValue;
    }
    // Registry DWORDs are little-endian.
    return static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
           static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
}

// Trace for "A\B\C" where only "A" exists: the opens of "A\B\C" and "A\B" fail, leaving missing =
// {"C", "B"}; "A" opens, then "B" is created under it and "C" under "B". The returned key is open
// for reading and writing.
std::optional<reg::Key> OpenOrCreateKey(reg::RootKey root, std::string_view keyPath) {
    // Walk up until a key opens, remembering the components that are missing below it.
    std::string opened(keyPath);
    std::vector<std::string> missing; // the deepest first
    reg::Key key;
    bool isOpen = false;
    while (true) {
        if (reg::Key::Open(root, opened, reg::View::Default, reg::Access::ReadWrite, &key) == 0) {
            isOpen = true;
            break;
        }
        const std::size_t backslash = opened.rfind('\\');
        if (backslash == std::string::npos) {
            // Not even the first component exists: it is created below the root.
            missing.push_back(opened);
            opened.clear();
            break;
        }
        missing.push_back(opened.substr(backslash + 1));
        opened.resize(backslash);
        // A leading backslash empties the path; what was collected is then created directly below
        // the root.
        if (opened.empty()) {
            break;
        }
    }

    for (auto component = missing.rbegin(); component != missing.rend(); ++component) {
        if (component->empty()) {
            continue; // a doubled or trailing backslash names the same key
        }
        reg::Key child;
        const platform::ErrorCode error =
            isOpen ? key.CreateSubKey(*component, &child)
                   : reg::Key::Create(root, *component, reg::View::Default, &child);
        if (error != 0) {
            QVLOG_FN(QVLOG_ERROR, kSource, "CKOLVLib::System::Registry::OpenOrCreateKey",
                     "Failed to create registry key " + *component + " of " + opened +
                         ". Error: " + Os::FormatErrorCode(error, Os::ErrorCodeStyle::Decimal));
            // Components created before the failure stay in the registry.
            key.Close();
            return std::nullopt;
        }
        // The parent is closed before `key` takes over the child.
        key.Close();
        key = child;
        isOpen = true;
    }
    // Still false when no key opened and every missing component was empty.
    if (!isOpen) {
        return std::nullopt;
    }
    return key;
}

} // namespace CKOLVLib::System::Registry
