// The formatted agreement text: reading an RTF document whose one paragraph holds many format runs,
// and filling the agreement view's text document with it. Both must grow linearly with the runs.
#include <QApplication>
#include <QTextEdit>

#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "confirmlegalsdlg.h"
#include "qvquarnsetup/rtfdocument.h"

namespace {

// One paragraph of `runs` runs, every other one bold.
std::string ManyRuns(std::int64_t runs) {
    std::string rtf = "{\\rtf1\\ansi\\ansicpg1252 ";
    for (std::int64_t i = 0; i < runs; ++i) {
        rtf += i % 2 == 0 ? "{\\b word} " : "plain ";
    }
    return rtf + "\\par}";
}

QApplication& Application() {
    static int argc = 1;
    static char name[] = "rtfdocument_bench";
    static char* argv[] = {name, nullptr};
    static std::unique_ptr<QApplication> application = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        return std::make_unique<QApplication>(argc, argv);
    }();
    return *application;
}

void BM_Parse(benchmark::State& state) {
    const std::string rtf = ManyRuns(state.range(0));
    for (auto _ : state) {
        Rtf::Document document;
        benchmark::DoNotOptimize(Rtf::Parse(rtf, document));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rtf.size()));
}
BENCHMARK(BM_Parse)->RangeMultiplier(4)->Range(2 << 10, 128 << 10)->Unit(benchmark::kMillisecond);

// As the agreement dialog does it: into the document of a read-only text view of the dialog's
// width, laid out in full.
void BM_FillTextDocument(benchmark::State& state) {
    Application();
    Rtf::Document document;
    if (Rtf::Parse(ManyRuns(state.range(0)), document) != Rtf::ParseResult::eSuccess) {
        state.SkipWithError("the document cannot be read");
        return;
    }
    for (auto _ : state) {
        QTextEdit view;
        view.setReadOnly(true);
        view.resize(700, 400);
        FillTextDocument(document, *view.document());
        benchmark::DoNotOptimize(view.document()->size().height());
    }
    state.counters["runs"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_FillTextDocument)
    ->RangeMultiplier(2)
    ->Range(2 << 10, 256 << 10)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
