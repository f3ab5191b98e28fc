// Full verification of a large package, against OpenSSL hashing the same file in the same run, and
// the peak memory of a verifying process.
//
// The package (1 GiB of pseudo-random bytes, QUARN_BENCH_PACKAGE_MB to change) is signed with the
// development key into the external form and read once before the timings, so both contenders
// read it from the page cache. Targets: at least 0.9 of OpenSSL's throughput, below 32 MiB peak
// resident memory for "quarn-sign inspect".

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "quarnsign/signing.h"
#include "qvquarnsetup/msisignaturefile.h"
#include "qvquarnsetup/signingkey.h"
#include "testsupport/testsupport.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ShellQuote;

// Filled by Prepare. ready turns true only once the package, its signature and the warm-up read
// have all succeeded; otherwise error holds the reason, which the benchmarks report when they
// skip.
struct Setup {
    fs::path folder;
    std::string package;
    std::string signature;
    std::uint64_t size = 0;
    bool ready = false;
    std::string error;
};

// Written by RatioReporter and BM_InspectPeakMemory and read by main after the run; a value left
// at 0 means that summary line is not printed.
struct Results {
    double quarnBytesPerSecond = 0;
    double opensslBytesPerSecond = 0;
    double peakMiB = 0;
};

Setup g_setup;
Results g_results;

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes the package while signing it, then writes its external signature; reads it once more so
// that it is in the page cache.
void Prepare() {
    // The signature is made with the development private key, so it can only verify when the build
    // checks against that key; otherwise nothing is written and every benchmark skips.
    if (!kSigningKeyIsDevelopmentKey) {
        g_setup.error = "this build verifies with another key than the development key";
        return;
    }
    std::uint64_t megabytes = 1024;
    if (const char* value = std::getenv("QUARN_BENCH_PACKAGE_MB")) {
        megabytes = std::strtoull(value, nullptr, 10);
    }
    g_setup.size = megabytes << 20;
    std::random_device device;
    g_setup.folder =
        fs::temp_directory_path() / ("quarn-signature-bench-" + std::to_string(device()));
    fs::create_directories(g_setup.folder);
    g_setup.package = (g_setup.folder / "quarn.msi").string();
    g_setup.signature = (g_setup.folder / "quarn-msi.info").string();

    CryptoPP::RSA::PrivateKey key;
    if (!quarnsign::LoadPrivateKey(QUARN_SOURCE_DIR
                                   "/development-signing-key/quarn-dev-private.pem",
                                   key, g_setup.error)) {
        return;
    }
    quarnsign::StreamSigner signer(key);
    std::vector<std::uint8_t> chunk(1 << 20);
    std::mt19937_64 random(42);
    {
        std::ofstream out(g_setup.package, std::ios::binary);
        // The package is written in whole 1 MiB chunks, and each chunk goes to the signer before
        // it is written, so signing happens in the same pass that creates the file.
        for (std::uint64_t written = 0; written < g_setup.size; written += chunk.size()) {
            // Each 64-bit value from the generator fills 8 bytes in the machine's byte order; the
            // fixed seed makes every run write the same package.
            for (std::size_t i = 0; i < chunk.size(); i += 8) {
                const std::uint64_t value = random();
                std::copy_n(reinterpret_cast<const std::uint8_t*>(&value), 8, chunk.data() + i);
            }
            signer.Update(chunk.data(), chunk.size());
            out.write(reinterpret_cast<const char*>(chunk.data()),
                      static_cast<std::streamsize>(chunk.size()));
        }
        if (!out) {
            g_setup.error = "cannot write " + g_setup.package;
            return;
        }
    }
    // Since every chunk is written whole, the last 8192 bytes of the final chunk are also the last
    // 8192 bytes of the package; they get a signature of their own besides the streamed one.
    const std::vector<std::uint8_t> tail(chunk.end() - 8192, chunk.end());
    quarnsign::BlockFacts facts;
    facts.packageId = "bench";
    facts.version = "bench";
    // The block holds the size cast to 32 bits, the streamed signature from Finish and the
    // separate signature over the tail.
    const std::vector<std::uint8_t> block =
        quarnsign::BuildRawBlock(key, static_cast<std::uint32_t>(g_setup.size), signer.Finish(),
                                 quarnsign::Sign(key, tail), facts);
    // This is the external form, the file that SetExternalSignaturePath later points the verifier
    // at.
    std::ofstream(g_setup.signature, std::ios::binary)
        .write(reinterpret_cast<const char*>(block.data()),
               static_cast<std::streamsize>(block.size()));

    // Reading the whole package once and discarding it leaves it in the page cache, so neither
    // contender's first run pays for disk reads.
    std::ifstream warm(g_setup.package, std::ios::binary);
    while (warm.read(reinterpret_cast<char*>(chunk.data()),
                     static_cast<std::streamsize>(chunk.size()))) {
    }
    g_setup.ready = true;
}

