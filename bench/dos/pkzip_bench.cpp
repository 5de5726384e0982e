// pkzip as a user runs it, `qvbcmd /c "pkzip ARCHIVE"`, against the programs a user would pick
// instead, on the same 300 files (about 85 MB of text and binary data made on first use by
// make_pkzip_data.sh): Info-ZIP's zip -6, tar piped into pigz -6, and 7-Zip's multi-threaded ZIP
// writer; then pkzip and zip on one core; then pkzip's peak memory with a 2 GB file among its
// inputs. Whole programs, interleaved runs, medians. Usage: pkzip_bench [ROUNDS]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/timing.h"

namespace {

namespace fs = std::filesystem;
using qvb::test::Contender;
using qvb::test::Figures;
using qvb::test::TimedCommand;

constexpr std::size_t kFileCount = 300;
const fs::path kRoot = fs::path(QVB_BINARY_DIR) / "bench-data";  // drive C: of qvbcmd
const fs::path kData = kRoot / "pkzip";
const fs::path kLarge = kRoot / "pkzip-large";
const fs::path kArchives = kRoot / "archives";
const fs::path kQvbcmd = fs::path(QVB_BINARY_DIR) / "apps" / "qvbcmd";

std::size_t files_in(const fs::path& dir) {
  std::error_code ignored;
  return fs::is_directory(dir, ignored)
             ? static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}))
             : 0;
}

bool ensure_data() {
  if (files_in(kData) == kFileCount) {
    return true;
  }
  fs::remove_all(kData);
  const std::string script = std::string(QVB_SOURCE_DIR) + "/bench/dos/make_pkzip_data.sh";
  return qvb::test::run_process({"bash", script, kData.string()}, false).status == 0 &&
         files_in(kData) == kFileCount;
}

bool on_path(const std::string& program) {
  return qvb::test::run_process({"sh", "-c", "command -v " + program}, false).status == 0;
}

// The archive goes to C:\ARCHIVES, outside the directory archived, like every peer's output.
Contender qvbcmd(const std::string& name, const fs::path& dir, const std::string& archive) {
  Contender c;
  c.name = name;
  c.command = {{kQvbcmd.string(), "/c", "pkzip \\ARCHIVES\\" + archive},
               dir,
               {"QVB_DRIVE_C=" + kRoot.string()}};
  c.before = [=] { fs::remove(kArchives / archive); };
  c.output = kArchives / archive;
  return c;
}

Contender peer(const std::string& name, std::vector<std::string> args, const std::string& output) {
  Contender c;
  c.name = name;
  c.command = {std::move(args), kData, {}};
  c.before = [=] { fs::remove(kArchives / output); };
  c.output = kArchives / output;
  return c;
}

Contender on_one_core(Contender contender) {
  contender.name += " (one core)";
  contender.command.args.insert(contender.command.args.begin(), {"taskset", "-c", "0"});
  return contender;
}

void aim(const char* what, double value, double limit) {
  std::printf("  %-46s %7.3f  (aim: below %.2f)%s\n", what, value, limit,
              value < limit ? "" : "  MISSED");
}

// A 2 GB file (sparse: it costs no disk) beside links to the 300 files.
bool ensure_large_data() {
  fs::create_directories(kLarge);
  for (const auto& entry : fs::directory_iterator(kData)) {
    const fs::path link = kLarge / entry.path().filename();
    std::error_code ignored;
    if (!fs::exists(link, ignored)) {
      fs::create_hard_link(entry.path(), link);
    }
  }
  const fs::path big = kLarge / "HUGE.DAT";
  std::error_code error;
  if (!fs::exists(big, error)) {
    fs::copy_file(kData / "DATA0003.BIN", big);
    fs::resize_file(big, std::uintmax_t{2} << 30);
  }
  return fs::file_size(big) == std::uintmax_t{2} << 30;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  if (!fs::exists(kQvbcmd) || !ensure_data()) {
    std::fprintf(stderr, "pkzip_bench: needs %s and the data in %s\n", kQvbcmd.c_str(),
                 kData.c_str());
    return 1;
  }
  fs::create_directories(kArchives);
  const std::string seven_zip = on_path("7z") ? "7z" : "7zz";
  const std::string archives = kArchives.string() + "/";

  std::vector<Contender> all = {
      qvbcmd("qvbcmd pkzip", kData, "QVB.ZIP"),
      peer("zip -q -6 -r", {"zip", "-q", "-6", "-r", archives + "ZIP.ZIP", "."}, "ZIP.ZIP"),
      peer("tar cf - . | pigz -6", {"sh", "-c", "tar cf - . | pigz -6 >" + archives + "TAR.GZ"},
           "TAR.GZ"),
      peer(seven_zip + " a -tzip -mx=5 -mmt=on",
           {seven_zip, "a", "-tzip", "-mx=5", "-mmt=on", archives + "7Z.ZIP", "."}, "7Z.ZIP"),
  };
  std::printf("300 files, %d rounds, all cores:\n", rounds);
  const std::vector<Figures> wide = qvb::test::compare(all, rounds);
  qvb::test::print_figures(wide, 1);

  std::printf("\nOne core (taskset -c 0):\n");
  const std::vector<Figures> narrow =
      qvb::test::compare({on_one_core(all[0]), on_one_core(all[1])}, rounds);
  qvb::test::print_figures(narrow, 1);

  std::printf("\nWith a 2 GB file among the inputs, once:\n");
  Figures large;
  if (ensure_large_data()) {
    large = qvb::test::compare({qvbcmd("qvbcmd pkzip", kLarge, "LARGE.ZIP")}, 1)[0];
    qvb::test::print_figures({large}, 0);
    fs::remove(kArchives / "LARGE.ZIP");
  }

  const auto ratio = [](const Figures& a, const Figures& b) { return a.wall_s / b.wall_s; };
  std::printf("\n");
  aim("pkzip / pigz, wall time", ratio(wide[0], wide[2]), 1.0);
  aim("pkzip / 7-Zip, wall time", ratio(wide[0], wide[3]), 1.0);
  aim("pkzip / zip, archive size",
      static_cast<double>(wide[0].output_bytes) / static_cast<double>(wide[1].output_bytes), 1.01);
  aim("pkzip / zip on one core, wall time", ratio(narrow[0], narrow[1]), 1.0);
  aim("pkzip with a 2 GB file, peak MiB", static_cast<double>(large.peak_kib) / 1024, 64);
  const bool all_ok = std::all_of(wide.begin(), wide.end(), [](const Figures& f) { return f.ok; });
  return all_ok && large.ok ? 0 : 1;
}
