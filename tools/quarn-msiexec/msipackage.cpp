/*
 * Reads an installer package by running the msitools programs. Open first checks the file's
 * leading bytes, then exports the Property, Directory and File tables with msiinfo into the work
 * folder and parses each one into an MsiTable. It refuses any file or folder name that is not one
 * plain path component, then keeps the properties and the INSTALLDIR path, which it resolves
 * through the Directory table's parent chain. Extract unpacks the package with msiextract using
 * what Open stored, so Open must succeed first.
 */
#include "quarnmsiexec/msipackage.h"

#include <cctype>
#include <cstdint>
#include <set>
#include <sstream>
#include <tuple>

#include "platform/asciitext.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/handle.h"
#include "platform/programstart.h"
#include "qvaux/kolvlibutilitiesfiles.h"

namespace quarnmsiexec {
namespace {

namespace Files = CKOLVLib::Utilities::Files;

// HasPackageSignature compares the first bytes of a file against these eight.
constexpr unsigned char kCompoundFileSignature[8] = {0xD0, 0xCF, 0x11, 0xE0,
                                                     0xA1, 0xB1, 0x1A, 0xE1};
// Tables of a small product package are a few kilobytes; anything far larger is not one.
constexpr std::uint64_t kMostTableBytes = 16u << 20;

// Splits at every tab and keeps empty fields, so the result is never empty; for example a, tab,
// tab, b gives "a", "", "b".
std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        // With no tab left, tab - start is huge, but substr clamps it to the rest of the line.
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) {
            return fields;
        }
        start = tab + 1;
    }
}

// "target:source" names the target first; "short|long" the long name last.
std::string TargetName(const std::string& defaultDir) {
    // Example: "QUARN|Quarn:src" is cut at the colon to "QUARN|Quarn", and the part after the bar,
    // "Quarn", is kept; a cell without ':' or '|' comes back whole.
    std::string name = defaultDir.substr(0, defaultDir.find(':'));
    const std::size_t bar = name.find('|');
    if (bar != std::string::npos) {
        name = name.substr(bar + 1);
    }
    return name;
}

// A name from a package must stay one plain path component: no folder above, no absolute path,
// no drive or stream, so every file lands inside the installation's own folders.
bool IsPlainComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\:") == std::string::npos;
}

// Every name a table cell holds: "short|long" for files, "target:source" (each "short|long") for
// folders. "." stands for the parent folder itself, which only a folder may do.
bool NamesArePlain(const std::string& cell, bool folder) {
    std::size_t begin = 0;
    for (;;) {
        // Folders also split at ':', so both target and source names are checked. For files a ':'
        // stays inside the name, and IsPlainComponent rejects "C:escape.txt". Empty pieces such as
        // those from "a||b" fail too.
        const std::size_t end = cell.find_first_of(folder ? "|:" : "|", begin);
        const std::string name = cell.substr(begin, end - begin);
        // Example: the folder cell "Programm:../.." yields "Programm", then "..", which fails.
        if (!IsPlainComponent(name) && !(folder && name == ".")) {
            return false;
        }
        if (end == std::string::npos) {
            return true;
        }
        begin = end + 1;
    }
}

// The cells of one column, by name; empty when the table has no such column.
std::vector<std::string> Column(const MsiTable& table, const std::string& name) {
    // A repeated column name appends the cells of both columns. A row too short for the column
    // gives an empty cell, which NamesArePlain then rejects.
    std::vector<std::string> cells;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        if (table.columns[i] != name) {
            continue;
        }
        for (const auto& row : table.rows) {
            cells.push_back(i < row.size() ? row[i] : std::string());
        }
    }
    return cells;
}

} // namespace

// The first line gives the column names, the second and third are skipped, and every later
// non-empty line is a row; CR endings are trimmed. Text of fewer than three lines fails, and
// *table is replaced only on success.
bool ParseExportedTable(const std::string& text, MsiTable* table) {
    std::istringstream lines(text);
    std::string line;
    MsiTable parsed;
    int lineNumber = 0;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        ++lineNumber;
        if (lineNumber == 1) {
            parsed.columns = SplitFields(line);
        } else if (lineNumber > 3 && !line.empty()) {
            parsed.rows.push_back(SplitFields(line));
        }
    }
    if (lineNumber < 3 || parsed.columns.empty()) {
        return false;
    }
    *table = std::move(parsed);
    return true;
}

