/*
 * Tests the registry helpers. SelectView strips view markers from a path and picks a view.
 * ReadString and ReadDword read values through such paths and fall back to a default when no value
 * is found. OpenOrCreateKey opens a key or creates every missing level of it. The values are
 * planted beforehand with PutValue for a root, path and view.
 */
#include "qvaux/kolvlibsystemregistry.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix/registryhive.h"
#include "qvaux/qvlogger.h"
#include "testsupport/registryvalues.h"
#include "testsupport/testsupport.h"

namespace {

namespace reg = platform::registry;
namespace Registry = CKOLVLib::System::Registry;

using testsupport::PutValue;

class RegistryTest : public ::testing::Test {
protected:
    // Failures are logged at ERROR, which starts the log writer: end it with the test.
    void SetUp() override { QvLogResetForTesting(); }
    void TearDown() override { QvLogResetForTesting(); }

    testsupport::Sandbox sandbox_;
};

// The case gives the input path, the path left after its markers are removed, and the view that is
// expected.
struct ViewCase {
    const char* path;
    const char* selectedPath;
    reg::View view;
};

// One WOW6432Node marker selects the 32-bit view and one WOW6464Node marker selects the 64-bit
// view. When both appear, only the 32-bit marker is removed and the 32-bit view wins. Repeated
// 32-bit markers are all removed.
const ViewCase kViewCases[] = {
    {"SOFTWARE\\WOW6432Node\\Velmora\\QuarnV4", "SOFTWARE\\Velmora\\QuarnV4",
     reg::View::Registry32},
    {"SOFTWARE\\WOW6464Node\\Velmora\\QuarnV4", "SOFTWARE\\Velmora\\QuarnV4",
     reg::View::Registry64},
    {"SOFTWARE\\Velmora\\QuarnV4", "SOFTWARE\\Velmora\\QuarnV4", reg::View::Default},
    {"SOFTWARE\\WOW6464Node\\WOW6432Node\\Velmora", "SOFTWARE\\WOW6464Node\\Velmora",
     reg::View::Registry32},
    {"A\\WOW6432Node\\B\\WOW6432Node\\C", "A\\B\\C", reg::View::Registry32},
    // Only a marker between two backslashes counts.
    {"WOW6432Node\\Velmora", "WOW6432Node\\Velmora", reg::View::Default},
    {"", "", reg::View::Default},
};

TEST(RegistryView, MarkersSelectTheView) {
    for (const ViewCase& c : kViewCases) {
        SCOPED_TRACE(c.path);
        const Registry::ViewSelection selection = Registry::SelectView(c.path);
        EXPECT_EQ(selection.path, c.selectedPath);
        EXPECT_EQ(selection.view, c.view);
    }
}

// The string values are stored with their terminating zero: std::string("32", 3) is three bytes.
TEST_F(RegistryTest, ReadStringThroughViewMarkers) {
    const std::string key = "SOFTWARE\\Velmora\\QuarnV4";
    PutValue(reg::RootKey::LocalMachine, key, "Where", reg::ValueType::String, std::string("32", 3),
             reg::View::Registry32);
    PutValue(reg::RootKey::LocalMachine, key, "Where", reg::ValueType::String, std::string("64", 3),
             reg::View::Registry64);
    // The 32-bit view of a path that still names the other marker.
    PutValue(reg::RootKey::LocalMachine, "SOFTWARE\\WOW6464Node\\Velmora\\QuarnV4", "Where",
             reg::ValueType::String, std::string("both", 5), reg::View::Registry32);
    PutValue(reg::RootKey::CurrentUser, key, "Where", reg::ValueType::String,
             std::string("user", 5), reg::View::Default);
    PutValue(reg::RootKey::LocalMachine, key, "Raw", reg::ValueType::Binary,
             std::string("ab\0cd", 5), reg::View::Registry32);
    // The binary "xyz" has no zero, so the read stops at the end of the data.
    PutValue(reg::RootKey::LocalMachine, key, "Unterminated", reg::ValueType::Binary, "xyz",
             reg::View::Registry32);

    struct Case {
        reg::RootKey root;
        const char* path;
        const char* name;
        const char* defaultValue;
        const char* expected;
    };
    // A plain LocalMachine path reads the 32-bit value, and a name differing only in case still
    // matches. "Raw" stops at its first zero, giving "ab". A missing value or key returns the
    // default unchanged, blanks included.
    const Case cases[] = {
        {reg::RootKey::LocalMachine, "SOFTWARE\\WOW6432Node\\Velmora\\QuarnV4", "Where", "", "32"},
        {reg::RootKey::LocalMachine, "SOFTWARE\\WOW6464Node\\Velmora\\QuarnV4", "Where", "", "64"},
        {reg::RootKey::LocalMachine, "SOFTWARE\\Velmora\\QuarnV4", "where", "", "32"},
        {reg::RootKey::LocalMachine, "SOFTWARE\\WOW6464Node\\WOW6432Node\\Velmora\\QuarnV4",
         "Where", "", "both"},
        {reg::RootKey::CurrentUser, "SOFTWARE\\Velmora\\QuarnV4", "Where", "", "user"},
        {reg::RootKey::LocalMachine, "SOFTWARE\\Velmora\\QuarnV4", "Raw", "", "ab"},
        {reg::RootKey::LocalMachine, "SOFTWARE\\Velmora\\QuarnV4", "Unterminated", "", "xyz"},
        {reg::RootKey::LocalMachine, "SOFTWARE\\Velmora\\QuarnV4", "Missing", "", ""},
        {reg::RootKey::LocalMachine, "SOFTWARE\\Velmora\\QuarnV4", "Missing", " dflt ", " dflt "},
        {reg::RootKey::LocalMachine, "SOFTWARE\\Velmora\\Nowhere", "Where", "dflt", "dflt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.name);
        EXPECT_EQ(Registry::ReadString(c.root, c.path, c.name, c.defaultValue), c.expected);
    }
    EXPECT_EQ(Registry::ReadString(reg::RootKey::LocalMachine, key, "Missing"), "");
}

// The value must have exactly four bytes, read least significant first. The bytes 04 03 02 01
// therefore give 0x01020304, and "abc" with its zero gives 0x00636261.
TEST_F(RegistryTest, ReadDwordNeedsFourBytes) {
    const std::string key = "SOFTWARE\\Velmora\\QuarnV4";
    PutValue(reg::RootKey::LocalMachine, key, "Level", reg::ValueType::Dword,
             std::string("\x04\x03\x02\x01", 4), reg::View::Registry32);
    PutValue(reg::RootKey::LocalMachine, key, "Level", reg::ValueType::Dword,
             std::string("\x40\0\0\0", 4), reg::View::Registry64);
    PutValue(reg::RootKey::LocalMachine, key, "Short", reg::ValueType::Binary,
             std::string("\x01\x02", 2), reg::View::Registry32);
    PutValue(reg::RootKey::LocalMachine, key, "Long", reg::ValueType::Binary,
             std::string("\x01\x02\x03\x04\x05", 5), reg::View::Registry32);
    // The type is not looked at: a three-letter text with its zero is four bytes.
    PutValue(reg::RootKey::LocalMachine, key, "Text", reg::ValueType::String, std::string("abc", 4),
             reg::View::Registry32);

    struct Case {
        const char* path;
        const char* name;
        std::uint32_t expected;
    };
    // ReadDword takes no root, yet these cases expect the LocalMachine values put above. A plain
    // path reads the 32-bit view.
    const Case cases[] = {
        {"SOFTWARE\\Velmora\\QuarnV4", "Level", 0x01020304u},
        {"SOFTWARE\\WOW6432Node\\Velmora\\QuarnV4", "Level", 0x01020304u},
        {"SOFTWARE\\WOW6464Node\\Velmora\\QuarnV4", "Level", 0x40u},
        {"SOFTWARE\\Velmora\\QuarnV4", "Short", 77u},
        {"SOFTWARE\\Velmora\\QuarnV4", "Long", 77u},
        {"SOFTWARE\\Velmora\\QuarnV4", "Text", 0x00636261u},
        {"SOFTWARE\\Velmora\\QuarnV4", "Missing", 77u},
        {"SOFTWARE\\Velmora\\Nowhere", "Level", 77u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.name);
        EXPECT_EQ(Registry::ReadDword(c.path, c.name, 77u), c.expected);
    }
}

// An existing key is only opened, deeper paths gain every missing level, and a trailing backslash
// names the same key as the path without it.
TEST_F(RegistryTest, OpenOrCreateKeyCreatesMissingLevels) {
    PutValue(reg::RootKey::CurrentUser, "Software\\Velmora", "Keep", reg::ValueType::String,
             std::string("1", 2), reg::View::Default);

    struct Case {
        const char* path;
        const char* keyPath; // the key that exists afterwards
    };
    const Case cases[] = {
        {"Software\\Velmora", "Software\\Velmora"}, // exists: only opened
        {"Software\\Velmora\\One\\Two\\Three", "Software\\Velmora\\One\\Two\\Three"},
        {"Software\\Velmora\\One\\Two\\Three\\Four", "Software\\Velmora\\One\\Two\\Three\\Four"},
        {"Fresh\\Top\\Level", "Fresh\\Top\\Level"}, // not even the first component exists
        {"Software\\Velmora\\Trailing\\", "Software\\Velmora\\Trailing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The Mark value written through the returned key is read back by path, to prove the key
        // sits where the path names.
        std::optional<reg::Key> key = Registry::OpenOrCreateKey(reg::RootKey::CurrentUser, c.path);
        ASSERT_TRUE(key.has_value());
        ASSERT_TRUE(key->IsOpen());
        EXPECT_EQ(key->SetString("Mark", c.path), 0u);
        key->Close();
        EXPECT_EQ(Registry::ReadString(reg::RootKey::CurrentUser, c.keyPath, "Mark"), c.path);
    }
    // The existing key kept its value.
    EXPECT_EQ(Registry::ReadString(reg::RootKey::CurrentUser, "Software\\Velmora", "Keep"), "1");
    // "Four" is Three's only subkey, so creating the longer path reused the existing levels
    // instead of duplicating them.
    std::vector<std::string> subKeys;
    reg::Key three;
    ASSERT_EQ(reg::Key::Open(reg::RootKey::CurrentUser, "Software\\Velmora\\One\\Two\\Three",
                             reg::View::Default, reg::Access::Read, &three),
              0u);
    ASSERT_EQ(three.EnumSubKeys(&subKeys), 0u);
    EXPECT_EQ(subKeys, std::vector<std::string>{"Four"});
}

// The hive file for CurrentUser is overwritten with text that is not a hive. Key creation must
// then fail, and reads must fall back to their default.
TEST_F(RegistryTest, OpenOrCreateKeyFailsOnADamagedHive) {
    testsupport::WriteFileOrFail(reg::HiveFilePath(reg::RootKey::CurrentUser),
                                 "not a registry file\n[\n");
    EXPECT_FALSE(Registry::OpenOrCreateKey(reg::RootKey::CurrentUser, "Software\\A\\B"));
    EXPECT_EQ(Registry::ReadString(reg::RootKey::CurrentUser, "Software\\A", "X", "d"), "d");
}

} // namespace
