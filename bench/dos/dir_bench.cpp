// The whole built `qvbcmd /c "dir/s >NUL"` over 100,000 files in 5,000 directories (made by
// make_dir_data.sh) against `find TREE -newermt 2019-06-01` and `find TREE -printf '%TY-%Tm-%Td
// %p\n'` writing to /dev/null, TZ set for every side (without it find re-reads /etc/localtime for
// each entry). Runs are interleaved; the medians, their ratios, the cores each side used
// ((user + sys) / wall) and qvbcmd's peak memory are printed. Usage: dir_bench [ROUNDS]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/timing.h"

namespace {

namespace fs = std::filesystem;
using qvb::test::Timing;

constexpr std::size_t kTopDirectories = 50;
constexpr int kDefaultRounds = 9;

// Runs `args` (a path, then its arguments) in `cwd` with only `env`, standard output to `out`.
Timing run(const std::vector<std::string>& args,
           const fs::path& cwd,
           const std::vector<std::string>& env,
           const fs::path& out = {}) {
  qvb::test::TimedCommand command;
  command.args = args;
  command.directory = cwd;
  command.extra_env = env;
  command.output = out;
  command.only_extra_env = true;
  return qvb::test::run_timed(command);
}

fs::path tree() {
  const fs::path dir = fs::path(QVB_BINARY_DIR) / "bench-data" / "dir-tree";
  const auto count = [&] {
    std::error_code ignored;
    return fs::is_directory(dir, ignored)
               ? static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}))
               : 0;
  };
  if (count() != kTopDirectories) {
    fs::remove_all(dir);
    const std::string script = std::string(QVB_SOURCE_DIR) + "/bench/dos/make_dir_data.sh";
    if (!run({"/bin/bash", script, dir.string()}, "/", {"PATH=/usr/bin:/bin"}).ok ||
        count() != kTopDirectories) {
      std::fprintf(stderr, "could not make the benchmark data in %s\n", dir.c_str());
      std::exit(1);
    }
  }
  return dir;
}

struct Side {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<Timing> runs;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRounds;
  const fs::path data = tree();
  const char* tz_now = std::getenv("TZ");  // NOLINT(concurrency-mt-unsafe): read once
  const std::string tz = std::string("TZ=") + (tz_now != nullptr && *tz_now ? tz_now : "UTC");
  const std::string qvbcmd = (fs::path(QVB_BINARY_DIR) / "apps" / "qvbcmd").string();
  std::vector<Side> sides = {
      {"qvbcmd dir/s >NUL",
       {qvbcmd, "/c", "dir/s >NUL"},
       {tz, "QVB_DRIVE_C=" + data.string(), "HOME=" + data.parent_path().string()},
       {}},
      {"find -newermt",
       {"/usr/bin/find", data.string(), "-newermt", "2019-06-01"},
       {tz, "PATH=/usr/bin:/bin"},
       {}},
      {"find -printf",
       {"/usr/bin/find", data.string(), "-printf", "%TY-%Tm-%Td %p\\n"},
       {tz, "PATH=/usr/bin:/bin"},
       {}},
  };
  // dir/s >NUL prints nothing at all when it works; anything else would be timed as an error.
  const fs::path said = data.parent_path() / "dir-bench-output.txt";
  if (!run(sides[0].args, data, sides[0].env, said).ok || fs::file_size(said) != 0) {
    std::fprintf(stderr, "%s printed something: see %s\n", sides[0].name, said.c_str());
    return 1;
  }
  for (int round = -1; round < rounds; ++round) {  // round -1 warms the caches
    for (Side& side : sides) {
      const Timing timing = run(side.args, data, side.env);
      if (!timing.ok) {
        std::fprintf(stderr, "%s failed\n", side.name);
        return 1;
      }
      if (round >= 0) {
        side.runs.push_back(timing);
      }
    }
  }
  std::vector<double> walls;
  long peak_kb = 0;
  for (const Side& side : sides) {
    std::vector<double> wall;
    std::vector<double> cpu;
    for (const Timing& t : side.runs) {
      wall.push_back(t.wall_s);
      cpu.push_back(t.cpu_s);
    }
    walls.push_back(qvb::test::median(wall));
    std::printf("%-20s median %8.1f ms, %.2f cores\n", side.name, walls.back() * 1e3,
                qvb::test::median(cpu) / walls.back());
    if (&side == &sides.front()) {
      for (const Timing& t : side.runs) {
        peak_kb = std::max(peak_kb, t.peak_kib);
      }
    }
  }
  std::printf("dir/s / find -newermt: %.3fx (target <= 0.5)\n", walls[0] / walls[1]);
  std::printf("dir/s / find -printf:  %.3fx\n", walls[0] / walls[2]);
  std::printf("peak memory of qvbcmd: %.1f MB (target < 32 MB)\n",
              static_cast<double>(peak_kb) / 1024.0);
  std::printf("%d interleaved rounds over %s\n", rounds, data.c_str());
  return 0;
}
