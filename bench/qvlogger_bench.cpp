// The logger's costs: a suppressed line, a written line on the caller's thread, and the sustained
// rate at which two threads get lines into the log file.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/registry.h"
#include "platform/time.h"
#include "qvaux/qvlogger.h"

namespace {

namespace reg = platform::registry;

constexpr const char* kLoggingKey = "SOFTWARE\\Velmora\\QuarnV4\\Settings\\Logging";

// A private sandbox root with the log folder in it, removed at exit.
class BenchSandbox {
public:
    BenchSandbox() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quarn-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        root_ = pattern + "/";
        setenv("QUARN_ROOT", root_.c_str(), 1);
        logs_ = root_ + "logs/";
        std::filesystem::create_directories(logs_);
        reg::Key key;
        if (reg::Key::Create(reg::RootKey::LocalMachine, kLoggingKey, reg::View::Default, &key) !=
                0 ||
            key.SetString("LogFilePath", logs_) != 0 ||
            key.SetString("LoggingLevel", "ERROR") != 0) {
            std::abort();
        }
    }
    ~BenchSandbox() {
        std::error_code error;
        std::filesystem::remove_all(root_, error);
    }

    std::uintmax_t LogBytes() const {
        std::uintmax_t total = 0;
        for (const auto& entry : std::filesystem::directory_iterator(logs_)) {
            total += entry.file_size();
        }
        return total;
    }

private:
    std::string root_;
    std::string logs_;
};

BenchSandbox& Sandbox() {
    static BenchSandbox sandbox;
    return sandbox;
}

void BM_SuppressedQvLog(benchmark::State& state) {
    Sandbox();
    QvLogResetForTesting();
    QvLog(QVLOG_ERROR, "qvlogger_bench", __LINE__, "Warm", "settings read");
    for (auto _ : state) {
        QvLog(QVLOG_DEBUG1, "qvlogger_bench", __LINE__, "BM_SuppressedQvLog", "suppressed");
    }
}
BENCHMARK(BM_SuppressedQvLog);

// The same with the test clock installed, which every tick count then goes through.
void BM_SuppressedQvLogWithClockOverride(benchmark::State& state) {
    Sandbox();
    QvLogResetForTesting();
    platform::SetClockOverride([] { return std::uint64_t{5000000}; }, {});
    QvLog(QVLOG_ERROR, "qvlogger_bench", __LINE__, "Warm", "settings read");
    for (auto _ : state) {
        QvLog(QVLOG_DEBUG1, "qvlogger_bench", __LINE__, "BM_SuppressedQvLog", "suppressed");
    }
    platform::ClearClockOverride();
}
BENCHMARK(BM_SuppressedQvLogWithClockOverride);

void BM_SuppressedMacro(benchmark::State& state) {
    Sandbox();
    QvLogResetForTesting();
    for (auto _ : state) {
        QVLOG(QVLOG_DEBUG2, "qvlogger_bench", std::string("never built"));
    }
}
BENCHMARK(BM_SuppressedMacro);

// A written line as its caller pays for it: format and hand-off; the file is written by the
// writer thread meanwhile.
void BM_WrittenQvLog(benchmark::State& state) {
    Sandbox();
    QvLogResetForTesting();
    const std::string message(80, 'm');
    for (auto _ : state) {
        QvLog(QVLOG_ERROR, "qvlogger_bench", __LINE__, "BM_WrittenQvLog", message);
    }
    state.SetItemsProcessed(state.iterations());
    QvLibraryCleanup();
}
BENCHMARK(BM_WrittenQvLog);

// Two threads log `lines` lines each; the time runs until the last of them is in the file (the
// cleanup writes what is queued).
void BM_SustainedTwoThreadsToFile(benchmark::State& state) {
    Sandbox();
    const int lines = static_cast<int>(state.range(0));
    for (auto _ : state) {
        QvLogResetForTesting();
        QvLog(QVLOG_ERROR, "qvlogger_bench", __LINE__, "Warm", "writer started");
        const std::uintmax_t before = Sandbox().LogBytes();
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t) {
            threads.emplace_back([lines, t] {
                const std::string message =
                    "sustained load from thread " + std::to_string(t) + " " + std::string(40, 's');
                for (int i = 0; i < lines; ++i) {
                    QvLog(QVLOG_ERROR, "qvlogger_bench", __LINE__, "Sustained", message);
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        QvLibraryCleanup();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["lines_per_second"] = 2.0 * lines / seconds;
        state.counters["file_MB"] = static_cast<double>(Sandbox().LogBytes() - before) / 1000000.0;
    }
}
BENCHMARK(BM_SustainedTwoThreadsToFile)
    ->Arg(250000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
