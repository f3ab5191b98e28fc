// Whole-file reads and writes, copies, paths and directory paths, and file version texts.
//
// File helpers report failures as results and log them only at the detailed levels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace CKOLVLib::Utilities::Files {

enum class WriteMode { Replace, Append };

// Writes the bytes into the file, creating it when missing (its folder must exist); Replace
// truncates an existing file, Append adds at its end. The file is opened exclusively.
[[nodiscard]] bool WriteFile(const std::string& path, const void* bytes, std::size_t length,
                             WriteMode mode);
// Writes the text's bytes, without a terminator.
[[nodiscard]] bool WriteTextFile(const std::string& path, std::string_view text, WriteMode mode);

enum class ReadFileResult : int { Success = 0, OutOfMemory = 1, CannotOpen = 2, FileError = 3 };
const char* Name(ReadFileResult result);

enum class Terminator { None, AddZero };

// Reads the file from `offset` on, at most `mostBytes` of it (0: no limit), into `buffer`; with
// Terminator::AddZero one zero byte follows the data (and counts in the size). An offset at or
// beyond the end gives Success and an empty buffer, as does an empty file. Others may read and
// write the file meanwhile. The buffer is empty after a failure.
[[nodiscard]] ReadFileResult ReadFile(const std::string& path, std::vector<std::uint8_t>& buffer,
                                      Terminator terminator, std::uint64_t mostBytes = 0,
                                      std::uint64_t offset = 0);
// The file's bytes as text - including the zero byte when one is asked for; empty on any failure.
std::string ReadTextFile(const std::string& path, std::uint64_t mostBytes, Terminator terminator);

// Copies the file with its named streams; on failure `errorText` (optional) receives the error as
// FormatErrorCode gives it.
[[nodiscard]] bool CopyFile(const std::string& source, const std::string& target,
                            platform::CopyMode mode, std::string* errorText = nullptr);

enum PathKindValue : int { kPathMissing = 0, kPathIsFile = 1, kPathIsDirectory = 2 };
// kPathMissing also for an empty path and for one that cannot be examined.
int GetPathKind(const std::string& path);

// The rules paths follow: the separator, and whether drive roots ("C:\") and server roots
// ("\\server\share") apply.
struct PathStyle {
    char separator = platform::kPathSeparator;
    bool windowsRoots = false;
};
inline constexpr PathStyle kNativePathStyle{platform::kPathSeparator, false};
inline constexpr PathStyle kWindowsPathStyle{'\\', true};

// A non-empty path that does not end with the separator gets one.
void AppendBackslash(std::string& path, PathStyle style = kNativePathStyle);
// The path as AppendBackslash leaves it.
std::string WithBackslash(std::string path, PathStyle style = kNativePathStyle);

// Folder (without the last separator) and name of a path; a path without separator is a bare
// name. The root keeps its separator: "C:\" gives "C:\" and "", "/" gives "/" and "", and a name
// in the native root lies in the root ("/setup" gives "/" and "setup").
void SplitPath(std::string_view path, std::string& folder, std::string& name,
               PathStyle style = kNativePathStyle);

// The file-system operations CreateDirectoryPath needs; tests of foreign path styles replace them.
struct DirectoryOperations {
    std::function<bool(const std::string&)> isDirectory;
    std::function<bool(const std::string&)> makeDirectory; // one level; false on failure
};

// Creates the directory and every missing folder above it. False for a path shorter than three
// characters, a drive root that does not exist, a server path without share, and when a folder
// cannot be created; true when the directory exists already.
[[nodiscard]] bool CreateDirectoryPath(std::string_view path, PathStyle style = kNativePathStyle);
[[nodiscard]] bool CreateDirectoryPath(std::string_view path, PathStyle style,
                                       const DirectoryOperations& operations);

// The file version of a program as text: `format` filled with major, minor, build and revision.
// The format must hold exactly four integer conversions ("%ld.%ld.%ld.%ld",
// "%05d.%05d.%05d.%05d"); any other format, or a file without version, gives false.
[[nodiscard]] bool GetFileVersionText(const std::string& file, std::string& text,
                                      std::string_view format);

} // namespace CKOLVLib::Utilities::Files