bool ResolveDirectory(const MsiTable& directoryTable, const std::string& id,
                      std::string* relative) {
    // A later row with the same id replaces an earlier one; rows with fewer than three cells are
    // ignored.
    std::map<std::string, std::pair<std::string, std::string>> entries; // id -> parent, DefaultDir
    for (const auto& row : directoryTable.rows) {
        if (row.size() >= 3) {
            entries[row[0]] = {row[1], row[2]};
        }
    }
    std::string path;
    // seen stops a parent cycle such as A to B to A, which would otherwise loop forever.
    std::set<std::string> seen;
    std::string current = id;
    // Walks from id up to a root and prepends each name, so a non-empty result ends with a
    // separator. Example: INSTALLDIR (parent APP, "Quarn") under APP (parent TARGETDIR, "Velmora")
    // under TARGETDIR (no parent) gives Velmora, separator, Quarn, separator.
    while (!current.empty()) {
        const auto it = entries.find(current);
        if (it == entries.end() || !seen.insert(current).second) {
            relative->clear();
            return false;
        }
        const std::string name = TargetName(it->second.second);
        // A row whose parent is empty or itself is a root, and a root's own name is never added.
        // "." and "SourceDir" add nothing either, so such a folder resolves to its parent's path.
        const bool root = it->second.first.empty() || it->second.first == current;
        if (!root && name != "." && name != "SourceDir") {
            if (!IsPlainComponent(name)) {
                relative->clear();
                return false;
            }
            path = name + platform::kPathSeparator + path;
        }
        current = root ? std::string() : it->second.first;
    }
    *relative = path;
    return true;
}

// Returns empty unless the code is 38 characters: braces, hex digits, and dashes at positions 9,
// 14, 19 and 24. Hex digits are upper-cased.
std::string PackedProductCode(const std::string& productCode) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (productCode.size() != 38 || productCode.front() != '{' || productCode.back() != '}') {
        return {};
    }
    std::string hex;
    for (std::size_t i = 1; i + 1 < productCode.size(); ++i) {
        const char c = productCode[i];
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash != (c == '-') || (!dash && !std::isxdigit(static_cast<unsigned char>(c)))) {
            return {};
        }
        if (!dash) {
            hex.push_back(platform::AsciiToUpper(c));
        }
    }
    // The first three groups are reversed whole, the remaining bytes each have their two digits
    // swapped.
    std::string packed(hex.rbegin() + 24, hex.rend());
    packed.append(hex.rbegin() + 20, hex.rbegin() + 24);
    packed.append(hex.rbegin() + 16, hex.rbegin() + 20);
    for (std::size_t i = 16; i < 32; i += 2) {
        packed.push_back(hex[i + 1]);
        packed.push_back(hex[i]);
    }
    return packed;
}

// False when the file cannot be opened or holds fewer bytes than the signature.
bool HasPackageSignature(const std::string& path) {
    platform::File file;
    if (!file.Open(path, platform::FileAccess::Read, platform::FileShare::Read,
                   platform::FileDisposition::OpenExisting)) {
        return false;
    }
    unsigned char head[sizeof(kCompoundFileSignature)] = {};
    std::size_t read = 0;
    if (!file.Read(head, sizeof(head), &read) || read != sizeof(head)) {
        return false;
    }
    return std::equal(std::begin(head), std::end(head), std::begin(kCompoundFileSignature));
}

