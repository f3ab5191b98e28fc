// Downloading a large package from nginx on loopback with MsiDownloader, against curl fetching the
// same file in the same run, and the time from a cancel to the return of Download.
//
// Both downloads run as processes of their own under /usr/bin/time, so throughput, CPU time and
// peak memory are measured the same way for both (this program runs its download with
// "--fetch <url> <file>"); they take turns, three rounds (QUARN_BENCH_ROUNDS), and the medians
// are compared. The package is 1 GiB of pseudo-random bytes; QUARN_BENCH_DOWNLOAD_MB changes the
// size. Targets: at least 0.9 of curl's throughput, at most 1.2 times its CPU time,
// below 32 MiB peak resident memory, and under 500 ms from a cancel to the return, also when the
// progress consumer blocks for 4 s in the call that cancels.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../qvquarnsetup/tests/nginxserver.h"
#include "qvquarnsetup/msidownloader.h"
#include "runtime/proxysettings.h"
#include "testsupport/testsupport.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ShellQuote;

struct Setup {
    std::unique_ptr<testsupport::TempDir> folder;
    std::unique_ptr<testsupport::ScopedEnv> root; // the downloads' settings and logs stay inside
    std::unique_ptr<dltest::NginxServer> nginx;
    std::string url;
    std::string target;
    std::uint64_t size = 0;
    bool ready = false;
    std::string error;
};

// One timed child process.
struct Measure {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    double peakMiB = 0;
};

// The runs of one contender; medians, since a shared machine adds noise to single runs.
struct Contender {
    std::vector<Measure> runs;
    static double Median(std::vector<double> values) {
        if (values.empty()) {
            return 0;
        }
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }
    double BytesPerSecond(std::uint64_t size) const {
        std::vector<double> values;
        for (const Measure& run : runs) {
            values.push_back(run.wallSeconds > 0 ? static_cast<double>(size) / run.wallSeconds : 0);
        }
        return Median(values);
    }
    double CpuSeconds() const {
        std::vector<double> values;
        for (const Measure& run : runs) {
            values.push_back(run.cpuSeconds);
        }
        return Median(values);
    }
    double PeakMiB() const {
        double peak = 0;
        for (const Measure& run : runs) {
            peak = std::max(peak, run.peakMiB);
        }
        return peak;
    }
};

Setup g_setup;
Contender g_downloader;
Contender g_curl;
std::vector<double> g_cancelMs;
std::vector<double> g_blockedCancelMs; // with a consumer that blocks in the cancelling call
std::string g_self;

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double NumberAfter(const std::string& text, const std::string& label) {
    const std::size_t at = text.find(label);
    return at == std::string::npos ? 0 : std::strtod(text.c_str() + at + label.size(), nullptr);
}

void Prepare() {
    std::uint64_t megabytes = 1024;
    if (const char* value = std::getenv("QUARN_BENCH_DOWNLOAD_MB")) {
        megabytes = std::strtoull(value, nullptr, 10);
    }
    g_setup.size = megabytes << 20;
    if (g_setup.size == 0 || g_setup.size >= (std::uint64_t{1} << 32)) {
        g_setup.error = "QUARN_BENCH_DOWNLOAD_MB must be between 1 and 4095";
        return;
    }
    g_setup.folder = std::make_unique<testsupport::TempDir>();
    g_setup.root = std::make_unique<testsupport::ScopedEnv>("QUARN_ROOT", *g_setup.folder / "root");
    fs::create_directories(*g_setup.folder / "www");
    {
        std::ofstream out(*g_setup.folder / "www/quarn55.msis", std::ios::binary);
        std::vector<std::uint64_t> chunk((1 << 20) / 8);
        std::mt19937_64 random(42);
        for (std::uint64_t written = 0; written < g_setup.size; written += 1 << 20) {
            std::generate(chunk.begin(), chunk.end(), random);
            out.write(reinterpret_cast<const char*>(chunk.data()), 1 << 20);
        }
        if (!out) {
            g_setup.error = "cannot write the package";
            return;
        }
    }
    g_setup.nginx = std::make_unique<dltest::NginxServer>(*g_setup.folder / "www/");
    if (!g_setup.nginx->Started()) {
        g_setup.error = g_setup.nginx->Why();
        return;
    }
    g_setup.url = g_setup.nginx->Url();
    g_setup.target = *g_setup.folder / "quarn-msi.tmp";
    // Once through, so that both contenders read the package from the page cache.
    if (testsupport::RunShellCommand("curl -s -o /dev/null " + ShellQuote(g_setup.url)) != 0) {
        g_setup.error = "curl cannot fetch " + g_setup.url;
        return;
    }
    g_setup.ready = true;
}

