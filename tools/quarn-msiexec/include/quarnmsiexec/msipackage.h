// An installer package read with msitools: the facts the installer needs (product code, version,
// name, installation folder) and the extraction of its files.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace quarnmsiexec {

// One table as "msiinfo export" writes it: column names, types and table name on the first three
// lines, then one row per line, fields separated by tabs.
struct MsiTable {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
};
[[nodiscard]] bool ParseExportedTable(const std::string& text, MsiTable* table);

// The folder of a Directory table entry relative to the installation's root, as msiextract lays
// it out ("Velmora/Quarn/"); standard folders and the source root add nothing. Empty with false
// for an unknown entry or a loop.
[[nodiscard]] bool ResolveDirectory(const MsiTable& directoryTable, const std::string& id,
                                    std::string* relative);

// Whether every folder name (Directory table) and file name (File table) of a package is one plain
// path component, so the files unpack inside the installation's folders; *offending names the
// first cell that is not.
[[nodiscard]] bool UnpacksInsideItsFolders(const MsiTable& directoryTable,
                                           const MsiTable& fileTable, std::string* offending);

// "{837075BE-29D5-49EB-A316-DCBB81EC96C3}" -> "EB5707385D92BE943A61CDBB18CE693C", the form the
// installer's registration keys use; empty for anything that is not a braced GUID.
std::string PackedProductCode(const std::string& productCode);

// Whether the file starts with the compound-file signature every installer package carries.
bool HasPackageSignature(const std::string& path);

class MsiPackage {
public:
    // Reads the package's tables; `workFolder` (ending with the separator) takes the tools'
    // output. False with an error text when the package cannot be read or lacks a product code,
    // version or INSTALLDIR, or that would unpack a file outside its folders.
    [[nodiscard]] bool Open(const std::string& path, const std::string& workFolder,
                            std::string* error);
    // Unpacks every file into `folder` (which must exist) in the layout of ResolveDirectory.
    [[nodiscard]] bool Extract(const std::string& folder, std::string* error) const;

    const std::string& Path() const { return path_; }
    std::string Property(const std::string& name) const;
    std::string ProductCode() const { return Property("ProductCode"); }
    std::string ProductVersion() const { return Property("ProductVersion"); }
    std::string ProductName() const { return Property("ProductName"); }
    // INSTALLDIR relative to the installation's root, ending with the separator.
    const std::string& InstallFolder() const { return installFolder_; }

private:
    std::string path_;
    std::map<std::string, std::string> properties_;
    std::string installFolder_;
    std::string workFolder_;
};

// Runs an msitools program (never through a shell) and waits for it; its standard output goes to
// `outputFile` when that is not empty. False with an error text unless it ran and ended with 0.
[[nodiscard]] bool RunTool(const std::vector<std::string>& arguments, const std::string& outputFile,
                           std::string* error);

} // namespace quarnmsiexec