// arguments must not be empty, and its first element names the program. Output goes to outputFile
// and the wait has no time limit. An error text is set on a failed start, on a wait that ends any
// other way, or on a nonzero exit code.
bool RunTool(const std::vector<std::string>& arguments, const std::string& outputFile,
             std::string* error) {
    platform::ProgramStart start;
    start.arguments = arguments;
    start.outputFile = outputFile;
    // A tool left running by a killed installer would go on writing into a folder nobody owns.
    start.lifetime = platform::ProgramLifetime::EndsWithStarter;
    std::shared_ptr<platform::Process> process;
    if (!platform::StartProgram(start, &process)) {
        *error = "cannot start " + arguments.front() + ": " +
                 platform::ErrorMessage(platform::GetLastError());
        return false;
    }
    std::uint32_t code = 0;
    if (process->Wait(platform::kInfinite) != platform::WaitResult::Signaled ||
        !process->GetExitCode(&code)) {
        *error = arguments.front() + " did not end";
        return false;
    }
    if (code != 0) {
        *error = arguments.front() + " failed with exit code " + std::to_string(code);
        return false;
    }
    return true;
}

bool UnpacksInsideItsFolders(const MsiTable& directoryTable, const MsiTable& fileTable,
                             std::string* offending) {
    // DefaultDir cells are checked as folder names and FileName cells as file names; the first
    // offending cell is returned.
    for (const auto& [table, column, folder] : {std::tuple(&directoryTable, "DefaultDir", true),
                                                std::tuple(&fileTable, "FileName", false)}) {
        for (const std::string& cell : Column(*table, column)) {
            if (!NamesArePlain(cell, folder)) {
                *offending = cell;
                return false;
            }
        }
    }
    return true;
}

// The previous state is reset before any check, so a failed Open keeps no properties of an earlier
// package. workFolder is joined to file names directly and must end with a separator.
bool MsiPackage::Open(const std::string& path, const std::string& workFolder, std::string* error) {
    path_ = path;
    workFolder_ = workFolder;
    properties_.clear();
    installFolder_.clear();
    // Checked first, so no tool runs on a file that is not a package.
    if (!HasPackageSignature(path)) {
        *error = "not an installer package: " + path;
        return false;
    }
    // Each table goes to its own .idt file, is read up to kMostTableBytes, and is removed again
    // whether or not it parses.
    auto exportTable = [&](const std::string& name, MsiTable* table) {
        const std::string output = workFolder + name + ".idt";
        if (!RunTool({"msiinfo", "export", path, name}, output, error)) {
            return false;
        }
        const std::string text =
            Files::ReadTextFile(output, kMostTableBytes, Files::Terminator::None);
        (void)platform::RemoveFile(output);
        if (!ParseExportedTable(text, table)) {
            *error = "the package's " + name + " table cannot be read";
            return false;
        }
        return true;
    };
    MsiTable propertyTable;
    MsiTable directoryTable;
    MsiTable fileTable;
    if (!exportTable("Property", &propertyTable) || !exportTable("Directory", &directoryTable) ||
        !exportTable("File", &fileTable)) {
        return false;
    }
    // The unpacking tool would put such files beside the installation's folders, where they are
    // lost without a word, or nest them under names nobody asked for.
    if (std::string offending; !UnpacksInsideItsFolders(directoryTable, fileTable, &offending)) {
        *error = "the package names a file or folder outside its own folders: " + offending;
        return false;
    }
    // Names are checked before any property is kept; for a repeated property name the later row
    // wins.
    for (const auto& row : propertyTable.rows) {
        if (row.size() >= 2) {
            properties_[row[0]] = row[1];
        }
    }
    if (PackedProductCode(ProductCode()).empty() || ProductVersion().empty()) {
        *error = "the package names no valid ProductCode and ProductVersion";
        return false;
    }
    // An unknown id, a cycle or an unsafe name on the chain is refused, and so is an INSTALLDIR
    // that is itself a root and resolves to an empty path.
    if (!ResolveDirectory(directoryTable, "INSTALLDIR", &installFolder_) ||
        installFolder_.empty()) {
        *error = "the package has no usable INSTALLDIR";
        return false;
    }
    return true;
}

bool MsiPackage::Extract(const std::string& folder, std::string* error) const {
    // Uses the package path and work folder of the last Open; the tool's output is written to
    // msiextract.out in that folder.
    return RunTool({"msiextract", "-C", folder, path_}, workFolder_ + "msiextract.out", error);
}

std::string MsiPackage::Property(const std::string& name) const {
    const auto it = properties_.find(name);
    // An absent property and one with an empty value both give an empty string.
    return it == properties_.end() ? std::string() : it->second;
}

} // namespace quarnmsiexec
