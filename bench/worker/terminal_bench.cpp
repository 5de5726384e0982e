// The terminal backend on a pseudo-terminal of its own: printing into the inner window, the copy
// loop's lines through the command host against no terminal at all, and what a wait for a key
// costs the CPU.
#include <benchmark/benchmark.h>
#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "console/console.h"
#include "console/terminal.h"
#include "dos/interpreter.h"
#include "dosfs/drives.h"
#include "host/command_host.h"
#include "tests/support/timing.h"
#include "worker/frame.h"

namespace {

using qvb::console::Console;
using qvb::console::TerminalBackend;
using qvb::console::TerminalOptions;

// An 80x25 pseudo-terminal whose far side is read (and thrown away) by a thread, as a terminal
// emulator would, so that output never blocks.
class Pty {
 public:
  Pty() {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (openpty(&master_fd, &slave_fd, nullptr, nullptr, &size) != 0) {
      throw std::runtime_error("openpty failed");
    }
    drain = std::thread([this] {
      char buffer[65536];
      for (;;) {
        const ssize_t n = read(master_fd, buffer, sizeof buffer);
        if (n <= 0) {
          return;  // EIO once every copy of the terminal side is closed
        }
        bytes_read += static_cast<std::size_t>(n);
      }
    });
  }
  ~Pty() {
    close(slave_fd);
    drain.join();
    close(master_fd);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  TerminalOptions options() const {
    TerminalOptions options;
    options.input_fd = slave_fd;
    options.output_fd = slave_fd;
    options.mouse = false;
    return options;
  }
  std::size_t bytes() const { return bytes_read; }

 private:
  int master_fd = -1;
  int slave_fd = -1;
  std::atomic<std::size_t> bytes_read{0};
  std::thread drain;
};

double thread_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The worker's opening: full window, title and status lines, frame, inner window.
void open_stage(Console& console) {
  qvb::console::Screen& screen = console.screen();
  screen.set_window(1, 24);
  screen.clear();
  screen.locate(2, 2);
  screen.print_line("Searching all directories and subdirectories...");
  screen.locate(22, 35);
  screen.print_line("please wait");
  qvb::worker::draw_frame(screen);
  console.present_now();
}

constexpr int kLines = 10000;

// 10,000 listing lines into rows 5 to 20, shown as the worker shows them: at most every refresh
// interval, and once at the end.
void print_lines_into_inner_window(benchmark::State& state) {
  Pty pty;
  TerminalBackend backend(pty.options());
  Console console(backend);
  open_stage(console);
  const std::size_t before = pty.bytes();
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    for (int line = 0; line < kLines; ++line) {
      console.screen().print_line("FILE" + std::to_string(line) +
                                  ".TXT       1 /  30 /  94 in directory \\DOCS");
      console.present_if_due();
    }
    console.present_now();
  }
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kLines,
                                                 benchmark::Counter::kIsRate);
  state.counters["bytes_out"] = static_cast<double>(pty.bytes() - before);
}
BENCHMARK(print_lines_into_inner_window)->Unit(benchmark::kMillisecond);

// The backend's worst case: every line shown at once, so each one redraws the scrolled window.
void print_lines_presenting_each(benchmark::State& state) {
  Pty pty;
  TerminalBackend backend(pty.options());
  Console console(backend);
  open_stage(console);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    for (int line = 0; line < kLines; ++line) {
      console.screen().print_line("FILE" + std::to_string(line) +
                                  ".TXT       1 /  30 /  94 in directory \\DOCS");
      console.present_now();
    }
  }
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kLines,
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(print_lines_presenting_each)->Unit(benchmark::kMillisecond)->Iterations(3);

// The staging loop's screen: 100,000 copies, each the worker's own line and the copy command's
// output, through the command host into the inner window. The sources are missing, so that the
// copies cost the file system nothing and the lines are all that is measured: headless (no
// terminal), into the terminal at the console's frame rate, and into the terminal with every
// command shown (as the host once drew), in turn; medians, ratios to headless, cores.
constexpr int kCopyLines = 100000;

enum class Showing { Headless, FrameRate, EveryCommand };

// The terminal backend, counting the times it is asked to show the screen.
class CountingTerminal : public TerminalBackend {
 public:
  using TerminalBackend::TerminalBackend;
  void present(qvb::console::Screen& screen) override {
    ++presents;
    TerminalBackend::present(screen);
  }
  int presents = 0;
};

struct TerminalFigures {
  std::size_t bytes = 0;
  int presents = 0;
};

