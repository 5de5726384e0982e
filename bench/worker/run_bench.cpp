// Whole worker runs as a user starts them, qvbutil on an 80x25 pseudo-terminal, on a drive of
// 100,000 files of which 300 qualify (made on first use by make_run_data.sh), from start-up to
// the ready screen, where it is told q: compressed (listing, selection, duplicate scan, staging,
// pkzip, erase of the loose copies, total) against find + cp + zip + rm + du doing the same, and
// uncompressed against find -newermt | xargs cp --preserve=timestamps. Interleaved runs, medians,
// TZ set for find. Usage: run_bench [ROUNDS]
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

const fs::path kData = fs::path(QVB_BINARY_DIR) / "bench-data" / "worker-run";
const fs::path kDrive = kData / "C";
const fs::path kTarget = kData / "A";
const fs::path kToolsStage = kData / "tools-stage";
const fs::path kQvbutil = fs::path(QVB_BINARY_DIR) / "apps" / "qvbutil";
constexpr int kQualifying = 300;
// find is given a zone, so that it does not read /etc/localtime again for every entry.
constexpr const char* kZone = "TZ=UTC";
const std::string kFindFiles = "find " + kDrive.string() +
                               " -type f -newermt 2024-06-01 ! -iname '*.ini' ! -name '.*' -print0";

// The drive is made once by the data script; the hidden marker (no DOS listing shows it) says
// that it is complete.
bool ensure_data() {
  const fs::path marker = kDrive / ".complete";
  if (fs::exists(marker)) {
    return true;
  }
  fs::remove_all(kDrive);
  const std::string script = std::string(QVB_SOURCE_DIR) + "/bench/worker/make_run_data.sh";
  if (qvb::test::run_process({"bash", script, kDrive.string()}, false).status != 0) {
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
void reset_drive(std::optional<float> compression) {
  empty_directory(kDrive / "QVBACKUP");
  fs::remove(kDrive / "VER.DAT");
  fs::remove(kDrive / "qvdate.dat");
  empty_directory(kTarget);
  empty_directory(kToolsStage);
  if (compression) {
    std::ofstream(kDrive / "qvdate.dat", std::ios::binary)
        << qvb::handoff::format({124, 6, 1, *compression, 1, "A"});
  }
}

// qvbutil on a terminal of its own: its output is read, and q is typed as soon as the ready
// screen's choices show (the only key this drive's run reads), until it ends.
Timing run_worker() {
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
    if (::chdir(kDrive.c_str()) != 0) {
      ::_exit(126);
    }
    ::setenv("QVB_DRIVE_C", kDrive.c_str(), 1);
    ::setenv("QVB_DRIVE_A", kTarget.c_str(), 1);
    ::setenv("TERM", "xterm", 1);
    ::setenv("TZ", "UTC", 1);
    ::execl(kQvbutil.c_str(), kQvbutil.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const std::string ready = "Selection:";
  std::string tail;  // the end of the output, where the ready screen's text is looked for
  bool answered = false;
  int status = 0;
  rusage usage{};
  for (;;) {
    pollfd fd{terminal, POLLIN, 0};
    const bool quiet = ::poll(&fd, 1, 1000) <= 0;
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
    // A second without output while not yet answered is a screen waiting for its key too.
    if (!answered && (quiet || tail.find(ready) != std::string::npos)) {
      answered = ::write(terminal, "q", 1) == 1;
    }
    if (tail.size() > ready.size()) {
      tail.erase(0, tail.size() - ready.size());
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
bool holds_every_file(bool compressed) {
  if (compressed) {
    const fs::path archive = kDrive / "QVBACKUP" / qvb::worker::archive_name_for_today();
    const std::string listed =
        qvb::test::run_process({"unzip", "-Z1", archive.string()},
                               {qvb::test::Sink::kCapture, qvb::test::Sink::kDiscard})
            .output;
    return count_lines(listed) == kQualifying;
  }
  return static_cast<int>(std::distance(fs::directory_iterator(kDrive / "QVBACKUP"), {})) ==
         kQualifying;
}

// A run counts only when it staged or archived every qualifying file.
Contender worker(const std::string& name, float compression) {
  Contender c;
  c.name = name;
  c.before = [=] { reset_drive(compression); };
  c.run = [=] {
    Timing timing = run_worker();
    timing.ok = timing.ok && holds_every_file(compression == 1);
    return timing;
  };
  return c;
}

Contender tools(const std::string& name, const std::string& script) {
  Contender c;
  c.name = name;
  c.command = {{"sh", "-c", script}, kData, {kZone}};
  c.before = [] { reset_drive(std::nullopt); };
  return c;
}

void aim(const char* what, double value, double limit) {
  std::printf("  %-52s %7.3f  (aim: at most %.2f)%s\n", what, value, limit,
              value <= limit ? "" : "  MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  if (!fs::exists(kQvbutil) || !ensure_data()) {
    std::fprintf(stderr, "run_bench: needs %s and the drive in %s\n", kQvbutil.c_str(),
                 kDrive.c_str());
    return 1;
  }
  const std::string stage = kToolsStage.string();
  const std::string archive = stage + "/" + qvb::worker::archive_name_for_today();

  std::printf("Compressed run, 100,000 files, 300 selected, %d rounds:\n", rounds);
  const std::vector<Figures> compressed = qvb::test::compare(
      {worker("qvbutil, compressed", 1),
       tools("find + cp + zip + rm + du",
             kFindFiles + " | xargs -0 cp --preserve=timestamps -t " + stage + " && cd " + stage +
                 " && zip -q " + archive +
                 " * && find . -type f ! -name '*.ZIP' -delete && du -sb . >/dev/null")},
      rounds);
  qvb::test::print_figures(compressed, 1);

  std::printf("\nUncompressed run, %d rounds:\n", rounds);
  const std::vector<Figures> plain =
      qvb::test::compare({worker("qvbutil, uncompressed", 0),
                          tools("find -newermt | xargs cp",
                                kFindFiles + " | xargs -0 cp --preserve=timestamps -t " + stage)},
                         rounds);
  qvb::test::print_figures(plain, 1);

  std::printf("\n");
  aim("compressed worker run / find + cp + zip, wall time",
      compressed[0].wall_s / compressed[1].wall_s, 0.5);
  aim("uncompressed worker run / find | xargs cp, wall time", plain[0].wall_s / plain[1].wall_s,
      1.0);
  return compressed[0].ok && plain[0].ok ? 0 : 1;
}
