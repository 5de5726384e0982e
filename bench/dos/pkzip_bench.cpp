// pkzip as a user runs it, `qvbcmd /c "pkzip ARCHIVE"`, against the programs a user would pick
// instead: tar piped into pigz -6, 7-Zip's ZIP writer at -mx=5 and Info-ZIP's zip -6 (which uses
// one core). Three sets made on first use by make_pkzip_sets.sh: 20,000 small files, 1 GiB of
// 1-4 MB files, and three files of 200 MiB to 1.2 GiB. On each set every program runs on 1, 2, 4,
// 8 and all the cores this process may use (taskset), in interleaved rounds (ROUNDS on the small
// set, half as many on the medium one and one on the large one, which take minutes a round); the
// medians, the ratio to pigz, the archive sizes and the peak memory are printed, and pkzip's time
// against the limit: one core of libdeflate at level 6 on the same files divided by the cores,
// measured in every round among the programs (so that it sees their load) and taken as a median.
// Then pkzip's peak memory with a 2 GB file among its inputs, and with 100,000 small files. The
// data (about 3.2 GB) is made once under build/bench-data, or under DIR/pkzip with
// QVB_BENCH_DATA=DIR (/var/tmp/qvb-bench, say), where it outlives the build tree.
// PKZIP_BENCH_QVBCMD names another qvbcmd to measure (an older build, say).
// Usage: pkzip_bench [ROUNDS] [--set NAME] [--cores N,N...] [--no-peers]
// --set, --cores and --no-peers narrow a run to the sets and core counts being worked on (pkzip
// and the limit only, with --no-peers), and leave out the runs with a 2 GB file and 100,000 files;
// without them every set, core count and peer runs.
#include <libdeflate.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/timing.h"

namespace {

namespace fs = std::filesystem;
using qvb::test::Contender;
using qvb::test::Figures;

fs::path data_root() {
  const char* kept = std::getenv("QVB_BENCH_DATA");
  return kept != nullptr && *kept != '\0' ? fs::path(kept) / "pkzip"
                                          : fs::path(QVB_BINARY_DIR) / "bench-data";
}
const fs::path kRoot = data_root();  // drive C: of qvbcmd
const fs::path kSets = kRoot / "pkzip-sets";
const fs::path kLarge = kRoot / "pkzip-2gb";
const fs::path kArchives = kRoot / "archives";
const fs::path kMany = kRoot / "pkzip-many";
constexpr int kManyFiles = 100000;

fs::path qvbcmd_path() {
  const char* other = std::getenv("PKZIP_BENCH_QVBCMD");
  return other != nullptr ? fs::path(other) : fs::path(QVB_BINARY_DIR) / "apps" / "qvbcmd";
}
const fs::path kQvbcmd = qvbcmd_path();

struct Set {
  const char* name;
  const char* what;
  int rounds_divisor;  // of ROUNDS, at least one round
  bool one_round;
};
constexpr Set kSetList[] = {
    {"small", "20,000 files of 1-16 KB, 174 MB", 1, false},
    {"medium", "416 files of 1-4 MB, 1 GiB", 2, false},
    {"large", "3 files of 200 MiB, 600 MiB and 1.2 GiB", 1, true},
};

bool ensure_data() {
  if (fs::exists(kSets / "complete")) {
    return true;
  }
  const std::string script = std::string(QVB_SOURCE_DIR) + "/bench/dos/make_pkzip_sets.sh";
  return qvb::test::run_process({"bash", script, kSets.string()}, false).status == 0 &&
         fs::exists(kSets / "complete");
}

bool on_path(const std::string& program) {
  return qvb::test::run_process({"sh", "-c", "command -v " + program}, false).status == 0;
}

// The CPUs this process may use, lowest first: the first N of them make a run on N cores.
std::vector<int> usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &set)) {
        cpus.push_back(cpu);
      }
    }
  }
  return cpus;
}

std::string cpu_list(const std::vector<int>& cpus, std::size_t count) {
  std::string list;
  for (std::size_t i = 0; i < count; ++i) {
    list += (i > 0 ? "," : "") + std::to_string(cpus[i]);
  }
  return list;
}

