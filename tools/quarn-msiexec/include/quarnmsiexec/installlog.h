// What the installer did, line by line, to its standard error and to a log file below the sandbox
// root, so the user and the setup's log both have it.
#pragma once

#include <string>

namespace quarnmsiexec {

class InstallLog {
public:
    // Lines are appended to `path` (empty: standard error only).
    explicit InstallLog(std::string path);
    void Line(const std::string& text);
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

} // namespace quarnmsiexec