// Runs a command under /usr/bin/time into a fresh target file.
bool TimeCommand(const std::string& command, Measure* measure) {
    std::error_code ignored;
    fs::remove(g_setup.target, ignored);
    const std::string report = *g_setup.folder / "time.txt";
    const auto start = std::chrono::steady_clock::now();
    const int code =
        testsupport::RunShellCommand("/usr/bin/time -v " + command + " 2>" + ShellQuote(report));
    measure->wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string text = ReadText(report);
    measure->cpuSeconds =
        NumberAfter(text, "User time (seconds):") + NumberAfter(text, "System time (seconds):");
    measure->peakMiB = NumberAfter(text, "Maximum resident set size (kbytes):") / 1024.0;
    return code == 0 && fs::file_size(g_setup.target, ignored) == g_setup.size;
}

void RunContender(benchmark::State& state, const std::string& command, Contender* contender) {
    if (!g_setup.ready || !fs::exists("/usr/bin/time")) {
        state.SkipWithError(g_setup.ready ? "needs /usr/bin/time" : g_setup.error.c_str());
        return;
    }
    for (auto _ : state) {
        Measure measure;
        if (!TimeCommand(command, &measure)) {
            state.SkipWithError("the download failed");
            return;
        }
        state.SetIterationTime(measure.wallSeconds);
        contender->runs.push_back(measure);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_setup.size));
    state.counters["cpu_s"] = contender->runs.back().cpuSeconds;
    state.counters["peak_rss_MiB"] = contender->runs.back().peakMiB;
}

void BM_MsiDownloader(benchmark::State& state) {
    RunContender(state,
                 ShellQuote(g_self) + " --fetch " + ShellQuote(g_setup.url) + " " +
                     ShellQuote(g_setup.target),
                 &g_downloader);
}

void BM_Curl(benchmark::State& state) {
    RunContender(state, "curl -s -o " + ShellQuote(g_setup.target) + " " + ShellQuote(g_setup.url),
                 &g_curl);
}

// Cancels once a quarter of the package is in the file; then, when asked to, takes `blockMs` over
// that progress call, as a dialog busy elsewhere would.
class CancelAtQuarter final : public IMsiDownloaderProgressConsumer {
public:
    CancelAtQuarter(std::atomic<std::uint8_t>* flag, std::uint64_t size, int blockMs)
        : flag_(flag), threshold_(size / 4), blockMs_(blockMs) {}
    void OnProgress(std::uint32_t bytesInFile) override {
        if (bytesInFile >= threshold_ && flag_->load() == 0) {
            cancelledAt = std::chrono::steady_clock::now();
            flag_->store(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(blockMs_));
        }
    }
    std::chrono::steady_clock::time_point cancelledAt;

private:
    std::atomic<std::uint8_t>* flag_;
    std::uint64_t threshold_;
    int blockMs_;
};

// From the cancel to the return of Download; the consumer blocks `state.range(0)` ms in the
// progress call that cancels.
void BM_CancelToReturn(benchmark::State& state) {
    if (!g_setup.ready) {
        state.SkipWithError(g_setup.error.c_str());
        return;
    }
    const int blockMs = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::error_code ignored;
        fs::remove(g_setup.target, ignored);
        std::atomic<std::uint8_t> cancel{0};
        auto consumer = std::make_shared<CancelAtQuarter>(&cancel, g_setup.size, blockMs);
        MsiDownloader downloader(consumer);
        downloader.SetCancelFlag(&cancel);
        const MsiDownloadResult result =
            downloader.Download(g_setup.url, g_setup.target, ProxyConfig{});
        const auto returned = std::chrono::steady_clock::now();
        if (result != MsiDownloadResult::eRequestFailed || cancel.load() == 0) {
            state.SkipWithError("the download was not cancelled");
            return;
        }
        const double seconds =
            std::chrono::duration<double>(returned - consumer->cancelledAt).count();
        state.SetIterationTime(seconds);
        (blockMs == 0 ? g_cancelMs : g_blockedCancelMs).push_back(seconds * 1000);
    }
}

