// Threads on POSIX: the system sees their ids and their names, cut to 15 bytes.
#include "platform/thread.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/sync.h"

namespace {

using platform::Event;
using platform::kInfinite;
using platform::ResetMode;
using platform::Thread;
using platform::ThreadStart;
using platform::WaitResult;

// Each thread of the process has a directory here named by its kernel thread id, so the path
// exists only for ids the system knows.
std::string TaskPath(std::uint32_t id) {
    return "/proc/self/task/" + std::to_string(id);
}

// The comm file holds the name the system keeps for the thread. getline drops its trailing line
// break, and a missing file gives an empty string.
std::string SystemNameOf(std::uint32_t id) {
    std::ifstream comm(TaskPath(id) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

TEST(ThreadPosix, NameIsVisibleToTheSystemCutTo15Bytes) {
    // Names are cut to 15 bytes, so the third case keeps just "QVH/QvLogWriter". In the last case,
    // "Gr", ö, ß and "e1234567" make 14 bytes, and the next ö would need bytes 15 and 16, so the
    // name stops at 14.
    const struct {
        const char* given;
        const char* seen;
    } cases[] = {
        {"worker", "worker"},
        {"QVH/Exactly15By", "QVH/Exactly15By"},
        {"QVH/QvLogWriter::StartThreadIfNotExists [404]", "QVH/QvLogWriter"},
        // The second "ö" would be split by the cut after byte 15: it goes whole.
        {"Gr\xC3\xB6\xC3\x9F"
         "e1234567\xC3\xB6xyz",
         "Gr\xC3\xB6\xC3\x9F"
         "e1234567"},
    };
    // The thread must stay alive through every case, because its comm file belongs to a living
    // thread. The manual-reset event holds the body until all names have been checked.
    Event done(ResetMode::Manual, false);
    auto thread = Thread::Start(
        [&]() -> std::uint32_t {
            done.Wait(kInfinite);
            return 0;
        },
        ThreadStart::Running);
    ASSERT_TRUE(thread);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.given);
        EXPECT_TRUE(thread->SetName(test.given));
        EXPECT_EQ(SystemNameOf(thread->Id()), test.seen);
    }
    done.Set();
    ASSERT_EQ(thread->Wait(kInfinite), WaitResult::Signaled);
}

TEST(ThreadPosix, CurrentThreadIdIsTheSystemId) {
    const std::uint32_t id = platform::CurrentThreadId();
    EXPECT_TRUE(std::filesystem::exists(TaskPath(id)));
    std::uint32_t other = 0;
    std::thread([&] { other = platform::CurrentThreadId(); }).join();
    EXPECT_NE(other, id);
    EXPECT_NE(other, 0u);
}

} // namespace
