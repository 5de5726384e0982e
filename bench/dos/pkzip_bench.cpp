// zip_add against Info-ZIP's `zip -q -6` on the same 300 files (about 85 MB of text and binary
// data made by make_pkzip_data.sh), with the time and size ratios printed at the end of the run.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "dos/archive.h"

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

void report_size(benchmark::State& state, const fs::path& archive) {
  state.counters["archive_bytes"] = static_cast<double>(fs::file_size(archive));
  std::uint64_t input = 0;
  for (const fs::path& file : data().files) {
    input += fs::file_size(file);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(input) * state.iterations());
}

void zip_add_archive(benchmark::State& state) {
  const Data& d = data();
  const fs::path archive = archive_path("QVB.ZIP");
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    state.PauseTiming();
    fs::remove(archive);
    state.ResumeTiming();
    const qvb::dos::Status status = qvb::dos::zip_add(archive, d.members, {});
    if (!status.ok()) {
      state.SkipWithError("zip_add failed");
      return;
    }
  }
  report_size(state, archive);
}
BENCHMARK(zip_add_archive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void info_zip_archive(benchmark::State& state) {
  const Data& d = data();
  const fs::path archive = archive_path("INFOZIP.ZIP");
  std::vector<std::string> args{"-q", "-6", "-j", archive.string()};
  for (const fs::path& file : d.files) {
    args.push_back(file.string());
  }
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    state.PauseTiming();
    fs::remove(archive);
    state.ResumeTiming();
    if (!spawn_and_wait("/usr/bin/zip", args)) {
      state.SkipWithError("zip failed");
      return;
    }
  }
  report_size(state, archive);
}
BENCHMARK(info_zip_archive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Keeps each run's time per iteration and archive size for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  struct Figures {
    double seconds = 0;
    double bytes = 0;
  };
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred) {
        const auto bytes = run.counters.find("archive_bytes");
        figures[run.benchmark_name()] = {
            run.real_accumulated_time / static_cast<double>(run.iterations),
            bytes == run.counters.end() ? 0.0 : bytes->second.value};
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, Figures> figures;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto find = [&](const std::string& prefix) {
    return std::find_if(reporter.figures.begin(), reporter.figures.end(),
                        [&](const auto& entry) { return entry.first.rfind(prefix + "/", 0) == 0; });
  };
  const auto ours = find("zip_add_archive");
  const auto theirs = find("info_zip_archive");
  if (ours != reporter.figures.end() && theirs != reporter.figures.end() &&
      theirs->second.seconds > 0 && theirs->second.bytes > 0) {
    std::printf("zip_add / zip -q -6: time %.3fx, size %.4fx\n",
                ours->second.seconds / theirs->second.seconds,
                ours->second.bytes / theirs->second.bytes);
  }
  benchmark::Shutdown();
  return 0;
}
