#include "quarnsign/pendingfile.h"

#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include "platform/error.h"

namespace fs = std::filesystem;

namespace quarnsign {

PendingFile::PendingFile(std::string target) : target_(std::move(target)) {
    std::random_device random;
    char suffix[32];
    std::snprintf(suffix, sizeof(suffix), ".tmp-%08x", static_cast<unsigned>(random()));
    temp_ = target_ + suffix;
}

PendingFile::~PendingFile() {
    if (created_ && !committed_) {
        stream_.close();
        std::error_code ignored;
        fs::remove(temp_, ignored);
    }
}

bool PendingFile::Open(platform::NewFileReaders readers, std::string& error) {
    if (!platform::CreateNewFile(temp_, readers)) {
        error = "cannot create " + temp_ + ": " + platform::ErrorMessage(platform::GetLastError());
        return false;
    }
    created_ = true;
    // The file exists with its permissions already; opening it again keeps them.
    stream_.open(temp_, std::ios::binary | std::ios::trunc);
    if (!stream_) {
        error = "cannot open " + temp_;
        return false;
    }
    return true;
}

bool PendingFile::Write(const void* data, std::size_t size) {
    stream_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(stream_);
}

bool PendingFile::Commit(std::string& error) {
    stream_.close();
    if (!stream_) {
        error = "cannot write " + temp_;
        return false;
    }
    std::error_code code;
    fs::rename(temp_, target_, code);
    if (code) {
        error = "cannot rename " + temp_ + " to " + target_ + ": " + code.message();
        return false;
    }
    committed_ = true;
    return true;
}

bool WriteWholeFile(const std::string& path, const void* data, std::size_t size,
                    platform::NewFileReaders readers, std::string& error) {
    PendingFile file(path);
    if (!file.Open(readers, error)) {
        return false;
    }
    if (!file.Write(data, size)) {
        error = "cannot write " + file.TempPath();
        return false;
    }
    return file.Commit(error);
}

} // namespace quarnsign
