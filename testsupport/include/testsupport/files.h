// File-system chores of test set-ups that the program itself never needs (whole trees, forced
// sizes and times). Tests above the platform layer use these instead of the standard library's
// file system, so the names they pass are treated as the platform treats them elsewhere. Each
// failure fails the test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/time.h"

namespace testsupport {

// Creates the folder and every missing folder above it.
void MakeDirectories(const std::string& path);
// Removes a file or a folder with everything in it; nothing to remove is fine.
void RemoveTree(const std::string& path);
// Whether anything (file, folder, link) exists under exactly this name.
bool PathExists(const std::string& path);
void ResizeFile(const std::string& path, std::uint64_t size);
void SetLastWriteTime(const std::string& path, platform::SystemTime time);
// The names in a folder, sorted; "." and ".." are not listed.
std::vector<std::string> FolderNames(const std::string& path);

} // namespace testsupport
