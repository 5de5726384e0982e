// Whole worker runs as a user starts them, qvbutil on an 80x25 pseudo-terminal from the hand-off
// file to its end, the keys typed as the screens ask for them, with 10,000 and 100,000 selected
// files (1,000,000 with --million), each in a drive with half as many again that do not qualify
// (made on first use by make_run_data.sh): compressed (listing, selection, duplicate scan,
// staging, pkzip, erase of the loose copies) against find -newermt | xargs cp plus zip -r and the
// erase, uncompressed against find | xargs cp --preserve and rsync -a --files-from. Interleaved
// runs, medians, cores, ratios, time per file and peak resident sizes; TZ set for find.
// Usage: run_bench [ROUNDS] [--million] [--mode compressed|uncompressed] [--size N]...;
// QVB_BENCH_DATA=DIR keeps the drives in DIR/worker-run-N. --mode runs one mode only, --size one
// size only (given again, each size named), so a single figure needs no whole run.
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "handoff/record.h"
#include "tests/support/process.h"
#include "tests/support/timing.h"
#include "worker/command_lines.h"

namespace {

namespace fs = std::filesystem;
using qvb::test::Contender;
using qvb::test::Figures;
using qvb::test::Timing;

const fs::path kQvbutil = fs::path(QVB_BINARY_DIR) / "apps" / "qvbutil";
// find is given a zone, so that it does not read /etc/localtime again for every entry.
constexpr const char* kZone = "TZ=UTC";

// One benchmark drive: C: with the files, A: the target, and where the tools stage their copies.
struct Drive {
  int selected = 0;
  fs::path data;
  fs::path c() const { return data / "C"; }
  fs::path a() const { return data / "A"; }
  fs::path tools_stage() const { return data / "tools-stage"; }
  // The files a run selects, as find names them (relative to C: when `relative`).
  std::string find_files() const {
    return "find . -type f -newermt 2024-06-01 ! -iname '*.ini' ! -name '.*' -print0";
  }
};

// Where the drives lie: under $QVB_BENCH_DATA when it is set (drives made once and kept outside
// the build tree, as a million files are worth keeping), else in the build tree.
fs::path data_root() {
  const char* const kept = std::getenv("QVB_BENCH_DATA");
  return kept != nullptr && *kept != '\0' ? fs::path(kept)
                                          : fs::path(QVB_BINARY_DIR) / "bench-data";
}

Drive drive_of(int selected) {
  Drive drive;
  drive.selected = selected;
  drive.data = data_root() / ("worker-run-" + std::to_string(selected));
  return drive;
}

// The drive is made once by the data script; the hidden marker (no DOS listing shows it) says
// that it is complete.
bool ensure_data(const Drive& drive) {
  const fs::path marker = drive.c() / ".complete";
  if (fs::exists(marker)) {
    return true;
  }
  fs::remove_all(drive.c());
  const std::string script = std::string(QVB_SOURCE_DIR) + "/bench/worker/make_run_data.sh";
  if (qvb::test::run_process({"bash", script, drive.c().string(), std::to_string(drive.selected)},
                             false)
          .status != 0) {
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
// version file (dated today, it would qualify); then the hand-off file for the next run.
void reset_drive(const Drive& drive, std::optional<float> compression) {
  empty_directory(drive.c() / "QVBACKUP");
  fs::remove(drive.c() / "VER.DAT");
  fs::remove(drive.c() / "qvdate.dat");
  empty_directory(drive.a());
  empty_directory(drive.tools_stage());
  if (compression) {
    std::ofstream(drive.c() / "qvdate.dat", std::ios::binary)
        << qvb::handoff::format({124, 6, 1, *compression, 1, "A"});
  }
}

// The key for the question the screen ends with, if it asks one: c to go on with the files the
// lists hold when more qualified, q at the ready screen (this drive has no duplicates).
std::optional<char> key_for(const std::string& tail) {
  if (tail.find("Press c to go on") != std::string::npos) {
    return 'c';
  }
  if (tail.find("Selection:") != std::string::npos) {
    return 'q';
  }
  return std::nullopt;
}

// qvbutil on a terminal of its own: its output is read and each question answered as soon as it
// shows, until it ends.
Timing run_worker(const Drive& drive) {
  Timing timing;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  int terminal = -1;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, &size);
  if (pid < 0) {
    return timing;
  }
  if (pid == 0) {
    if (::chdir(drive.c().c_str()) != 0) {
      ::_exit(126);
    }
    ::setenv("QVB_DRIVE_C", drive.c().c_str(), 1);
    ::setenv("QVB_DRIVE_A", drive.a().c_str(), 1);
    ::setenv("TERM", "xterm", 1);
    ::setenv("TZ", "UTC", 1);
    ::execl(kQvbutil.c_str(), kQvbutil.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  constexpr std::size_t kKept = 256;
  std::string tail;  // the end of the output, where the questions are looked for
  bool answered_ready = false;
  int status = 0;
  rusage usage{};
  for (;;) {
    pollfd fd{terminal, POLLIN, 0};
    const bool quiet = ::poll(&fd, 1, 100) <= 0;
    if (!quiet) {
      char buffer[65536];
      const ssize_t got = ::read(terminal, buffer, sizeof buffer);
      if (got <= 0) {  // the terminal closed: the worker has ended or is about to
        while (::wait4(pid, &status, 0, &usage) < 0) {
        }
        break;
      }
      tail.append(buffer, static_cast<std::size_t>(got));
    }
    if (::wait4(pid, &status, WNOHANG, &usage) == pid) {
      break;
    }
    if (const std::optional<char> key = key_for(tail); key && !answered_ready) {
      answered_ready = *key == 'q';
      if (::write(terminal, &*key, 1) != 1) {
        break;
      }
      tail.clear();
    }
    if (tail.size() > kKept) {
      tail.erase(0, tail.size() - kKept);
    }
  }
  timing.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(terminal);
  timing.cpu_s = qvb::test::seconds_of(usage.ru_utime) + qvb::test::seconds_of(usage.ru_stime);
  timing.peak_kib = usage.ru_maxrss;
  timing.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return timing;
}

std::size_t count_lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A compressed run leaves an archive of every qualifying file, a plain one the files themselves.
bool holds_every_file(const Drive& drive, bool compressed) {
  if (compressed) {
    const fs::path archive = drive.c() / "QVBACKUP" / qvb::worker::archive_name_for_today();
    const std::string listed =
        qvb::test::run_process({"unzip", "-Z1", archive.string()},
                               {qvb::test::Sink::kCapture, qvb::test::Sink::kDiscard})
            .output;
    return static_cast<int>(count_lines(listed)) == drive.selected;
  }
  return static_cast<int>(std::distance(fs::directory_iterator(drive.c() / "QVBACKUP"), {})) ==
         drive.selected;
}

// A run counts only when it staged or archived every qualifying file.
Contender worker(const Drive& drive, const std::string& name, float compression) {
  Contender c;
  c.name = name;
  c.before = [=] { reset_drive(drive, compression); };
  c.run = [=] {
    Timing timing = run_worker(drive);
    timing.ok = timing.ok && holds_every_file(drive, compression == 1);
    return timing;
  };
  return c;
}

Contender tools(const Drive& drive, const std::string& name, const std::string& script) {
  Contender c;
  c.name = name;
  c.command = {{"sh", "-c", script}, drive.c(), {kZone}};
  c.before = [=] { reset_drive(drive, std::nullopt); };
  return c;
}

bool aim(const char* what, double value, double limit) {
  std::printf("  %-58s %8.3f  (aim: at most %.2f)%s\n", what, value, limit,
              value <= limit ? "" : "  MISSED");
  return value <= limit;
}

// The figures of one drive: both comparisons, and the worker's own (a mode not run left empty).
struct DriveFigures {
  int selected = 0;
  std::vector<Figures> compressed;
  std::vector<Figures> plain;
};

// Which modes a bench runs.
struct Modes {
  bool compressed = true;
  bool plain = true;
};

DriveFigures measure(const Drive& drive, int rounds, Modes modes) {
  const std::string stage = drive.tools_stage().string();
  const std::string archive = stage + "/" + qvb::worker::archive_name_for_today();
  const std::string copy = drive.find_files() + " | xargs -0 cp --preserve=timestamps -t " + stage;
  DriveFigures figures;
  figures.selected = drive.selected;
  if (modes.compressed) {
    std::printf("\nCompressed run, %d files selected of %d, %d rounds:\n", drive.selected,
                drive.selected + drive.selected / 2, rounds);
    figures.compressed =
        qvb::test::compare({worker(drive, "qvbutil, compressed", 1),
                            tools(drive, "find|xargs cp + zip -r + rm",
                                  copy + " && cd " + stage + " && zip -q -r " + archive +
                                      " . && find . -type f ! -name '*.ZIP' -delete")},
                           rounds);
    qvb::test::print_figures(figures.compressed, 1);
  }
  if (modes.plain) {
    std::printf("\nUncompressed run, %d files selected of %d, %d rounds:\n", drive.selected,
                drive.selected + drive.selected / 2, rounds);
    figures.plain = qvb::test::compare(
        {worker(drive, "qvbutil, uncompressed", 0), tools(drive, "find|xargs cp --preserve", copy),
         tools(drive, "rsync -a --files-from",
               drive.find_files() + " | rsync -a --from0 --files-from=- . " + stage + "/")},
        rounds);
    qvb::test::print_figures(figures.plain, 1);
  }
  return figures;
}

double per_file_ms(const Figures& f, int files) {
  return 1000 * f.wall_s / files;
}

// What the command line asks for; nullopt (after a message) for a line it cannot read.
struct Options {
  int rounds = 3;
  std::vector<int> sizes = {10000, 100000};
  Modes modes;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  std::vector<int> named_sizes;
  bool million = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--million") {
      million = true;
    } else if (arg == "--mode" && has_value) {
      const std::string mode = argv[++i];
      if (mode != "compressed" && mode != "uncompressed") {
        std::fprintf(stderr, "run_bench: --mode is compressed or uncompressed\n");
        return std::nullopt;
      }
      options.modes = Modes{mode == "compressed", mode == "uncompressed"};
    } else if (arg == "--size" && has_value) {
      const int size = std::atoi(argv[++i]);
      if (size <= 0) {
        std::fprintf(stderr, "run_bench: --size needs a number of files\n");
        return std::nullopt;
      }
      named_sizes.push_back(size);
    } else if (!arg.empty() && arg[0] != '-') {
      options.rounds = std::max(1, std::atoi(arg.c_str()));
    } else {
      std::fprintf(stderr,
                   "usage: run_bench [ROUNDS] [--million] [--mode compressed|uncompressed] "
                   "[--size N]...\n");
      return std::nullopt;
    }
  }
  if (!named_sizes.empty()) {
    options.sizes = named_sizes;
  } else if (million) {
    options.sizes.push_back(1000000);
  }
  return options;
}

double per_file_ratio(const std::vector<Figures>& last,
                      int last_files,
                      const std::vector<Figures>& first,
                      int first_files) {
  return per_file_ms(last[0], last_files) / per_file_ms(first[0], first_files);
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parse_options(argc, argv);
  if (!options) {
    return 2;
  }
  if (!fs::exists(kQvbutil)) {
    std::fprintf(stderr, "run_bench: needs %s\n", kQvbutil.c_str());
    return 1;
  }
  std::vector<DriveFigures> all;
  for (const int selected : options->sizes) {
    const Drive drive = drive_of(selected);
    if (!ensure_data(drive)) {
      std::fprintf(stderr, "run_bench: could not make the drive in %s\n", drive.c().c_str());
      return 1;
    }
    all.push_back(measure(drive, options->rounds, options->modes));
  }

  std::printf("\n");
  bool ok = true;
  char what[128];
  for (const DriveFigures& f : all) {
    long peak_kib = 0;
    if (!f.compressed.empty()) {
      std::snprintf(what, sizeof what, "%d files: compressed worker / find|xargs cp + zip -r",
                    f.selected);
      aim(what, f.compressed[0].wall_s / f.compressed[1].wall_s, 0.5);
      peak_kib = std::max(peak_kib, f.compressed[0].peak_kib);
      ok = ok && f.compressed[0].ok;
    }
    if (!f.plain.empty()) {
      std::snprintf(what, sizeof what, "%d files: uncompressed worker / find|xargs cp", f.selected);
      aim(what, f.plain[0].wall_s / f.plain[1].wall_s, 1.0);
      std::snprintf(what, sizeof what, "%d files: uncompressed worker / rsync -a", f.selected);
      aim(what, f.plain[0].wall_s / f.plain[2].wall_s, 1.0);
      peak_kib = std::max(peak_kib, f.plain[0].peak_kib);
      ok = ok && f.plain[0].ok;
    }
    const double peak_mib = static_cast<double>(peak_kib) / 1024;
    std::printf("  %-58s %8.1f\n", (std::to_string(f.selected) + " files: worker peak MiB").c_str(),
                peak_mib);
    if (f.selected == 100000) {
      aim("100000 files: worker peak resident MiB / 64", peak_mib / 64, 1.0);
    } else if (f.selected == 1000000) {
      aim("1000000 files: worker peak resident MiB / 400", peak_mib / 400, 1.0);
    }
    const std::string per_file = std::to_string(f.selected) + " files: worker time per file";
    if (!f.compressed.empty() && !f.plain.empty()) {
      std::printf("  %-58s %8.4f ms compressed, %.4f ms uncompressed\n", per_file.c_str(),
                  per_file_ms(f.compressed[0], f.selected), per_file_ms(f.plain[0], f.selected));
    } else {
      const bool compressed = !f.compressed.empty();
      std::printf("  %-58s %8.4f ms %s\n", per_file.c_str(),
                  per_file_ms(compressed ? f.compressed[0] : f.plain[0], f.selected),
                  compressed ? "compressed" : "uncompressed");
    }
  }
  const DriveFigures& first = all.front();
  const DriveFigures& last = all.back();
  if (last.selected > first.selected) {
    if (!last.compressed.empty()) {
      std::snprintf(what, sizeof what, "compressed time per file, %d / %d files", last.selected,
                    first.selected);
      aim(what, per_file_ratio(last.compressed, last.selected, first.compressed, first.selected),
          1.5);
    }
    if (!last.plain.empty()) {
      std::snprintf(what, sizeof what, "uncompressed time per file, %d / %d files", last.selected,
                    first.selected);
      aim(what, per_file_ratio(last.plain, last.selected, first.plain, first.selected), 1.5);
    }
  }
  return ok ? 0 : 1;
}
