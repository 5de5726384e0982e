// The whole built `qvbcmd /c "dir/s >NUL"` against `find TREE -newermt 2019-06-01` (which, like
// dir/s, reads every directory and the time of every entry), TZ set for both (without it find
// re-reads /etc/localtime for each entry), on three trees made on first use: a deep binary tree
// of small directories and a flat one of large directories (make_dir_shapes.sh), and a tree of
// 1,000,000 files in 50,000 directories (make_dir_data.sh). Both programs run on all the cores
// this process may use and on one (taskset, both on the CPU that was idlest just before), the four
// in interleaved rounds; the medians, their ratios, the cores each used ((user + sys) / wall),
// peak memory, the load average and the CPU of the one-core runs are printed, and beside the
// aims the one-core ratio of processor time, which load moves less than wall time.
// Usage: dir_bench [ROUNDS [TREE...]]   (TREE: deep, flat, million)
#include <sched.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/timing.h"

namespace {

namespace fs = std::filesystem;
using qvb::test::Contender;
using qvb::test::Figures;

constexpr int kDefaultRounds = 7;

struct Tree {
  const char* name;
  const char* what;
  std::vector<std::string> make;  // the script and its arguments before the directory
};

const fs::path kData = fs::path(QVB_BINARY_DIR) / "bench-data";

qvb::test::TimedCommand command(const std::vector<std::string>& args,
                                const fs::path& cwd,
                                const std::vector<std::string>& env) {
  qvb::test::TimedCommand c;
  c.args = args;
  c.directory = cwd;
  c.extra_env = env;
  c.only_extra_env = true;
  return c;
}

// The tree, made when it is not there whole (each script leaves a mark when done).
bool ensure_tree(const Tree& tree, const fs::path& dir) {
  const fs::path mark = dir / ".complete";
  if (fs::exists(mark)) {
    return true;
  }
  fs::remove_all(dir);
  std::vector<std::string> args = {"/bin/bash"};
  args.insert(args.end(), tree.make.begin(), tree.make.end());
  args.push_back(dir.string());
  if (!qvb::test::run_timed(command(args, "/", {"PATH=/usr/bin:/bin"})).ok) {
    return false;
  }
  std::FILE* done = std::fopen(mark.c_str(), "w");
  return done != nullptr && std::fclose(done) == 0;
}

int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return ::sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1;
}

// Idle time of each CPU so far (idle and I/O wait, in clock ticks), from /proc/stat.
std::map<int, unsigned long long> idle_ticks() {
  std::map<int, unsigned long long> idle;
  std::ifstream stat("/proc/stat");
  std::string line;
  while (std::getline(stat, line)) {
    int cpu = -1;
    std::array<unsigned long long, 5> ticks{};  // user nice system idle iowait
    if (std::sscanf(line.c_str(), "cpu%d %llu %llu %llu %llu %llu", &cpu, &ticks[0], &ticks[1],
                    &ticks[2], &ticks[3], &ticks[4]) == 6) {
      idle[cpu] = ticks[3] + ticks[4];
    }
  }
  return idle;
}

// The usable CPU that was idlest over a short look: other programs on a shared machine (and
// other benchmarks, which pin to the first CPU) would otherwise halve what one core gets. Both
// programs of a round run on the same CPU.
int idlest_cpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) != 0) {
    return 0;
  }
  const std::map<int, unsigned long long> before = idle_ticks();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::map<int, unsigned long long> after = idle_ticks();
  int best = -1;
  unsigned long long best_idle = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) {
      continue;
    }
    const auto was = before.find(cpu);
    const auto now = after.find(cpu);
    const unsigned long long idle =
        was != before.end() && now != after.end() ? now->second - was->second : 0;
    if (best < 0 || idle > best_idle) {
      best = cpu;
      best_idle = idle;
    }
  }
  return std::max(best, 0);
}

Contender on_one_core(Contender contender, int cpu) {
  contender.name += " (one core)";
  contender.command.args.insert(contender.command.args.begin(),
                                {"/usr/bin/taskset", "-c", std::to_string(cpu)});
  return contender;
}

