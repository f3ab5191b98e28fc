// What the installer did, line by line, to its standard error and to a log file below the sandbox
// root, so the user and the setup's log both have it.
#pragma once

#include <string>
#include <utility>

namespace quarnmsiexec {

class InstallLog {
public:
    // Lines are appended to `path` (empty: standard error only).
    explicit InstallLog(std::string path);
    void Line(const std::string& text);
    const std::string& Path() const { return path_; }
    // A secret the command line carried (the value of "/KEY:"): no line shows it.
    void Hide(std::string secret) { secret_ = std::move(secret); }

private:
    std::string path_;
    std::string secret_;
};

} // namespace quarnmsiexec
