// zip_add against Info-ZIP's `zip -q -6` on the same 300 files (about 85 MB of text and binary
// data made by make_pkzip_data.sh), with the time and size ratios as counters of the same run.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "archive/zip_archive.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFileCount = 300;

// Runs a program by its path with the given arguments; true when it exited with 0.
bool spawn_and_wait(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  std::string name = program;
  argv.push_back(name.data());
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    return false;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Data {
  fs::path dir;
  std::vector<fs::path> files;
  std::vector<qvb::dos::ArchiveMember> members;
};

// The data set, made once under the build tree and reused by later runs.
const Data& data() {
  static const Data kData = [] {
    Data d;
    d.dir = fs::path(QVB_BINARY_DIR) / "bench-data" / "pkzip";
    const auto count = [&] {
      std::error_code ignored;
      return fs::is_directory(d.dir, ignored)
                 ? static_cast<std::size_t>(std::distance(fs::directory_iterator(d.dir), {}))
                 : 0;
    };
    if (count() != kFileCount) {
      fs::remove_all(d.dir);
      const std::string script = std::string(QVB_SOURCE_DIR) + "/bench/dos/make_pkzip_data.sh";
      if (!spawn_and_wait("/bin/bash", {script, d.dir.string()}) || count() != kFileCount) {
        std::fprintf(stderr, "could not make the benchmark data in %s\n", d.dir.c_str());
        std::exit(1);
      }
    }
    for (const auto& entry : fs::directory_iterator(d.dir)) {
      d.files.push_back(entry.path());
    }
    std::sort(d.files.begin(), d.files.end());
    for (const fs::path& file : d.files) {
      d.members.push_back({file, file.filename().string()});
    }
    return d;
  }();
  return kData;
}

fs::path archive_path(const char* name) {
  const fs::path dir = fs::path(QVB_BINARY_DIR) / "bench-data" / "archives";
  fs::create_directories(dir);
  return dir / name;
}

std::vector<std::string> info_zip_args(const Data& d, const fs::path& archive) {
  std::vector<std::string> args{"-q", "-6", "-j", archive.string()};
  for (const fs::path& file : d.files) {
    args.push_back(file.string());
  }
  return args;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Both programs in turn in every iteration, the order alternating, so that a busy machine slows
// both alike; the ratios compare the best time of each. The reported time is zip_add's.
void zip_add_against_info_zip(benchmark::State& state) {
  const Data& d = data();
  const fs::path ours = archive_path("QVB.ZIP");
  const fs::path theirs = archive_path("INFOZIP.ZIP");
  const std::vector<std::string> args = info_zip_args(d, theirs);
  double ours_best = std::numeric_limits<double>::infinity();
  double theirs_best = ours_best;
  bool ours_first = true;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    double ours_seconds = 0;
    for (int turn = 0; turn < 2; ++turn) {
      const bool run_ours = (turn == 0) == ours_first;
      fs::remove(run_ours ? ours : theirs);
      const auto start = std::chrono::steady_clock::now();
      const bool ok = run_ours ? qvb::dos::zip_add(ours, d.members, {}).ok()
                               : spawn_and_wait("/usr/bin/zip", args);
      const double seconds = seconds_since(start);
      if (!ok) {
        state.SkipWithError(run_ours ? "zip_add failed" : "zip failed");
        return;
      }
      double& best = run_ours ? ours_best : theirs_best;
      best = std::min(best, seconds);
      if (run_ours) {
        ours_seconds = seconds;
      }
    }
    ours_first = !ours_first;
    state.SetIterationTime(ours_seconds);
  }
  const auto ours_bytes = static_cast<double>(fs::file_size(ours));
  const auto theirs_bytes = static_cast<double>(fs::file_size(theirs));
  state.counters["zip_add_best_ms"] = ours_best * 1000;
  state.counters["zip_best_ms"] = theirs_best * 1000;
  state.counters["time_ratio"] = ours_best / theirs_best;
  state.counters["size_ratio"] = ours_bytes / theirs_bytes;
  std::uint64_t input = 0;
  for (const fs::path& file : d.files) {
    input += fs::file_size(file);
  }
  state.counters["input_bytes"] = static_cast<double>(input);
  state.counters["archive_bytes"] = ours_bytes;
}
BENCHMARK(zip_add_against_info_zip)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