// The archive goes to C:\ARCHIVES, outside the directory archived, like every peer's output.
Contender qvbcmd(const fs::path& dir, const std::string& archive) {
  Contender c;
  c.name = "qvbcmd pkzip";
  c.command = {{kQvbcmd.string(), "/c", "pkzip \\ARCHIVES\\" + archive},
               dir,
               {"QVB_DRIVE_C=" + kRoot.string()}};
  c.before = [=] { fs::remove(kArchives / archive); };
  c.output = kArchives / archive;
  return c;
}

Contender peer(const std::string& name,
               const fs::path& dir,
               std::vector<std::string> args,
               const std::string& output) {
  Contender c;
  c.name = name;
  c.command = {std::move(args), dir, {}};
  c.before = [=] { fs::remove(kArchives / output); };
  c.output = kArchives / output;
  return c;
}

Contender on_cores(Contender contender, const std::string& cpus) {
  contender.command.args.insert(contender.command.args.begin(), {"taskset", "-c", cpus});
  return contender;
}

// One line of a goal: the value, the limit and whether it was met.
struct Aim {
  std::string what;
  double value = 0;
  double limit = 0;
};

void print_aims(const std::vector<Aim>& aims) {
  for (const Aim& aim : aims) {
    std::printf("  %-52s %7.3f  (aim: at most %.2f)%s\n", aim.what.c_str(), aim.value, aim.limit,
                aim.value <= aim.limit ? "" : "  MISSED");
  }
}

// A 2 GB file (sparse: it costs no disk) beside the medium set.
bool ensure_large_data() {
  fs::create_directories(kLarge);
  for (const auto& entry : fs::directory_iterator(kSets / "medium")) {
    const fs::path link = kLarge / entry.path().filename();
    std::error_code ignored;
    if (!fs::exists(link, ignored)) {
      fs::create_hard_link(entry.path(), link);
    }
  }
  const fs::path big = kLarge / "HUGE.DAT";
  std::error_code error;
  if (!fs::exists(big, error)) {
    fs::copy_file(kSets / "medium" / "PART001.DAT", big);
    fs::resize_file(big, std::uintmax_t{2} << 30);
  }
  return fs::file_size(big) == std::uintmax_t{2} << 30;
}

// The first `most` bytes of the small set's files, in name order. Read a piece at a time
// here and below: the peak memory of each program measured counts this process's too (a spawned
// child starts as a copy of it).
std::string small_set_bytes(std::size_t most) {
  std::vector<fs::path> small;
  for (const auto& entry : fs::directory_iterator(kSets / "small")) {
    small.push_back(entry.path());
  }
  std::sort(small.begin(), small.end());
  std::string stream;
  for (const fs::path& file : small) {
    std::ifstream in(file, std::ios::binary);
    stream.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (stream.size() >= most) {
      break;
    }
  }
  return stream;
}

// 100,000 files of 200 B-3 KB cut from the small set's bytes, in one directory.
bool ensure_many_data() {
  if (fs::exists(kMany / "complete")) {
    return true;
  }
  fs::remove_all(kMany);
  fs::create_directories(kMany / "files");
  const std::string stream = small_set_bytes(std::size_t{4} << 20);
  if (stream.size() < 4096) {
    return false;
  }
  std::size_t at = 0;
  for (int i = 0; i < kManyFiles; ++i) {
    const std::size_t size = 200 + static_cast<std::size_t>(i) * 7919 % 2800;
    if (at + size > stream.size()) {
      at = 0;
    }
    std::array<char, 32> name{};
    std::snprintf(name.data(), name.size(), "F%06d.TXT", i);
    std::ofstream(kMany / "files" / name.data(), std::ios::binary)
        .write(stream.data() + at, static_cast<std::streamsize>(size));
    at += size;
  }
  std::ofstream(kMany / "complete") << "done\n";
  return true;
}

