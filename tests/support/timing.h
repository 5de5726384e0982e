// Whole programs timed from outside for benchmarks: a command's wall time, the CPU time of it and
// of every process it waited for, and its peak memory; rounds of several commands in turn (the
// order rotating, so that a busy machine slows all alike) summed up by medians.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qvb::test {

struct Timing {
  bool ok = false;  // started and exited with 0
  double wall_s = 0;
  double cpu_s = 0;  // user + system
  long peak_kib = 0;
};

struct TimedCommand {
  std::vector<std::string> args;       // a program found on PATH and its arguments; no shell
  std::filesystem::path directory;     // where it runs; empty: here
  std::vector<std::string> extra_env;  // "NAME=value" added to ours
  std::filesystem::path input = {};    // standard input; empty: /dev/null
  std::filesystem::path output = {};   // standard output, made anew; empty: /dev/null
  bool only_extra_env = false;         // run with `extra_env` alone instead of ours added to
};

inline double seconds_of(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Runs the command (its output thrown away unless it names a file) and waits for it.
inline Timing run_timed(const TimedCommand& command) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr && !command.only_extra_env; ++e) {
    env_text.emplace_back(*e);
  }
  env_text.insert(env_text.end(), command.extra_env.begin(), command.extra_env.end());
  std::vector<char*> envp;
  for (std::string& e : env_text) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  std::vector<std::string> args = command.args;
  std::vector<char*> argv;
  for (std::string& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string input = command.input.empty() ? "/dev/null" : command.input.string();
  const std::string output = command.output.empty() ? "/dev/null" : command.output.string();
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (!command.directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, command.directory.c_str());
  }
  Timing timing;
  pid_t pid = 0;
  const auto start = std::chrono::steady_clock::now();
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return timing;
  }
  int status = 0;
  rusage usage{};
  pid_t waited = -1;
  do {
    waited = wait4(pid, &status, 0, &usage);
  } while (waited < 0 && errno == EINTR);
  if (waited != pid) {
    return timing;  // not ours to wait for (ECHILD): no figures, and not ok
  }
  timing.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  timing.cpu_s = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
  timing.peak_kib = usage.ru_maxrss;
  timing.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return timing;
}

inline double median(std::vector<double> values) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// One side of a comparison: its command (or a run of its own making), what to do untimed before
// each run (remove the last output), and the file whose size is reported.
struct Contender {
  std::string name;
  TimedCommand command;
  std::function<Timing()> run;  // used instead of `command` when set
  std::function<void()> before;
  std::filesystem::path output;
};

struct Figures {
  std::string name;
  double wall_s = 0;  // medians
  double cpu_s = 0;
  double cores = 0;  // cpu over wall
  long peak_kib = 0;
  std::uintmax_t output_bytes = 0;
  bool ok = true;
};

// `rounds` runs of every contender, in turn and in a rotating order; the medians of each.
inline std::vector<Figures> compare(const std::vector<Contender>& contenders, int rounds) {
  std::vector<std::vector<Timing>> runs(contenders.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < contenders.size(); ++k) {
      const std::size_t i = (k + static_cast<std::size_t>(round)) % contenders.size();
      if (contenders[i].before) {
        contenders[i].before();
      }
      runs[i].push_back(contenders[i].run ? contenders[i].run() : run_timed(contenders[i].command));
    }
  }
  std::vector<Figures> figures;
  for (std::size_t i = 0; i < contenders.size(); ++i) {
    Figures f;
    f.name = contenders[i].name;
    std::vector<double> wall;
    std::vector<double> cpu;
    std::vector<double> cores;
    for (const Timing& t : runs[i]) {
      f.ok = f.ok && t.ok;
      wall.push_back(t.wall_s);
      cpu.push_back(t.cpu_s);
      cores.push_back(t.wall_s > 0 ? t.cpu_s / t.wall_s : 0);
      f.peak_kib = std::max(f.peak_kib, t.peak_kib);
    }
    f.wall_s = median(wall);
    f.cpu_s = median(cpu);
    f.cores = median(cores);
    std::error_code ignored;
    if (!contenders[i].output.empty()) {
      f.output_bytes = std::filesystem::file_size(contenders[i].output, ignored);
      if (ignored) {
        f.output_bytes = 0;
      }
    }
    figures.push_back(f);
  }
  return figures;
}

// A table of the figures, each wall time also as a ratio to the `base`-th contender's.
inline void print_figures(const std::vector<Figures>& figures, std::size_t base) {
  std::printf("%-28s %9s %9s %6s %10s %9s %12s %7s\n", "program", "wall s", "cpu s", "cores",
              "wall/base", "peak MiB", "output", "size/base");
  for (const Figures& f : figures) {
    const Figures& b = figures[base];
    std::printf("%-28s %9.3f %9.3f %6.2f %10.3f %9.1f %12ju %7.4f%s\n", f.name.c_str(), f.wall_s,
                f.cpu_s, f.cores, b.wall_s > 0 ? f.wall_s / b.wall_s : 0,
                static_cast<double>(f.peak_kib) / 1024, f.output_bytes,
                b.output_bytes > 0
                    ? static_cast<double>(f.output_bytes) / static_cast<double>(b.output_bytes)
                    : 0,
                f.ok ? "" : "  (FAILED)");
  }
}

}  // namespace qvb::test
