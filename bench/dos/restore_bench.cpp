// `qvbcmd /c "restore A: C:/S"` of 10,000 new files in one directory against `cp -a` of the same
// files, whole programs in turn (the order alternating), with the medians, their ratio and the
// cores each used (CPU time over wall time) as counters of the same run. The data is made on
// first use by make_restore_data.sh.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/timing.h"

namespace {

namespace fs = std::filesystem;
using qvb::test::median;
using qvb::test::Timing;

constexpr std::size_t kFileCount = 10000;

// Runs a program by its path in `cwd` with `env` added, standard input from `input` and output
// discarded.
Timing run(const std::string& program,
           const std::vector<std::string>& args,
           const fs::path& cwd,
           const std::vector<std::string>& env,
           const fs::path& input) {
  qvb::test::TimedCommand command;
  command.args = {program};
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.directory = cwd;
  command.extra_env = env;
  command.input = input;
  return qvb::test::run_timed(command);
}

struct Data {
  fs::path dir;
  fs::path files;  // src/FILES
  fs::path set;    // drive A: with the set
  fs::path key;    // a file holding the key that answers "Press any key"
  fs::path qvbcmd;
};

const Data& data() {
  static const Data kData = [] {
    Data d;
    d.dir = fs::path(QVB_BINARY_DIR) / "bench-data" / "restore";
    d.files = d.dir / "src" / "FILES";
    d.set = d.dir / "set";
    d.key = d.dir / "key";
    d.qvbcmd = fs::path(QVB_BINARY_DIR) / "apps" / "qvbcmd";
    const auto ready = [&] {
      std::error_code ignored;
      return fs::is_directory(d.files, ignored) &&
             static_cast<std::size_t>(std::distance(fs::directory_iterator(d.files), {})) ==
                 kFileCount &&
             fs::exists(d.set / "CONTROL.001", ignored);
    };
    if (!ready()) {
      fs::remove_all(d.dir);
      const std::string script = std::string(QVB_SOURCE_DIR) + "/bench/dos/make_restore_data.sh";
      const Timing made =
          run("/bin/bash", {script, d.dir.string(), d.qvbcmd.string()}, "/", {}, "/dev/null");
      if (!made.ok || !ready()) {
        std::fprintf(stderr, "could not make the benchmark data in %s\n", d.dir.c_str());
        std::exit(1);
      }
    }
    if (std::FILE* key = std::fopen(d.key.c_str(), "w")) {
      std::fputs(" ", key);
      std::fclose(key);
    }
    return d;
  }();
  return kData;
}

void restore_against_cp(benchmark::State& state) {
  const Data& d = data();
  const fs::path ours = d.dir / "restored";
  const fs::path theirs = d.dir / "copied";
  std::vector<double> ours_wall;
  std::vector<double> theirs_wall;
  std::vector<double> ours_cores;
  std::vector<double> theirs_cores;
  bool ours_first = true;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    double ours_seconds = 0;
    for (int turn = 0; turn < 2; ++turn) {
      const bool run_ours = (turn == 0) == ours_first;
      const fs::path& target = run_ours ? ours : theirs;
      fs::remove_all(target);
      fs::create_directories(target);
      const Timing t =
          run_ours ? run(d.qvbcmd.string(), {"/c", "restore A: C:/S"}, target,
                         {"QVB_DRIVE_C=" + target.string(), "QVB_DRIVE_A=" + d.set.string()}, d.key)
                   : run("/bin/cp", {"-a", d.files.string(), target.string()}, target, {}, d.key);
      if (!t.ok || !fs::exists(target / "FILES" / "file09999.txt")) {
        state.SkipWithError(run_ours ? "restore failed" : "cp failed");
        return;
      }
      (run_ours ? ours_wall : theirs_wall).push_back(t.wall_s);
      (run_ours ? ours_cores : theirs_cores).push_back(t.cpu_s / t.wall_s);
      if (run_ours) {
        ours_seconds = t.wall_s;
      }
    }
    ours_first = !ours_first;
    state.SetIterationTime(ours_seconds);
  }
  state.counters["restore_median_ms"] = median(ours_wall) * 1000;
  state.counters["cp_median_ms"] = median(theirs_wall) * 1000;
  state.counters["time_ratio"] = median(ours_wall) / median(theirs_wall);
  state.counters["restore_cores"] = median(ours_cores);
  state.counters["cp_cores"] = median(theirs_cores);
  state.counters["files"] = static_cast<double>(kFileCount);
  fs::remove_all(ours);
  fs::remove_all(theirs);
}
BENCHMARK(restore_against_cp)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

}  // namespace

BENCHMARK_MAIN();