void BM_FullVerification(benchmark::State& state) {
    if (!g_setup.ready) {
        state.SkipWithError(g_setup.error.c_str());
        return;
    }
    // Each iteration builds a fresh MsiSignatureFile, so no state carries over between runs; a
    // failed check stops the benchmark as an error instead of timing a partial check.
    for (auto _ : state) {
        MsiSignatureFile file;
        file.SetPath(g_setup.package);
        file.SetExternalSignaturePath(g_setup.signature);
        MsiSignatureInfo info;
        if (file.Verify(info, CheckMode::eFull) != MsiSignatureFile::Result::eSuccess) {
            state.SkipWithError("the package does not verify");
            return;
        }
    }
    // Setting the bytes makes the library report a bytes_per_second counter, which RatioReporter
    // collects.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_setup.size));
}

// Timed by hand: the work happens in a child process.
void BM_OpenSslDigest(benchmark::State& state) {
    if (!g_setup.ready) {
        state.SkipWithError(g_setup.error.c_str());
        return;
    }
    const std::string command =
        "openssl dgst -sha256 " + ShellQuote(g_setup.package) + " >/dev/null";
    for (auto _ : state) {
        // The time spans the whole std::system call, including starting the shell and openssl,
        // since the library cannot see work done in another process.
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("openssl dgst failed");
            return;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_setup.size));
}

void BM_InspectPeakMemory(benchmark::State& state) {
    const std::string program = QUARN_BINARY_DIR "/tools/quarn-sign/quarn-sign";
    if (!g_setup.ready || !fs::exists(program) || !fs::exists("/usr/bin/time")) {
        state.SkipWithError("needs the package, quarn-sign and /usr/bin/time");
        return;
    }
    const std::string report = (g_setup.folder / "time.txt").string();
    const std::string command =
        "/usr/bin/time -v " + ShellQuote(program) + " inspect " + ShellQuote(g_setup.package) +
        " --signature " + ShellQuote(g_setup.signature) + " >/dev/null 2>" + ShellQuote(report);
    // Each run overwrites the report file; it is read only once, after the loop.
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("quarn-sign inspect failed");
            return;
        }
    }
    const std::string text = ReadText(report);
    const std::string label = "Maximum resident set size (kbytes):";
    const std::size_t at = text.find(label);
    // If the report lacks the label, peakMiB stays 0, the counter shows 0 and main prints no
    // memory line.
    if (at != std::string::npos) {
        g_results.peakMiB = std::strtod(text.c_str() + at + label.size(), nullptr) / 1024.0;
    }
    state.counters["peak_rss_MiB"] = g_results.peakMiB;
}

// Iterations fixes each run count instead of letting the library pick one; UseRealTime takes
// wall-clock time, and UseManualTime takes the durations set in BM_OpenSslDigest.
BENCHMARK(BM_FullVerification)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OpenSslDigest)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_InspectPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Collects the throughputs the library computed, for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            // Runs that ended in an error are skipped, so a failed benchmark leaves its throughput
            // at 0 and main prints no ratio.
            if (it == run.counters.end() || run.error_occurred) {
                continue;
            }
            const double value = it->second.value;
            // A prefix test, since the reported names carry suffixes such as the iteration count
            // and the time mode.
            if (run.benchmark_name().find("BM_FullVerification") == 0) {
                g_results.quarnBytesPerSecond = value;
            } else if (run.benchmark_name().find("BM_OpenSslDigest") == 0) {
                g_results.opensslBytesPerSecond = value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

bool CpuHasShaExtensions() {
    const std::string cpu = ReadText("/proc/cpuinfo");
    // The leading space matches sha_ni as a separate flag word; the result only appears in the
    // summary.
    return cpu.find(" sha_ni") != std::string::npos;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Prepare runs after Initialize has taken the library's flags out of argv and before any
    // benchmark, since each benchmark checks ready.
    Prepare();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\npackage: %.0f MiB, CPU SHA extensions (sha_ni): %s\n",
                static_cast<double>(g_setup.size) / (1 << 20),
                CpuHasShaExtensions() ? "yes" : "no");
    if (g_results.quarnBytesPerSecond > 0 && g_results.opensslBytesPerSecond > 0) {
        const double ratio = g_results.quarnBytesPerSecond / g_results.opensslBytesPerSecond;
        std::printf("full verification %.0f MiB/s, openssl dgst -sha256 %.0f MiB/s: ratio %.2f "
                    "(target >= 0.90) %s\n",
                    g_results.quarnBytesPerSecond / (1 << 20),
                    g_results.opensslBytesPerSecond / (1 << 20), ratio,
                    ratio >= 0.9 ? "met" : "MISSED");
    }
    if (g_results.peakMiB > 0) {
        std::printf("peak resident memory of quarn-sign inspect: %.1f MiB (target < 32) %s\n",
                    g_results.peakMiB, g_results.peakMiB < 32 ? "met" : "MISSED");
    }
    // The folder stays empty when Prepare stopped at the key check, and then there is nothing to
    // remove.
    if (!g_setup.folder.empty()) {
        std::error_code ignored;
        fs::remove_all(g_setup.folder, ignored);
    }
    return 0;
}
