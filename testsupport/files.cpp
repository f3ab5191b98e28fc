/*
 * Wraps std::filesystem calls for test set-ups, each given an error_code so nothing throws. Any
 * failure is reported with EXPECT_FALSE, which fails the test but lets it carry on. PathExists is
 * the one helper that reports nothing and simply answers false.
 */
#include "testsupport/files.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>

namespace testsupport {

namespace fs = std::filesystem;

void MakeDirectories(const std::string& path) {
    std::error_code error;
    fs::create_directories(path, error);
    EXPECT_FALSE(error) << "cannot create " << path << ": " << error.message();
}

void RemoveTree(const std::string& path) {
    std::error_code error;
    fs::remove_all(path, error);
    EXPECT_FALSE(error) << "cannot remove " << path << ": " << error.message();
}

bool PathExists(const std::string& path) {
    std::error_code error;
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // existing; an error gives an unknown status, for which exists is false.
    return fs::exists(fs::symlink_status(path, error));
}

void ResizeFile(const std::string& path, std::uint64_t size) {
    std::error_code error;
    fs::resize_file(path, size, error);
    EXPECT_FALSE(error) << "cannot resize " << path << ": " << error.message();
}

void SetLastWriteTime(const std::string& path, platform::SystemTime time) {
    std::error_code error;
    // from_sys converts the system-clock moment to the file clock, whose epoch may differ.
    fs::last_write_time(path, fs::file_time_type::clock::from_sys(time), error);
    EXPECT_FALSE(error) << "cannot set the time of " << path << ": " << error.message();
}

std::vector<std::string> FolderNames(const std::string& path) {
    std::vector<std::string> names;
    std::error_code error;
    // increment(error) is used instead of ++ so a failure ends the loop without throwing; a
    // missing folder stops it before the first entry.
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    EXPECT_FALSE(error) << "cannot list " << path << ": " << error.message();
    // Sorted because directory_iterator's order is unspecified.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace testsupport