std::string load_average() {
  std::array<double, 3> load{};
  if (::getloadavg(load.data(), 3) != 3) {
    return "unknown";
  }
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text.data();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRounds;
  const std::string source = std::string(QVB_SOURCE_DIR) + "/bench/dos/";
  const std::vector<Tree> all_trees = {
      {"deep",
       "a binary tree of 16,384 directories of 6 files",
       {source + "make_dir_shapes.sh", "deep"}},
      {"flat", "10 directories of 10,000 files", {source + "make_dir_shapes.sh", "flat"}},
      {"million", "1,000,000 files in 50,000 directories", {source + "make_dir_data.sh", "500"}},
  };
  std::vector<Tree> trees;
  for (const Tree& tree : all_trees) {
    const bool named = std::any_of(argv + std::min(argc, 2), argv + argc,
                                   [&](const char* arg) { return tree.name == std::string(arg); });
    if (argc <= 2 || named) {
      trees.push_back(tree);
    }
  }
  const char* tz_now = std::getenv("TZ");  // NOLINT(concurrency-mt-unsafe): read once
  const std::string tz = std::string("TZ=") + (tz_now != nullptr && *tz_now ? tz_now : "UTC");
  const std::string qvbcmd = (fs::path(QVB_BINARY_DIR) / "apps" / "qvbcmd").string();
  struct Aim {
    std::string what;
    double value;
    double limit;
  };
  std::vector<Aim> aims;
  std::vector<Aim> cpu_ratios;
  bool all_ok = true;
  for (const Tree& tree : trees) {
    const fs::path dir = kData / ("dir-" + std::string(tree.name));
    if (!ensure_tree(tree, dir)) {
      std::fprintf(stderr, "could not make the benchmark data in %s\n", dir.c_str());
      return 1;
    }
    // dir/s >NUL prints nothing at all when it works; anything else would be timed as an error.
    const fs::path said = kData / "dir-bench-output.txt";
    qvb::test::TimedCommand check =
        command({qvbcmd, "/c", "dir/s >NUL"}, dir, {tz, "QVB_DRIVE_C=" + dir.string()});
    check.output = said;
    if (!qvb::test::run_timed(check).ok || fs::file_size(said) != 0) {
      std::fprintf(stderr, "dir/s printed something: see %s\n", said.c_str());
      return 1;
    }
    Contender ours;
    ours.name = "qvbcmd dir/s >NUL";
    ours.command = command({qvbcmd, "/c", "dir/s >NUL"}, dir,
                           {tz, "QVB_DRIVE_C=" + dir.string(), "HOME=" + kData.string()});
    Contender find;
    find.name = "find -newermt";
    find.command = command({"/usr/bin/find", dir.string(), "-newermt", "2019-06-01"}, dir,
                           {tz, "PATH=/usr/bin:/bin"});
    qvb::test::run_timed(ours.command);  // warms the caches
    qvb::test::run_timed(find.command);
    const int cpu = idlest_cpu();
    std::printf("\n== %s: %s, %d interleaved rounds, load average %s, one core: CPU %d ==\n",
                tree.name, tree.what, rounds, load_average().c_str(), cpu);
    const std::vector<Figures> four =
        qvb::test::compare({ours, find, on_one_core(ours, cpu), on_one_core(find, cpu)}, rounds);
    const std::vector<Figures> wide(four.begin(), four.begin() + 2);
    const std::vector<Figures> narrow(four.begin() + 2, four.end());
    std::printf("All %d cores:\n", usable_cores());
    qvb::test::print_figures(wide, 1);
    std::printf("One core:\n");
    qvb::test::print_figures(narrow, 1);
    std::printf("Load average after: %s\n", load_average().c_str());
    for (const auto* side : {&wide, &narrow}) {
      all_ok =
          all_ok && std::all_of(side->begin(), side->end(), [](const Figures& f) { return f.ok; });
    }
    aims.push_back({std::string(tree.name) + ", all cores: dir/s / find",
                    wide[0].wall_s / wide[1].wall_s, 0.5});
    aims.push_back({std::string(tree.name) + ", one core: dir/s / find",
                    narrow[0].wall_s / narrow[1].wall_s, 1.0});
    aims.push_back({std::string(tree.name) + ": dir/s all cores / one core",
                    wide[0].wall_s / narrow[0].wall_s, 1.0});
    // What a loaded machine moves least: the processor time each spent, one core.
    cpu_ratios.push_back({std::string(tree.name) + ", one core: dir/s / find, cpu time",
                          narrow[0].cpu_s / narrow[1].cpu_s, 0});
  }
  std::printf("\nGoals:\n");
  for (const Aim& aim : aims) {
    std::printf("  %-44s %7.3f  (aim: at most %.2f)%s\n", aim.what.c_str(), aim.value, aim.limit,
                aim.value <= aim.limit ? "" : "  MISSED");
  }
  for (const Aim& ratio : cpu_ratios) {
    std::printf("  %-44s %7.3f\n", ratio.what.c_str(), ratio.value);
  }
  return all_ok ? 0 : 1;
}
