// dir/s of 100,000 files in 5,000 directories (made by make_dir_data.sh) into a file, against
// `find TREE -printf '%TY-%Tm-%Td %p\n'` into a file and `find TREE -newermt 2019-06-01`, with
// the time ratios and the process's peak memory printed at the end of the run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dos/drives.h"
#include "dos/interpreter.h"
#include "dos/io.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTopDirectories = 50;

// Runs a program by its path; its standard output goes to `output` (a file) when given.
bool spawn_and_wait(const std::string& program,
                    const std::vector<std::string>& args,
                    const std::string& output = "") {
  std::vector<std::string> copies = args;
  std::string name = program;
  std::vector<char*> argv{name.data()};
  for (std::string& arg : copies) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!output.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return false;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Data {
  fs::path tree;  // drive C:
  fs::path out;   // drive D:, where the listings go
};

const Data& data() {
  static const Data kData = [] {
    Data d;
    const fs::path base = fs::path(QVB_BINARY_DIR) / "bench-data";
    d.tree = base / "dir-tree";
    d.out = base / "dir-out";
    const auto count = [&] {
      std::error_code ignored;
      return fs::is_directory(d.tree, ignored)
                 ? static_cast<std::size_t>(std::distance(fs::directory_iterator(d.tree), {}))
                 : 0;
    };
    if (count() != kTopDirectories) {
      fs::remove_all(d.tree);
      const std::string script = std::string(QVB_SOURCE_DIR) + "/bench/dos/make_dir_data.sh";
      if (!spawn_and_wait("/bin/bash", {script, d.tree.string()}) || count() != kTopDirectories) {
        std::fprintf(stderr, "could not make the benchmark data in %s\n", d.tree.c_str());
        std::exit(1);
      }
    }
    fs::create_directories(d.out);
    return d;
  }();
  return kData;
}

class DiscardSink : public qvb::dos::OutputSink {
 public:
  void write(std::string_view text) override { bytes += text.size(); }
  std::size_t bytes = 0;
};

class NoKeys : public qvb::dos::KeySource {
 public:
  std::optional<char> read_key() override { return std::nullopt; }
};

void qvb_dir_s(benchmark::State& state) {
  const Data& d = data();
  qvb::dos::DriveEnvironment env;
  env.mapped['C' - 'A'] = d.tree.string();
  env.mapped['D' - 'A'] = d.out.string();
  env.cwd = d.tree;
  auto table = qvb::dos::DriveTable::create(env);
  if (!table.ok()) {
    state.SkipWithError("no drive table");
    return;
  }
  qvb::dos::Interpreter interpreter(
      std::make_unique<qvb::dos::DriveTable>(std::move(table.value())));
  DiscardSink screen;
  NoKeys keys;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    interpreter.run("dir/s >D:\\LISTING.TXT", screen, keys);
  }
  if (screen.bytes != 0) {
    state.SkipWithError("dir/s printed an error");
    return;
  }
  state.counters["listing_bytes"] = static_cast<double>(fs::file_size(d.out / "LISTING.TXT"));
}
BENCHMARK(qvb_dir_s)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void find_printf(benchmark::State& state) {
  const Data& d = data();
  const std::string out = (d.out / "find-printf.txt").string();
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    if (!spawn_and_wait("/usr/bin/find", {d.tree.string(), "-printf", "%TY-%Tm-%Td %p\\n"}, out)) {
      state.SkipWithError("find failed");
      return;
    }
  }
}
BENCHMARK(find_printf)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void find_newermt(benchmark::State& state) {
  const Data& d = data();
  const std::string out = (d.out / "find-newermt.txt").string();
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    if (!spawn_and_wait("/usr/bin/find", {d.tree.string(), "-newermt", "2019-06-01"}, out)) {
      state.SkipWithError("find failed");
      return;
    }
  }
}
BENCHMARK(find_newermt)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred) {
        seconds[run.benchmark_name()] =
            run.real_accumulated_time / static_cast<double>(run.iterations);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto time_of = [&](const std::string& prefix) {
    const auto it = std::find_if(
        reporter.seconds.begin(), reporter.seconds.end(),
        [&](const auto& e) { return e.first == prefix || e.first.rfind(prefix + "/", 0) == 0; });
    return it == reporter.seconds.end() ? 0.0 : it->second;
  };
  const double ours = time_of("qvb_dir_s");
  const double printf_time = time_of("find_printf");
  const double newermt_time = time_of("find_newermt");
  if (ours > 0 && printf_time > 0) {
    std::printf("dir/s / find -printf: %.3fx (target <= 1.0)\n", ours / printf_time);
  }
  if (ours > 0 && newermt_time > 0) {
    std::printf("dir/s / find -newermt: %.3fx (target <= 2.0)\n", ours / newermt_time);
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("peak memory of the dir/s process: %.1f MB (target < 32 MB)\n",
              static_cast<double>(usage.ru_maxrss) / 1024.0);
  benchmark::Shutdown();
  return 0;
}
