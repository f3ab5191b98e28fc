// The installer stand-in: installs, upgrades in place or removes the product of a package below
// the sandbox root and records it where the setup program and the product look for it.
#pragma once

#include <atomic>
#include <string>

#include "quarnmsiexec/commandline.h"

namespace quarnmsiexec {

class InstallLog;
class InstallJournal;
class MsiPackage;

// The installer's exit codes.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitUserCancel = 1602;
inline constexpr int kExitFatal = 1603;
inline constexpr int kExitAlreadyRunning = 1618;
inline constexpr int kExitBadCommandLine = 1639;
inline constexpr int kExitRestartRequired = 3010;

// Where the product keeps its settings (default view of HKEY_LOCAL_MACHINE).
inline constexpr char kProductSettingsKey[] = "SOFTWARE\\Velmora\\QuarnV4";
// The installer's registration of a per-machine product, below the packed product code (64-bit
// view).
std::string RegistrationKey(const std::string& packedProductCode);

class Installer {
public:
    Installer(InstallLog& log, const std::atomic<bool>& cancelled);
    // Runs one request; the result is the exit code.
    int Run(const InstallRequest& request);

private:
    struct Installed {
        std::string version;
        std::string localPackage;
        std::string location;
        bool present = false;
    };
    void RemoveLeftoverWorkFolders();
    int RunInWorkFolder(const InstallRequest& request);
    int RunLocked(const InstallRequest& request, const std::string& packagePath,
                  InstallJournal& journal);
    // Prepare (recorded in the journal) and plan the changes the commit makes final.
    int Install(const InstallRequest& request, const MsiPackage& package,
                const Installed& installed, InstallJournal& journal);
    int Remove(const MsiPackage& package, const Installed& installed, InstallJournal& journal);
    bool CreateFolders(const std::string& folder, InstallJournal& journal);
    bool StageFiles(const MsiPackage& package, const std::string& programFiles,
                    InstallJournal& journal, std::string* staged);
    bool CachePackage(const MsiPackage& package, InstallJournal& journal, std::string* cached);
    bool PrepareDataDirectory(const std::string& dataDirectory, InstallJournal& journal);
    static void PlanSettingsFiles(const std::string& dataDirectory, InstallJournal& journal);
    static std::string ProgramAside(const std::string& programDirectory);
    static void PlanRecord(const MsiPackage& package, const std::string& programDirectory,
                           const std::string& dataDirectory, const std::string& cached,
                           InstallJournal& journal);
    Installed ReadInstalled(const std::string& packedCode) const;
    int Failed(InstallJournal& journal);
    bool Cancelled() const { return cancelled_.load(); }

    InstallLog& log_;
    const std::atomic<bool>& cancelled_;
    std::string workFolder_;
    std::string cacheFolder_;
    // The product's data directory of this run; the product's programs write into it.
    std::string dataDirectory_;
};

} // namespace quarnmsiexec
