// Runs a libFuzzer harness without libFuzzer: over every file of the corpus folders (or files)
// given, then over random inputs - fresh bytes, and seeds with bytes flipped, cut, inserted and
// spliced. The inputs come from a fixed seed, so a run is repeatable: --trace names each input
// before it runs, and --only K runs the K-th random input alone and saves it as fuzz-input-K.
//
//   <harness> [--random COUNT] [--seed N] [--trace] [--only K] CORPUS...

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Save(const Bytes& input, const std::string& name) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(input.data()),
              static_cast<std::streamsize>(input.size()));
}

Bytes Mutate(const std::vector<Bytes>& seeds, std::mt19937& random) {
    const auto pick = [&](std::size_t bound) {
        return bound == 0 ? std::size_t{0} : static_cast<std::size_t>(random() % bound);
    };
    if (seeds.empty() || random() % 8 == 0) {
        Bytes fresh(pick(4000));
        for (auto& b : fresh) {
            b = static_cast<std::uint8_t>(random());
        }
        return fresh;
    }
    Bytes input = seeds[pick(seeds.size())];
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < edits; ++i) {
        switch (random() % 6) {
        case 0: // flip a bit
            if (!input.empty()) {
                input[pick(input.size())] ^= static_cast<std::uint8_t>(1u << (random() % 8));
            }
            break;
        case 1: // cut the front
            input.erase(input.begin(),
                        input.begin() + static_cast<std::ptrdiff_t>(pick(input.size() + 1)));
            break;
        case 2: // cut the end
            input.resize(pick(input.size() + 1));
            break;
        case 3: { // insert a digit, a blank or a quote: the tag's interesting bytes
            const char interesting[] = "0123456789 \"<=/>ABCDEF";
            input.insert(input.begin() + static_cast<std::ptrdiff_t>(pick(input.size() + 1)),
                         static_cast<std::uint8_t>(interesting[pick(sizeof(interesting) - 1)]));
            break;
        }
        case 4: // overwrite a little-endian length
            if (input.size() >= 4) {
                const std::size_t at = pick(input.size() - 3);
                const std::uint32_t value = random() % 2 ? static_cast<std::uint32_t>(random())
                                                         : static_cast<std::uint32_t>(pick(64));
                for (int k = 0; k < 4; ++k) {
                    input[at + static_cast<std::size_t>(k)] =
                        static_cast<std::uint8_t>(value >> (8 * k));
                }
            }
            break;
        default: { // splice in part of another seed
            const Bytes& other = seeds[pick(seeds.size())];
            const std::size_t from = pick(other.size() + 1);
            const std::size_t length = pick(other.size() - from + 1);
            input.insert(input.begin() + static_cast<std::ptrdiff_t>(pick(input.size() + 1)),
                         other.begin() + static_cast<std::ptrdiff_t>(from),
                         other.begin() + static_cast<std::ptrdiff_t>(from + length));
            break;
        }
        }
    }
    return input;
}

} // namespace

int main(int argc, char** argv) {
    long randomCount = 2000;
    long only = -1;
    bool trace = false;
    unsigned seed = 20240531;
    std::vector<Bytes> seeds;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--trace") {
            trace = true;
            continue;
        }
        if ((arg == "--random" || arg == "--seed" || arg == "--only") && i + 1 < argc) {
            const long value = std::strtol(argv[++i], nullptr, 10);
            if (arg == "--random") {
                randomCount = value;
            } else if (arg == "--only") {
                only = value;
            } else {
                seed = static_cast<unsigned>(value);
            }
            continue;
        }
        const std::filesystem::path path(arg);
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            for (const auto& entry : std::filesystem::directory_iterator(path)) {
                if (entry.is_regular_file()) {
                    seeds.push_back(ReadAll(entry.path()));
                }
            }
        } else if (std::filesystem::is_regular_file(path, error)) {
            seeds.push_back(ReadAll(path));
        } else {
            std::cerr << "no such corpus: " << arg << "\n";
            return 2;
        }
    }
    if (only < 0) {
        for (std::size_t i = 0; i < seeds.size(); ++i) {
            if (trace) {
                std::fprintf(stderr, "seed %zu\n", i);
            }
            LLVMFuzzerTestOneInput(seeds[i].data(), seeds[i].size());
        }
    }
    std::mt19937 random(seed);
    for (long i = 0; i < randomCount; ++i) {
        const Bytes input = Mutate(seeds, random);
        if (only >= 0 && i != only) {
            continue;
        }
        if (trace) {
            std::fprintf(stderr, "input %ld\n", i);
        }
        if (only >= 0) {
            Save(input, "fuzz-input-" + std::to_string(i));
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::cout << "ran " << seeds.size() << " seeds and " << randomCount << " random inputs\n";
    return 0;
}