// One core of libdeflate at level 6 on every file of `dir`, in pieces as pkzip cuts them: the
// seconds the deflating took.
double deflate_limit_s(const fs::path& dir) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  const std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
      libdeflate_alloc_compressor(6), &libdeflate_free_compressor);
  std::vector<char> in(kPiece);
  std::vector<char> out(libdeflate_deflate_compress_bound(compressor.get(), kPiece));
  std::chrono::steady_clock::duration spent{};
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::ifstream file(entry.path(), std::ios::binary);
    do {
      file.read(in.data(), static_cast<std::streamsize>(in.size()));
      const auto length = static_cast<std::size_t>(file.gcount());
      const auto start = std::chrono::steady_clock::now();
      libdeflate_deflate_compress(compressor.get(), in.data(), length, out.data(), out.size());
      spent += std::chrono::steady_clock::now() - start;
    } while (file);
  }
  return std::chrono::duration<double>(spent).count();
}

// The limit on `cores` cores as a contender of its own, measured again in every round beside the
// programs, so that it sees the same load they do and its median moves with theirs.
Contender limit_on(const fs::path& dir, std::size_t cores) {
  Contender c;
  c.name = "limit (libdeflate -6 / cores)";
  c.run = [=] {
    qvb::test::Timing timing;
    timing.wall_s = deflate_limit_s(dir) / static_cast<double>(cores);
    timing.cpu_s = timing.wall_s;
    timing.ok = true;
    return timing;
  };
  return c;
}

double ratio(const Figures& a, const Figures& b) {
  return b.wall_s > 0 ? a.wall_s / b.wall_s : 0;
}

// What one run measures: by default everything.
struct Choice {
  int rounds = 3;
  std::string set;                 // empty: every set
  std::vector<std::size_t> cores;  // empty: 1, 2, 4, 8 and all
  bool peers = true;
  bool narrowed() const { return !set.empty() || !cores.empty() || !peers; }
};

