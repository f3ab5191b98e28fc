// The special folders of the machine, the temporary folder, the program's own path and the drive
// type of a path. Folder texts end with kPathSeparator.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Shell folder ids (CSIDL values) this platform knows.
inline constexpr int kCsidlDesktop = 0x0000;
inline constexpr int kCsidlPersonal = 0x0005;        // Documents
inline constexpr int kCsidlAppData = 0x001a;         // Users/<account>/AppData/Roaming
inline constexpr int kCsidlLocalAppData = 0x001c;    // Users/<account>/AppData/Local
inline constexpr int kCsidlCommonAppData = 0x0023;   // ProgramData
inline constexpr int kCsidlWindows = 0x0024;         // Windows
inline constexpr int kCsidlSystem = 0x0025;          // Windows/System32
inline constexpr int kCsidlProgramFiles = 0x0026;    // Program Files
inline constexpr int kCsidlCommonDocuments = 0x002e; // Users/Public/Documents
inline constexpr int kCsidlFlagCreate = 0x8000;

// Whether asking for a special folder creates it (with its parents) when it is missing;
// kCsidlFlagCreate in the id asks for IfMissing as well.
enum class CreateFolder { Never, IfMissing };

// The folder of a CSIDL value (ending with the separator); false for an unknown id or when a folder
// that must exist cannot be created.
[[nodiscard]] bool GetSpecialFolder(int csidl, CreateFolder creation, std::string* folder);

// The temporary folder (created when missing), ending with the separator; empty on failure.
std::string TempFolder();

// Full path of the running program's file; empty when it cannot be determined.
std::string ModulePath();
// What a program file's name ends with on this platform: ".exe" on Windows, nothing on POSIX.
#if defined(_WIN32)
inline constexpr std::string_view kProgramFileSuffix = ".exe";
#else
inline constexpr std::string_view kProgramFileSuffix = "";
#endif

// Whether a path lies on a "fixed drive": an absolute path on a local file system that is not a
// network file system (NFS, SMB/CIFS), not a user-space (FUSE) file system and not on a removable
// device. A path that does not exist yet is judged by its nearest existing parent.
bool IsOnFixedDrive(const std::string& path);

} // namespace platform
