// The housekeeping of the log folder, run by the log writer's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// The housekeeping of the log folder: deletes log files older than "MaxAge" days and then, while
// the folder holds more than "MaxSize" million bytes, the oldest remaining ones.
class QvLoggerCleanup {
public:
    // One log file of a pass.
    struct LogFile {
        std::string name;      // without folder
        std::int64_t age = 0;  // whole days since its last write
        std::int64_t size = 0; // bytes
    };

    // The pass stops early when `stopFlag` is set.
    explicit QvLoggerCleanup(const std::atomic<bool>& stopFlag);

    // The folder (ending with the separator; empty: no cleanup).
    void SetFolder(std::string folder) { folder_ = std::move(folder); }
    const std::string& Folder() const { return folder_; }

    // Runs a pass unless this cleanup ran one less than 10 minutes ago (tick count, from 0 for the
    // first run) or any writer did (the "LastCleanup" setting); records the run in "LastCleanup".
    // True when a pass ran.
    bool Check();
    // One pass over the folder, whatever the time.
    void Pass();

private:
    std::string folder_;
    const std::atomic<bool>& stop_;
    std::uint64_t lastRunTick_ = 0;
};