bool parse_choice(int argc, char** argv, Choice& choice) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--no-peers") {
      choice.peers = false;
    } else if (arg == "--set" && i + 1 < argc) {
      choice.set = argv[++i];
    } else if (arg == "--cores" && i + 1 < argc) {
      for (const char* at = argv[++i]; *at != '\0';) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(at, &end, 10);
        if (end == at || n == 0) {
          return false;
        }
        choice.cores.push_back(n);
        at = *end == ',' ? end + 1 : end;
      }
    } else if (!arg.empty() && arg[0] != '-') {
      choice.rounds = std::max(1, std::atoi(arg.c_str()));
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Choice choice;
  if (!parse_choice(argc, argv, choice)) {
    std::fprintf(stderr,
                 "usage: pkzip_bench [ROUNDS] [--set NAME] [--cores N,N...] [--no-peers]\n");
    return 2;
  }
  const int rounds = choice.rounds;
  if (!fs::exists(kQvbcmd) || !ensure_data()) {
    std::fprintf(stderr, "pkzip_bench: needs %s and the data in %s\n", kQvbcmd.c_str(),
                 kSets.c_str());
    return 1;
  }
  fs::create_directories(kArchives);
  const std::string seven_zip = on_path("7z") ? "7z" : "7zz";
  const std::string archives = kArchives.string() + "/";
  const std::vector<int> cpus = usable_cpus();
  std::vector<std::size_t> core_counts;
  for (const std::size_t n : {1, 2, 4, 8}) {
    if (n < cpus.size()) {
      core_counts.push_back(n);
    }
  }
  core_counts.push_back(cpus.size());
  if (!choice.cores.empty()) {
    core_counts.clear();
    for (const std::size_t n : choice.cores) {
      core_counts.push_back(std::min(n, cpus.size()));
    }
  }

  bool all_ok = true;
  std::vector<Aim> aims;
  for (const Set& set : kSetList) {
    if (!choice.set.empty() && choice.set != set.name) {
      continue;
    }
    const fs::path dir = kSets / set.name;
    const int set_rounds =
        set.one_round ? 1 : (rounds + set.rounds_divisor - 1) / set.rounds_divisor;
    std::printf("\n== %s (%s), %d round%s%s ==\n", set.name, set.what, set_rounds,
                set_rounds == 1 ? "" : "s",
                set_rounds < rounds ? " (fewer on this set: each round takes minutes)" : "");
    // zip uses one core whatever it is given: once, for the size and the time.
    Figures zip;
    if (choice.peers) {
      zip = qvb::test::compare(
          {peer("zip -q -6 -r", dir, {"zip", "-q", "-6", "-r", archives + "ZIP.ZIP", "."},
                "ZIP.ZIP")},
          1)[0];
      all_ok = all_ok && zip.ok;
    }
    for (const std::size_t n : core_counts) {
      const std::string list = cpu_list(cpus, n);
      std::printf("\n%zu core%s (taskset -c %s):\n", n, n == 1 ? "" : "s", list.c_str());
      std::vector<Contender> contenders = {on_cores(qvbcmd(dir, "QVB.ZIP"), list),
                                           limit_on(dir, n)};
      if (choice.peers) {
        contenders.push_back(
            on_cores(peer("tar cf - . | pigz -6", dir,
                          {"sh", "-c", "tar cf - . | pigz -6 >" + archives + "TAR.GZ"}, "TAR.GZ"),
                     list));
        contenders.push_back(on_cores(
            peer(seven_zip + " a -tzip -mx=5", dir,
                 {seven_zip, "a", "-tzip", "-mx=5", "-mmt=on", archives + "7Z.ZIP", "."}, "7Z.ZIP"),
            list));
      }
      std::vector<Figures> figures = qvb::test::compare(contenders, set_rounds);
      if (choice.peers) {
        figures.push_back(zip);
      }
      qvb::test::print_figures(figures, choice.peers ? 2 : 1);
      const double limit_s = figures[1].wall_s;
      all_ok = all_ok &&
               std::all_of(figures.begin(), figures.end(), [](const Figures& f) { return f.ok; });
      if (!choice.peers) {
        aims.push_back(
            {std::string(set.name) + ", " + std::to_string(n) + " cores: pkzip / limit, wall",
             figures[0].wall_s / limit_s, 1.5});
        continue;
      }
      aims.push_back(
          {std::string(set.name) + ", " + std::to_string(n) + " cores: pkzip / pigz, wall",
           ratio(figures[0], figures[2]), 0.8});
      aims.push_back(
          {std::string(set.name) + ", " + std::to_string(n) + " cores: pkzip / limit, wall",
           figures[0].wall_s / limit_s, 1.5});
      if (n == cpus.size()) {
        aims.push_back({std::string(set.name) + ": pkzip / zip -6, archive size",
                        static_cast<double>(figures[0].output_bytes) /
                            static_cast<double>(std::max<std::uintmax_t>(zip.output_bytes, 1)),
                        1.01});
      }
    }
  }

  if (choice.narrowed()) {
    std::printf("\nGoals (%zu usable cores):\n", cpus.size());
    print_aims(aims);
    return all_ok ? 0 : 1;
  }

  std::printf("\nWith a 2 GB file among the inputs, all cores, once:\n");
  Figures large;
  if (ensure_large_data()) {
    large = qvb::test::compare({qvbcmd(kLarge, "LARGE.ZIP")}, 1)[0];
    qvb::test::print_figures({large}, 0);
    fs::remove(kArchives / "LARGE.ZIP");
  }
  aims.push_back(
      {"pkzip with a 2 GB file, peak MiB", static_cast<double>(large.peak_kib) / 1024, 64});

  std::printf("\n%d files of 200 B-3 KB, all cores, once:\n", kManyFiles);
  Figures many;
  if (ensure_many_data()) {
    std::vector<Figures> figures = qvb::test::compare(
        {qvbcmd(kMany / "files", "MANY.ZIP"),
         peer("tar cf - . | pigz -6", kMany / "files",
              {"sh", "-c", "tar cf - . | pigz -6 >" + archives + "MANY.GZ"}, "MANY.GZ")},
        1);
    qvb::test::print_figures(figures, 1);
    many = figures[0];
    fs::remove(kArchives / "MANY.ZIP");
    fs::remove(kArchives / "MANY.GZ");
  }
  // The worker's bound at 100,000 files: qvbcmd's own listing of the directory counts here too.
  aims.push_back(
      {"pkzip with 100,000 small files, peak MiB", static_cast<double>(many.peak_kib) / 1024, 64});

  std::printf("\nGoals (%zu usable cores):\n", cpus.size());
  print_aims(aims);
  return all_ok && large.ok && many.ok ? 0 : 1;
}
