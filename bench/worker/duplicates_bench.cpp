// The duplicate scan over a full selection (310 slots): every ordered pair, with the linear
// search of the duplicate list, with no duplicate and with every name standing twice.
#include <benchmark/benchmark.h>

#include <string>

#include "worker/duplicate_scan.h"

namespace {

using qvb::worker::DuplicatePair;
using qvb::worker::kCapacity;
using qvb::worker::ProgressBar;
using qvb::worker::Selection;

Selection full_selection(int distinct) {
  Selection selection;
  for (int slot = 1; slot <= kCapacity; ++slot) {
    const auto index = static_cast<std::size_t>(slot);
    selection.directory[index] = "C:\\DIR" + std::to_string(slot % 7);
    selection.name[index] = "FILE" + std::to_string(slot % distinct) + ".TXT";
  }
  selection.count = kCapacity;
  return selection;
}

void scan(benchmark::State& state, int distinct) {
  Selection selection = full_selection(distinct);
  for (auto _ : state) {
    qvb::worker::forget_duplicates(selection);
    ProgressBar bar(selection.count);
    int cells = 0;
    qvb::worker::scan_duplicates(
        selection, [](const DuplicatePair& pair) { benchmark::DoNotOptimize(pair); },
        [&](int /*row*/) { cells += bar.finish_row() ? 1 : 0; });
    benchmark::DoNotOptimize(cells);
  }
  state.counters["duplicates"] = selection.duplicate_count;
}

void BM_ScanWithoutDuplicates(benchmark::State& state) {
  scan(state, kCapacity + 1);
}
void BM_ScanEveryNameTwice(benchmark::State& state) {
  scan(state, kCapacity / 2);
}

BENCHMARK(BM_ScanWithoutDuplicates)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScanEveryNameTwice)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