qvb::test::Timing copy_lines(Showing showing,
                             const std::filesystem::path& root,
                             TerminalFigures& out) {
  qvb::dosfs::DriveEnvironment env;
  env.mapped['C' - 'A'] = root.string();
  env.cwd = root;
  auto table = qvb::dosfs::DriveTable::create(env);
  if (!table.ok()) {
    return {};
  }
  qvb::dos::Interpreter interpreter(
      std::make_unique<qvb::dosfs::DriveTable>(std::move(table.value())));
  std::optional<Pty> pty;
  std::optional<CountingTerminal> terminal;
  qvb::console::Backend headless;
  if (showing != Showing::Headless) {
    pty.emplace();
    terminal.emplace(pty->options());
  }
  Console console(terminal ? static_cast<qvb::console::Backend&>(*terminal) : headless);
  qvb::host::CommandHost host(interpreter, console);
  open_stage(console);
  const std::size_t before = pty ? pty->bytes() : 0;
  const double cpu_before = thread_cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  for (int line = 0; line < kCopyLines; ++line) {
    const std::string command = "copy C:\\DOCS\\F" + std::to_string(line) + ".TXT \\qvbackup";
    console.screen().print_line(command);
    host.run(command);
    if (showing == Showing::EveryCommand) {
      console.present_now();
    }
  }
  console.present_now();
  qvb::test::Timing timing;
  timing.ok = true;
  timing.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  timing.cpu_s = thread_cpu_seconds() - cpu_before;
  out.bytes = pty ? pty->bytes() - before : 0;
  out.presents = terminal ? terminal->presents : 0;
  return timing;
}

// The three showings of the copy loop, in turn, three rounds.
void copy_lines_through_the_host(benchmark::State& state) {
  // An empty drive C:, so that every copy finds its source missing.
  const std::filesystem::path drive =
      std::filesystem::temp_directory_path() / ("qvb-terminal-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(drive);
  const std::vector<std::pair<std::string, Showing>> showings = {
      {"headless", Showing::Headless},
      {"terminal, frame rate", Showing::FrameRate},
      {"terminal, every command", Showing::EveryCommand}};
  std::vector<TerminalFigures> terminal(showings.size());
  std::vector<qvb::test::Contender> contenders;
  for (std::size_t k = 0; k < showings.size(); ++k) {
    qvb::test::Contender contender;
    contender.name = showings[k].first;
    contender.run = [&, k] { return copy_lines(showings[k].second, drive, terminal[k]); };
    contenders.push_back(std::move(contender));
  }
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    const std::vector<qvb::test::Figures> figures = qvb::test::compare(contenders, 3);
    std::printf("\n%d copy lines through the command host, medians of 3 interleaved rounds:\n",
                kCopyLines);
    qvb::test::print_figures(figures, 0);
    for (std::size_t k = 1; k < showings.size(); ++k) {
      std::printf("%-28s %d showings, %zu bytes to the terminal in its last round\n",
                  showings[k].first.c_str(), terminal[k].presents, terminal[k].bytes);
    }
    state.counters["frame_rate_over_headless"] = figures[1].wall_s / figures[0].wall_s;
    state.counters["every_command_over_headless"] = figures[2].wall_s / figures[0].wall_s;
    if (!figures[0].ok || !figures[1].ok || !figures[2].ok) {
      state.SkipWithError("a run could not set up its drive");
    }
  }
  std::filesystem::remove_all(drive);
}
BENCHMARK(copy_lines_through_the_host)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// A question waiting five seconds for a key that does not come, polling as the worker polls.
// It must cost under 1% of a core.
void wait_for_key_five_seconds(benchmark::State& state) {
  Pty pty;
  TerminalBackend backend(pty.options());
  Console console(backend);
  open_stage(console);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    const double cpu_before = thread_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(5);
    long reads = 0;
    while (std::chrono::steady_clock::now() < end) {
      benchmark::DoNotOptimize(console.read_key());
      ++reads;
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = thread_cpu_seconds() - cpu_before;
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
    state.counters["cpu_ms"] = cpu * 1000.0;
    state.counters["reads"] = static_cast<double>(reads);
    if (cpu / wall >= 0.01) {
      state.SkipWithError("waiting for a key used 1% of a core or more");
    }
  }
}
BENCHMARK(wait_for_key_five_seconds)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  setenv("TERM", "xterm-256color", 0);  // the pseudo-terminal needs a type; keep the user's
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
