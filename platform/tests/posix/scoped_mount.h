// Small file systems of their own for the file and stream tests: a full volume, a volume without
// extended attributes, a second volume to move across. Mounting needs root or, for an ordinary
// user, a private user namespace; tests skip when neither is possible.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/testing/volume.h"

namespace platformtest {

// A file system mounted on a folder for the life of the object.
class ScopedMount {
public:
    // `folder` is created; `type` is "tmpfs" or "ramfs"; `options` as for mount -o.
    ScopedMount(const std::string& folder, const char* type, const char* options)
        : folder_(folder) {
        mounted_ = platform::testing::MountTestVolume(folder_, type, options, &why_);
    }
    ~ScopedMount() {
        if (mounted_) {
            platform::testing::UnmountTestVolume(folder_);
        }
    }
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }
    // Ends with "/".
    std::string Path() const { return folder_ + "/"; }

private:
    std::string folder_;
    bool mounted_ = false;
    std::string why_;
};

// A private folder on another file system than `near`: a tmpfs mounted for the test, or else a
// folder in /dev/shm when that is another file system. Empty Path() when neither is possible.
class OtherVolumeFolder {
public:
    explicit OtherVolumeFolder(const std::string& near)
        : mount_(near + "other-volume", "tmpfs", "size=8m") {
        if (mount_.Mounted()) {
            path_ = mount_.Path();
            return;
        }
        struct stat nearStat;
        struct stat shmStat;
        if (stat(near.c_str(), &nearStat) != 0 || stat("/dev/shm", &shmStat) != 0 ||
            nearStat.st_dev == shmStat.st_dev) {
            return;
        }
        std::vector<char> pattern(std::begin(kShmPattern), std::end(kShmPattern));
        if (mkdtemp(pattern.data()) != nullptr) {
            shmFolder_ = pattern.data();
            path_ = shmFolder_ + "/";
        }
    }
    ~OtherVolumeFolder() {
        if (!shmFolder_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(shmFolder_, ignored);
        }
    }
    OtherVolumeFolder(const OtherVolumeFolder&) = delete;
    OtherVolumeFolder& operator=(const OtherVolumeFolder&) = delete;

    const std::string& Path() const { return path_; }

private:
    static constexpr char kShmPattern[] = "/dev/shm/quarn-test-XXXXXX";
    ScopedMount mount_;
    std::string shmFolder_;
    std::string path_;
};

} // namespace platformtest
