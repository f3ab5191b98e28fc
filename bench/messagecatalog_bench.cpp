// The message catalog with a catalog of the shipped size (about 17,900 records for 17,300 ids):
// the first lookup, which inflates and indexes the image, and a lookup once it is loaded.
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "catalogbuilder/catalogimage.h"
#include "runtime/messagecatalog.h"

namespace {

// Built once per process by BenchCatalog: the compressed image that Load takes, the image's byte
// size before compression, and every id in ascending order, each listed once.
struct Catalog {
    std::vector<std::uint8_t> compressed;
    std::size_t inflatedSize = 0;
    std::vector<std::uint16_t> ids;
};

// Texts of realistic lengths: mostly short labels and sentences, a few long paragraphs (the
// longest shipped text has 1,589 bytes), with umlauts and the odd placeholder.
std::string RandomText(std::mt19937& random) {
    static const char* const kWords[] = {
        "Setup",
        "Datei",
        "wird",
        "\xFC"
        "berpr\xFC"
        "ft",
        "Installation",
        "Quarn",
        "Server",
        "Anfrage",
        "Fehler",
        "Verbindung",
        "Internet",
        "bitte",
        "Sie",
        "die",
        "der",
        "$PROD$",
        "%[1_X]s]]",
        "Zugriff",
        "Speicher",
        "gr\xF6\xDF"
        "er",
    };
    // Lengths chosen so that the image inflates to about the shipped 2.3 MB.
    const unsigned bucket = random() % 100;
    // With bucket in 0..99, 72 in 100 texts aim for 4 to 39 bytes, 26 in 100 for 40 to 139, and 2
    // in 100 for 200 to 1,589.
    const std::size_t length = bucket < 72   ? 4 + random() % 36
                               : bucket < 98 ? 40 + random() % 100
                                             : 200 + random() % 1390;
    std::string text;
    // Whole words are added until the aim is reached, so a text can run past it by up to one word
    // and is never empty.
    while (text.size() < length) {
        if (!text.empty()) {
            text.push_back(' ');
        }
        text += kWords[random() % std::size(kWords)];
    }
    return text;
}

const Catalog& BenchCatalog() {
    // The static lambda runs on the first call only, and every benchmark calls BenchCatalog before
    // its timed loop, so building and compressing never enter a measurement.
    static const Catalog catalog = [] {
        std::mt19937 random(17882);
        std::vector<catalogbuilder::CatalogRecord> records;
        Catalog c;
        // Ids advance by one or two, leaving gaps. The stop test runs only after all records of an
        // id are added, so the count can end up to two above 17,882. The largest id stays below
        // 35,764.
        for (std::uint16_t id = 1; records.size() < 17882; id += 1 + random() % 2) {
            // About one id in 30 gets two or three records, taking the first entries of kVariants
            // in order.
            const unsigned variants = random() % 30 == 0 ? 2 + random() % 2 : 1;
            const std::uint8_t kVariants[] = {1, 42, 55, 60};
            for (unsigned v = 0; v < variants; ++v) {
                records.push_back({id, kVariants[v], RandomText(random), RandomText(random)});
            }
            c.ids.push_back(id);
        }
        const std::vector<std::uint8_t> image = catalogbuilder::BuildCatalogImage(records);
        c.inflatedSize = image.size();
        std::string error;
        if (!catalogbuilder::CompressCatalogImage(image, &c.compressed, &error)) {
            std::abort();
        }
        return c;
    }();
    return catalog;
}

void BM_FirstLookup(benchmark::State& state) {
    const Catalog& catalog = BenchCatalog();
    MessageCatalog& messages = GetMessageCatalog();
    for (auto _ : state) {
        // Only Load and the first Lookup are timed; the reset that empties the shared catalog
        // again stays outside the measurement.
        state.PauseTiming();
        messages.ResetForTesting();
        state.ResumeTiming();
        messages.Load(catalog.compressed);
        benchmark::DoNotOptimize(messages.Lookup(catalog.ids[catalog.ids.size() / 2]));
    }
    if (!messages.IsLoaded()) {
        state.SkipWithError("catalog did not load");
    }
    state.counters["compressed_bytes"] = static_cast<double>(catalog.compressed.size());
    state.counters["inflated_bytes"] = static_cast<double>(catalog.inflatedSize);
    // Every benchmark resets the shared catalog at its end, leaving it unloaded for the next one.
    messages.ResetForTesting();
}
BENCHMARK(BM_FirstLookup)->Unit(benchmark::kMillisecond);

void BM_WarmLookup(benchmark::State& state) {
    const Catalog& catalog = BenchCatalog();
    MessageCatalog& messages = GetMessageCatalog();
    messages.ResetForTesting();
    messages.Load(catalog.compressed);
    // Arg(0) runs the lookups with language 'D', Arg(1) with 'E'.
    messages.SetLanguage(state.range(0) != 0 ? 'E' : 'D');
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(messages.Lookup(catalog.ids[i]));
        // Stepping 7919 places ahead and wrapping at the end spreads successive lookups across the
        // catalog instead of walking neighbouring ids.
        i = (i + 7919) % catalog.ids.size();
    }
    messages.ResetForTesting();
}
BENCHMARK(BM_WarmLookup)->Arg(0)->Arg(1);

void BM_FormatCatalogText(benchmark::State& state) {
    const Catalog& catalog = BenchCatalog();
    MessageCatalog& messages = GetMessageCatalog();
    messages.ResetForTesting();
    messages.Load(catalog.compressed);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(FormatCatalogText(catalog.ids[i], {"Quarn 4.1", 45}));
        i = (i + 7919) % catalog.ids.size();
    }
    messages.ResetForTesting();
}
BENCHMARK(BM_FormatCatalogText);

} // namespace
