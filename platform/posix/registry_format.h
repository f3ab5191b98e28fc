// The in-memory hive and its ".reg" text form: parsing, writing and the name rules shared by the
// registry service. Pure functions of their inputs; the file handling lives in registry_posix.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::registry::detail {

inline constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";

struct Value {
    std::string name;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    // Read in salvage mode from a line whose data could not be read: only its name is known. It
    // can be deleted or replaced, never written.
    bool damaged = false;
};

// One key. Subkeys are kept by their case-folded name, which also gives the written order.
struct Node {
    std::string name;
    std::map<std::string, std::unique_ptr<Node>> children;

    // Values in insertion order.
    const std::vector<Value>& Values() const { return values_; }
    const Value* FindValue(std::string_view valueName) const;
    // Replaces the data of an existing value (keeping its name and place) or appends a new one.
    void SetValue(std::string_view valueName, std::uint32_t type, std::vector<std::uint8_t> data);
    void SetDamagedValue(std::string_view valueName);
    bool EraseValue(std::string_view valueName);

    const Node* FindChild(std::string_view childName) const;
    Node* FindChild(std::string_view childName);
    // The child of that name, created when missing; *created tells which.
    Node* AddChild(std::string_view childName, bool* created);

private:
    std::vector<Value> values_;
    std::unordered_map<std::string, std::size_t> valueIndex_; // folded name -> index in values_
};

// The comparison form of a key or value name: upper case, as the system compares names.
std::string FoldCase(std::string_view name);

// Splits a key path at "\". False when a component is empty; the empty path is the hive's root.
bool SplitKeyPath(std::string_view path, std::vector<std::string_view>* components);

// Whether a name can be stored and written: valid UTF-8 without control characters.
bool IsStorableName(std::string_view name);

const Node* FindNode(const Node& root, const std::vector<std::string_view>& components);
Node* FindNode(Node& root, const std::vector<std::string_view>& components);

struct ParseError {
    std::size_t line = 0;
    std::string what;
};

// Strict: any fault fails the parse. Salvage: a value line whose name reads but whose data does
// not (a bad or cut data text) becomes a damaged value, so that the hive can be repaired by
// deleting or replacing that value; every other fault still fails.
enum class ParseMode { Strict, Salvage };

// Parses the content of a hive file into *root (which must be empty). rootName is the hive's name
// as section headers carry it ("HKEY_LOCAL_MACHINE"). The writer ends every line with a line
// break, so a file whose last line has none was cut short and is damaged.
bool ParseHive(std::string_view content, std::string_view rootName, Node* root, ParseError* error,
               ParseMode mode = ParseMode::Strict);

// Whether a damaged value is left anywhere below the node.
bool HasDamagedValue(const Node& root);

// The content of a hive file: keys sorted case-insensitively, values in insertion order.
std::string WriteHive(const Node& root, std::string_view rootName);

} // namespace platform::registry::detail