// The contenders take turns, so that a change in the machine's load hits both alike.
void RegisterRounds() {
    int rounds = 3;
    if (const char* value = std::getenv("QUARN_BENCH_ROUNDS")) {
        rounds = std::max(1, std::atoi(value));
    }
    for (int round = 1; round <= rounds; ++round) {
        const std::string suffix = "/round:" + std::to_string(round);
        benchmark::RegisterBenchmark(("BM_MsiDownloader" + suffix).c_str(), BM_MsiDownloader)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->UseManualTime();
        benchmark::RegisterBenchmark(("BM_Curl" + suffix).c_str(), BM_Curl)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->UseManualTime();
    }
    benchmark::RegisterBenchmark("BM_CancelToReturn", BM_CancelToReturn)
        ->Arg(0)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5)
        ->UseManualTime();
    benchmark::RegisterBenchmark("BM_CancelToReturn/consumer_blocks_ms", BM_CancelToReturn)
        ->Arg(4000)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3)
        ->UseManualTime();
}

// The child: one download into a fresh file.
int Fetch(const char* url, const char* path) {
    MsiDownloader downloader(nullptr);
    const MsiDownloadResult result = downloader.Download(url, path, ProxyConfig{});
    if (result != MsiDownloadResult::eComplete) {
        std::fprintf(stderr, "download failed: %s\n", downloader.GetMessage().c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--fetch") {
        return Fetch(argv[2], argv[3]);
    }
    g_self = fs::canonical("/proc/self/exe").string();
    benchmark::Initialize(&argc, argv);
    RegisterRounds();
    Prepare();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\npackage: %.0f MiB from nginx on loopback\n",
                static_cast<double>(g_setup.size) / (1 << 20));
    const double ours = g_downloader.BytesPerSecond(g_setup.size);
    const double theirs = g_curl.BytesPerSecond(g_setup.size);
    if (ours > 0 && theirs > 0) {
        const double ratio = ours / theirs;
        std::printf("median throughput: MsiDownloader %.0f MiB/s, curl -o %.0f MiB/s: ratio %.2f "
                    "(target >= 0.90) %s\n",
                    ours / (1 << 20), theirs / (1 << 20), ratio, ratio >= 0.9 ? "met" : "MISSED");
        const double cpuRatio = g_downloader.CpuSeconds() / std::max(g_curl.CpuSeconds(), 1e-3);
        std::printf(
            "median CPU time per download: MsiDownloader %.2f s, curl %.2f s: ratio %.2f (target "
            "<= 1.20) %s\n",
            g_downloader.CpuSeconds(), g_curl.CpuSeconds(), cpuRatio,
            cpuRatio <= 1.2 ? "met" : "MISSED");
        std::printf(
            "peak resident memory: MsiDownloader %.1f MiB (target < 32) %s, curl %.1f MiB\n",
            g_downloader.PeakMiB(), g_downloader.PeakMiB() < 32 ? "met" : "MISSED",
            g_curl.PeakMiB());
    }
    for (auto [name, times] :
         {std::pair{"", &g_cancelMs}, std::pair{" (consumer blocking 4 s)", &g_blockedCancelMs}}) {
        if (!times->empty()) {
            std::sort(times->begin(), times->end());
            std::printf("cancel to return%s: median %.1f ms, worst %.1f ms (target < 500) %s\n",
                        name, (*times)[times->size() / 2], times->back(),
                        times->back() < 500 ? "met" : "MISSED");
        }
    }
    if (!g_setup.error.empty()) {
        std::printf("not measured: %s\n", g_setup.error.c_str());
    }
    g_setup.nginx.reset();
    g_setup.root.reset();
    g_setup.folder.reset();
    return 0;
}
