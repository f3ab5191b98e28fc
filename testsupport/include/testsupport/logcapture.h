// Collects the lines the logger writes (after its level filter, before the log writer) for as long
// as it lives. Header only: the test programs that use it link the logger, this library does not.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qvaux/qvlogger.h"

namespace testsupport {

// The logger has one observer, so only one capture may live at a time. The observer is removed
// before the lines go, and the logger calls it under its own lock, so no line arrives afterwards.
class LogCapture {
public:
    LogCapture() { QvLogSetLineObserver(&LogCapture::Observe, this); }
    ~LogCapture() { QvLogSetLineObserver(nullptr, nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The lines collected so far, which are then forgotten.
    std::vector<std::string> Take() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }
    // Of the lines collected so far, those that contain `part`; all are then forgotten (the log
    // writer's thread logs lines of its own at the detailed levels).
    std::vector<std::string> Take(std::string_view part) {
        std::vector<std::string> matching;
        for (std::string& line : Take()) {
            if (line.find(part) != std::string::npos) {
                matching.push_back(std::move(line));
            }
        }
        return matching;
    }
    // The lines collected so far, which are kept.
    std::vector<std::string> Lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool Contains(std::string_view part) const { return Count(part) != 0; }
    std::size_t Count(std::string_view part) const {
        std::lock_guard lock(mutex_);
        std::size_t count = 0;
        for (const std::string& line : lines_) {
            count += line.find(part) != std::string::npos ? 1 : 0;
        }
        return count;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    static void Observe(std::string_view line, void* context) {
        auto* self = static_cast<LogCapture*>(context);
        std::lock_guard lock(self->mutex_);
        self->lines_.emplace_back(line);
    }

    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace testsupport
