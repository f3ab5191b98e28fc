// An output file written under a temporary name beside its target and renamed over it at the end,
// so a failed run never leaves a half-written file under the target's name.
#pragma once

#include <cstddef>
#include <fstream>
#include <string>

#include "platform/newfile.h"

namespace quarnsign {

class PendingFile {
public:
    explicit PendingFile(std::string target);
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    // Removes the temporary file unless it was committed.
    ~PendingFile();

    // Creates the temporary file (a new one: a file planted under its name is refused) with its
    // final permissions from the start; a secret is never readable by others, not even briefly.
    bool Open(platform::NewFileReaders readers, std::string& error);
    bool Write(const void* data, std::size_t size);
    // Closes the temporary file and renames it to the target.
    bool Commit(std::string& error);
    const std::string& TempPath() const { return temp_; }

private:
    std::string target_;
    std::string temp_;
    std::ofstream stream_;
    bool created_ = false;
    bool committed_ = false;
};

// Writes a whole file through a PendingFile.
bool WriteWholeFile(const std::string& path, const void* data, std::size_t size,
                    platform::NewFileReaders readers, std::string& error);

} // namespace quarnsign
