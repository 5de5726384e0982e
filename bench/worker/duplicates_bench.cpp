// The selection list and the duplicate scan over it at 310, 100,000 and 1,000,000 files: adding
// the files (which finds each name's first two slots) and the scan with its bar, with no
// duplicate and with every name standing twice. Both grow linearly: files per second are printed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "worker/duplicate_scan.h"

namespace {

using qvb::worker::DuplicatePair;
using qvb::worker::ProgressBar;
using qvb::worker::Selection;

// `count` files in directories of 1,000, named FILEn.TXT for n below `distinct`.
Selection selection_of(int count, int distinct) {
  Selection selection;
  for (int slot = 1; slot <= count; ++slot) {
    const bool added = selection.files.add("C:\\DIR" + std::to_string(slot / 1000),
                                           "FILE" + std::to_string(slot % distinct) + ".TXT");
    benchmark::DoNotOptimize(added);
  }
  return selection;
}

// Files per second; equal rates at every size mean linear time.
void per_file(benchmark::State& state, int count) {
  state.SetItemsProcessed(static_cast<std::int64_t>(count) * state.iterations());
}

void add_files(benchmark::State& state, int distinct_share) {
  const auto count = static_cast<int>(state.range(0));
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    Selection selection = selection_of(count, count / distinct_share + 1);
    benchmark::DoNotOptimize(selection.files.count());
  }
  per_file(state, count);
}

void scan(benchmark::State& state, int distinct_share) {
  const auto count = static_cast<int>(state.range(0));
  Selection selection = selection_of(count, count / distinct_share + 1);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    qvb::worker::forget_duplicates(selection);
    ProgressBar bar(selection.files.count());
    int cells = 0;
    qvb::worker::scan_duplicates(
        selection, [](const DuplicatePair& pair) { benchmark::DoNotOptimize(pair); },
        [&](int /*row*/) { cells += bar.finish_row() ? 1 : 0; });
    benchmark::DoNotOptimize(cells);
  }
  state.counters["duplicates"] = static_cast<double>(selection.duplicates.size());
  per_file(state, count);
}

void BM_AddFilesWithoutDuplicates(benchmark::State& state) {
  add_files(state, 1);
}
void BM_AddFilesEveryNameTwice(benchmark::State& state) {
  add_files(state, 2);
}
void BM_ScanWithoutDuplicates(benchmark::State& state) {
  scan(state, 1);
}
void BM_ScanEveryNameTwice(benchmark::State& state) {
  scan(state, 2);
}

BENCHMARK(BM_AddFilesWithoutDuplicates)
    ->Arg(310)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddFilesEveryNameTwice)
    ->Arg(310)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanWithoutDuplicates)
    ->Arg(310)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanEveryNameTwice)
    ->Arg(310)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
