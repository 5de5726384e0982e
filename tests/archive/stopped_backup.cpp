// Backups killed (SIGKILL) just before each of their renames, one run after another: after every
// run the drive holds one whole set, the older or the newer, never none. This program stands in
// for renameat to stop at the chosen rename, so it is a program of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/backup_restore.h"
#include "archive/backup_set.h"
#include "tests/archive/archive_files.h"

namespace {

// The rename target at which the process kills itself, and at which of the renames to it.
const char* stop_before = nullptr;
int stop_at = 1;

}  // namespace

// NOLINTNEXTLINE(readability-identifier-naming): takes the C library's place
extern "C" int renameat(int old_dir, const char* old_name, int new_dir, const char* new_name) {
  if (stop_before != nullptr && std::strcmp(new_name, stop_before) == 0 && --stop_at == 0) {
    ::kill(::getpid(), SIGKILL);
  }
  return static_cast<int>(::syscall(SYS_renameat2, old_dir, old_name, new_dir, new_name, 0));
}

namespace qvb::archive {
namespace {

namespace fs = std::filesystem;
using namespace archive_files;  // NOLINT(google-build-using-namespace): the fixture's helpers

constexpr const char* kPending = ".qvb-control.001";
constexpr const char* kData = "BACKUP.001";
constexpr const char* kCatalogue = "CONTROL.001";

struct BackupRun {
  const char* file;        // the one file this run backs up
  const char* stopped_at;  // the rename it is killed before; nullptr: it completes
  int nth = 1;             // of the renames to that name
};

// Backs up `source/file` into `drive`, in a child killed before the chosen rename.
void backup(const fs::path& source, const fs::path& drive, const BackupRun& run) {
  const std::vector<BackupEntry> entries = {{source / run.file, run.file}};
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    stop_before = run.stopped_at;
    stop_at = run.nth;
    ::_exit(write_backup_set(drive, entries, 'C').ok() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  if (run.stopped_at != nullptr) {
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << run.stopped_at;
  } else {
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

// The one file the drive's set holds, or "" when it holds no whole set.
std::string file_in_set(const fs::path& drive) {
  const dosfs::Result<std::vector<CatalogueEntry>> catalogue = read_backup_catalogue(drive);
  if (!catalogue.ok() || catalogue.value().size() != 1) {
    return "";
  }
  return catalogue.value().front().display_path();
}

TEST(StoppedBackup, EveryRunLeavesTheOlderOrTheNewerSetWhole) {
  struct Case {
    const char* what;
    std::vector<BackupRun> runs;     // after set A.TXT
    std::vector<const char*> holds;  // the set after each run
  };
  const std::vector<Case> cases{
      {"stopped before the pending catalogue", {{"B.TXT", kPending}}, {"A.TXT"}},
      {"stopped before the data", {{"B.TXT", kData}}, {"A.TXT"}},
      {"stopped before the catalogue's own name", {{"B.TXT", kCatalogue}}, {"B.TXT"}},
      {"then stopped before its pending catalogue",
       {{"B.TXT", kCatalogue}, {"C.TXT", kPending}},
       {"B.TXT", "B.TXT"}},
      {"then stopped before its data",
       {{"B.TXT", kCatalogue}, {"C.TXT", kData}},
       {"B.TXT", "B.TXT"}},
      // The next run first gives the stopped run's catalogue its name.
      {"then stopped giving it its name",
       {{"B.TXT", kCatalogue}, {"C.TXT", kCatalogue}},
       {"B.TXT", "B.TXT"}},
      {"twice before the catalogue's own name",
       {{"B.TXT", kCatalogue}, {"C.TXT", kCatalogue, 2}},
       {"B.TXT", "C.TXT"}},
      {"then a whole run", {{"B.TXT", kCatalogue}, {"C.TXT", nullptr}}, {"B.TXT", "C.TXT"}},
  };
  TempDir source;
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) {
    write_file(source.path() / name, std::string(name) + " contents", kOddSecond1994);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir drive;
    backup(source.path(), drive.path(), {"A.TXT", nullptr});
    for (std::size_t i = 0; i < c.runs.size(); ++i) {
      backup(source.path(), drive.path(), c.runs[i]);
      EXPECT_EQ(file_in_set(drive.path()), c.holds[i]) << "after run " << i + 1;
    }
    if (c.runs.back().stopped_at == nullptr) {
      EXPECT_FALSE(fs::exists(drive.path() / kPending));
    }
    TempDir target;
    const dosfs::Result<RestoreReport> restored =
        restore_backup_set(drive.path(), target.path(), true, kNoProgress);
    ASSERT_TRUE(restored.ok());
    EXPECT_EQ(read_file(target.path() / c.holds.back()), std::string(c.holds.back()) + " contents");
  }
}

}  // namespace
}  // namespace qvb::archive
