// A whole worker run, from start-up to the ready screen, on a drive of 100,000 files of which 300
// qualify (listing, selection, duplicate scan, staging, pkzip, erase of the loose copies, total),
// against the same work done by find -newermt, cp --preserve=timestamps, zip -q, rm and du.
// Prints the ratio of the two; the aim is at most 1.5.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "console/backend.h"
#include "console/console.h"
#include "dos/interpreter.h"
#include "dosfs/drives.h"
#include "handoff/record.h"
#include "host/command_host.h"
#include "tests/support/process.h"
#include "worker/command_lines.h"
#include "worker/run.h"

namespace {

namespace fs = std::filesystem;

const fs::path kData = fs::path(QVB_BINARY_DIR) / "bench-data" / "worker-run";
const fs::path kDrive = kData / "C";
const fs::path kTarget = kData / "A";
const fs::path kToolsStage = kData / "tools-stage";
constexpr int kQualifying = 300;

// Runs a program found on PATH; its standard output when `output` is given, else /dev/null.
bool spawn(const std::vector<std::string>& args, std::string* output = nullptr) {
  using qvb::test::Sink;
  const qvb::test::ProcessResult result = qvb::test::run_process(
      args, {output != nullptr ? Sink::kCapture : Sink::kDiscard, Sink::kInherit});
  if (output != nullptr) {
    *output += result.output;
  }
  return result.status == 0;
}

// The drive is made once by the data script; the hidden marker (no DOS listing shows it) says
// that it is complete.
bool ensure_data() {
  const fs::path marker = kDrive / ".complete";
  if (fs::exists(marker)) {
    return true;
  }
  fs::remove_all(kDrive);
  const std::string script = std::string(QVB_SOURCE_DIR) + "/bench/worker/make_run_data.sh";
  if (!spawn({"bash", script, kDrive.string()})) {
    return false;
  }
  std::ofstream(marker).put('\n');
  return true;
}

void empty_directory(const fs::path& directory) {
  fs::create_directories(directory);
  for (const auto& entry : fs::directory_iterator(directory)) {
    fs::remove_all(entry.path());
  }
}

// What a run leaves that would change the next one: the staging directory's contents and the
// version file (dated today, it would qualify).
void reset_drive() {
  empty_directory(kDrive / "QVBACKUP");
  fs::remove(kDrive / "VER.DAT");
  empty_directory(kTarget);
}

void BM_WorkerRunToReadyScreen(benchmark::State& state) {
  if (!ensure_data()) {
    state.SkipWithError("cannot make the benchmark drive");
    return;
  }
  qvb::dos::DriveEnvironment env;
  env.mapped['C' - 'A'] = kDrive.string();
  env.mapped['A' - 'A'] = kTarget.string();
  env.cwd = kDrive;
  for (auto _ : state) {
    state.PauseTiming();
    reset_drive();
    std::ofstream(kDrive / "qvdate.dat", std::ios::binary)
        << qvb::handoff::format({124, 6, 1, 1, 1, "A"});
    state.ResumeTiming();

    auto table = qvb::dos::DriveTable::create(env);
    qvb::dos::Interpreter interpreter(
        std::make_unique<qvb::dos::DriveTable>(std::move(table.value())));
    qvb::console::ScriptedBackend backend;
    backend.push_text("q");  // leaves at the ready screen
    qvb::console::Console console(backend);
    qvb::host::CommandHost host(interpreter, console);
    qvb::worker::run_worker(console, host);
  }
  // After the loop: not timed.
  const fs::path archive = kDrive / "QVBACKUP" / qvb::worker::archive_name_for_today();
  std::string listed;
  spawn({"unzip", "-Z1", archive.string()}, &listed);
  const auto members = std::count(listed.begin(), listed.end(), '\n');
  if (members != kQualifying) {
    state.SkipWithError(("the archive holds " + std::to_string(members) + " files").c_str());
  }
}

void BM_FindCpZipSameWork(benchmark::State& state) {
  if (!ensure_data()) {
    state.SkipWithError("cannot make the benchmark drive");
    return;
  }
  const fs::path archive = kToolsStage / qvb::worker::archive_name_for_today();
  for (auto _ : state) {
    state.PauseTiming();
    reset_drive();
    empty_directory(kToolsStage);
    state.ResumeTiming();

    std::string found;
    spawn({"find", kDrive.string(), "-type", "f", "-newermt", "2024-06-01", "!", "-iname", "*.ini",
           "!", "-name", ".*"},
          &found);
    std::vector<std::string> copy{"cp", "--preserve=timestamps", "-t", kToolsStage.string()};
    std::vector<std::string> staged{"zip", "-q", "-j", archive.string()};
    std::vector<std::string> erase{"rm", "-f"};
    std::istringstream lines(found);
    for (std::string line; std::getline(lines, line);) {
      copy.push_back(line);
      const std::string copied = (kToolsStage / fs::path(line).filename()).string();
      staged.push_back(copied);
      erase.push_back(copied);
    }
    if (copy.size() != 4 + kQualifying) {
      state.SkipWithError("find did not find the qualifying files");
      return;
    }
    spawn(copy);
    spawn(staged);
    spawn(erase);
    spawn({"du", "-sb", kToolsStage.string()});
  }
}

BENCHMARK(BM_WorkerRunToReadyScreen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FindCpZipSameWork)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Keeps the mean real time of each benchmark for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (!run.error_occurred) {
        seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto worker = reporter.seconds.find("BM_WorkerRunToReadyScreen/iterations:5/real_time");
  const auto tools = reporter.seconds.find("BM_FindCpZipSameWork/iterations:5/real_time");
  if (worker != reporter.seconds.end() && tools != reporter.seconds.end() && tools->second > 0) {
    std::printf("worker run / find+cp+zip: %.2f (aim: at most 1.5)\n",
                worker->second / tools->second);
  }
  return 0;
}
