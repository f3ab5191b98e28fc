// The resource table of this platform: generated tables register at start, and others may too.
#include "platform/resources.h"

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Reinterprets the bytes as characters without copying, so the view is only valid while the span's
// storage lives; tests use it to compare payloads with string literals.
std::string_view AsText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Both tables use id 7 and names that differ only in case. Both registrations report success, yet
// a lookup in a third spelling returns the first payload "1", so names match without case and a
// later duplicate does not replace an earlier one.
TEST(ResourceTable, FirstRegistrationWins) {
    static const unsigned char kFirst[] = {'1'};
    static const unsigned char kSecond[] = {'2', '2'};
    static const platform::ResourceEntry kTables[][1] = {
        {{"TEST-FIRST-WINS", 7, kFirst, sizeof(kFirst)}},
        {{"test-first-wins", 7, kSecond, sizeof(kSecond)}},
    };
    EXPECT_TRUE(platform::RegisterResources(kTables[0], 1));
    EXPECT_TRUE(platform::RegisterResources(kTables[1], 1));
    std::span<const std::uint8_t> data;
    ASSERT_TRUE(platform::LookupResource("Test-First-Wins", 7, &data));
    EXPECT_EQ(AsText(data), "1");
}

TEST(ResourceTable, RegistrationAndLookupFromManyThreads) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 50;
    static const unsigned char kPayload[] = {'x', 'y'};
    // Static, so the entries stay alive after the test returns; cleared first so each run refills
    // exactly kPerThread entries per thread.
    static std::vector<platform::ResourceEntry> tables[kThreads];
    for (int t = 0; t < kThreads; ++t) {
        tables[t].clear();
        for (int i = 0; i < kPerThread; ++i) {
            // Ids t * 1000 + i stay distinct across threads because i stays below 1000: thread 2,
            // entry 7 gets 2007.
            tables[t].push_back({"TEST-THREADS", t * 1000 + i, kPayload, sizeof(kPayload)});
        }
    }
    // Holds every thread spinning until all are started, so registrations and lookups overlap as
    // much as possible.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            for (int i = 0; i < kPerThread; ++i) {
                EXPECT_TRUE(platform::RegisterResources(&tables[t][i], 1));
                std::span<const std::uint8_t> data;
                // This entry is never registered by this test, so it must be found all along while
                // other threads keep adding to the table.
                EXPECT_TRUE(platform::LookupResource("BINARY", 145, &data));
                EXPECT_TRUE(platform::LookupResource("test-threads", t * 1000 + i, &data));
            }
        });
    }
    go = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kPerThread; ++i) {
            std::span<const std::uint8_t> data;
            ASSERT_TRUE(platform::LookupResource("TEST-THREADS", t * 1000 + i, &data));
            EXPECT_EQ(AsText(data), "xy");
        }
    }
}

} // namespace
