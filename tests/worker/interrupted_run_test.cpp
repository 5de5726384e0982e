// qvbutil killed with SIGKILL at points of a whole run (listing, staging, pkzip, copy, backup),
// each point found by watching the drives' files, then started again from a hand-off file written
// as the front end writes it. The user's files stay as they were, what an earlier run left (its
// archive, copies or backup set) stays whole, and the new run completes without leaving any
// temporary file behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "archive/backup_restore.h"
#include "archive/zip_reader.h"
#include "handoff/file.h"
#include "handoff/record.h"
#include "tests/support/tmux.h"
#include "tests/worker/test_support.h"
#include "worker/command_lines.h"

namespace qvb::worker {
namespace {

namespace fs = std::filesystem;
using testing::local_time;
using testing::make_file;
using testing::read_file;
using testing::run_process;
using testing::TempDir;

using test::kPatience;
// Large enough that each stage spends a while on it, so a kill lands inside the stage.
constexpr std::size_t kBigSize = std::size_t{40} << 20;
// Before the start date: they only lengthen the listing (to some 70 ms), so that its kill lands.
constexpr int kOldFiles = 20000;
const std::vector<std::string> kSelected = {"BIG.DAT", "DOCS/REPORT.TXT", "DOCS/LETTER.TXT"};

// What the run is told to do at the ready screen: quit, copy or back up to drive A:.
enum class Finish { Quit, Copy, Backup };

struct Drives {
  TempDir c;
  TempDir a;
  TempDir home;
  fs::path staging() const { return c.path() / "QVBACKUP"; }
};

std::string pseudo_random_bytes(std::size_t size) {
  std::mt19937_64 generate(20240615);
  std::string bytes(size, '\0');
  for (std::size_t at = 0; at + 8 <= size; at += 8) {
    const std::uint64_t word = generate();
    std::memcpy(bytes.data() + at, &word, 8);
  }
  return bytes;
}

void make_user_files(const Drives& drives, bool many_old_files) {
  const std::time_t when = local_time(2024, 6, 15, 10, 30, 0);
  make_file(drives.c.path() / "BIG.DAT", pseudo_random_bytes(kBigSize), when);
  make_file(drives.c.path() / "DOCS" / "REPORT.TXT", "the report\n", when);
  make_file(drives.c.path() / "DOCS" / "LETTER.TXT", "a letter\n", when);
  const int old = many_old_files ? kOldFiles : 1;
  for (int i = 0; i < old; ++i) {
    make_file(drives.c.path() / "OLD" / ("F" + std::to_string(i) + ".TXT"), "old\n",
              local_time(2020, 1, 1, 12, 0, 0));
  }
}

struct FileState {
  std::size_t contents = 0;  // hash
  fs::file_time_type mtime;
  friend bool operator==(const FileState&, const FileState&) = default;
};

FileState state_of(const fs::path& file) {
  return {std::hash<std::string>{}(read_file(file)), fs::last_write_time(file)};
}

// The user's files on C:, by path: everything but the staging directory, the worker's own
// capture and hand-off files in the root, and hidden entries.
std::map<std::string, FileState> user_files(const fs::path& c) {
  static const std::vector<std::string> kOwn = {"QVBACKUP", "SHZLWPKV.XQW", "VER.DAT",
                                                "SKDISKDS.WZP", "QVDATE.DAT"};
  std::map<std::string, FileState> files;
  for (auto it = fs::recursive_directory_iterator(c); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = it->path().lexically_relative(c).generic_string();
    std::string top = name.substr(0, name.find('/'));
    std::transform(top.begin(), top.end(), top.begin(), ::toupper);
    // Hidden entries are the programs' temporary files, looked for on their own.
    if (std::find(kOwn.begin(), kOwn.end(), top) != kOwn.end() || top.starts_with('.')) {
      it.disable_recursion_pending();
    } else if (it->is_regular_file()) {
      files[name] = state_of(it->path());
    }
  }
  return files;
}

// Entries of one directory with their sizes and times, links not followed.
using DirState = std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>>;
DirState dir_state(const fs::path& dir) {
  DirState state;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    std::error_code ignored;
    state[entry.path().filename().string()] = {entry.file_size(ignored),
                                               entry.last_write_time(ignored)};
  }
  return state;
}

// Hidden entries (every temporary file the programs make is hidden) where the run writes.
std::vector<std::string> temporaries(const Drives& drives) {
  std::vector<std::string> found;
  for (const fs::path& dir : {drives.c.path(), drives.staging(), drives.a.path()}) {
    for (const auto& [name, state] : dir_state(dir)) {
      if (name.starts_with('.')) {
        found.push_back((dir / name).string());
      }
    }
  }
  return found;
}

// What an earlier run left whole: today's archive holding every selected file, their copies
// on A:, or a backup set on A: that restores them.
::testing::AssertionResult result_whole(const Drives& drives, Finish finish) {
  std::vector<fs::path> selected;
  for (const std::string& name : kSelected) {
    selected.push_back(drives.c.path() / name);
  }
  if (finish == Finish::Quit) {
    const fs::path archive = drives.staging() / archive_name_for_today();
    const auto members = archive::read_zip_members(archive);
    if (!members.ok() || run_process({"unzip", "-tq", archive.string()}).status != 0) {
      return ::testing::AssertionFailure() << archive << " is damaged";
    }
    const archive::MemberSet held(members.value());
    for (const fs::path& file : selected) {
      if (!held.holds(archive::describe_file(file).value())) {
        return ::testing::AssertionFailure() << archive << " lacks " << file;
      }
    }
    return ::testing::AssertionSuccess();
  }
  TempDir restored;
  fs::path copies = drives.a.path();
  if (finish == Finish::Backup) {
    const auto report = archive::restore_backup_set(drives.a.path(), restored.path(), true,
                                                    [](const std::string&) {});
    if (!report.ok()) {
      return ::testing::AssertionFailure() << "the set on A: does not restore";
    }
    copies = restored.path() / "QVBACKUP";
  }
  for (const fs::path& file : selected) {
    const fs::path copy = copies / file.filename();
    if (!fs::exists(copy) || !(state_of(copy) == state_of(file))) {
      return ::testing::AssertionFailure() << copy << " is not a whole copy of " << file;
    }
  }
  return ::testing::AssertionSuccess();
}

// One run of qvbutil in a tmux pane of its own, started from a fresh hand-off file. A run to be
// killed mid-stage goes `behind` the test, at the lowest priority, so that on a busy machine the
// test watching for the stage runs first and sees it while it lasts.
class WorkerRun {
 public:
  WorkerRun(const Drives& drives, bool compressed, bool behind = false) : tmux_("kill", "qvb") {
    const fs::path program = fs::path(QVB_BINARY_DIR) / "apps" / "qvbutil";
    EXPECT_TRUE(handoff::write_file(drives.c.path() / "qvdate.dat",
                                    {124, 6, 1, compressed ? 1.0F : 0.0F, 0, "A"})
                    .ok());
    const auto started =
        tmux_.new_session({.directory = drives.c.path(),
                           .env = {"QVB_DRIVE_C=" + drives.c.path().string(),
                                   "QVB_DRIVE_A=" + drives.a.path().string(),
                                   "HOME=" + drives.home.path().string(), "TERM=xterm-256color"},
                           .command = {std::string(behind ? "nice -n 19 " : "") + "'" +
                                       program.string() + "'; exit"}});
    EXPECT_EQ(started.status, 0);
    tmux_.run({"set-option", "-w", "-t", "qvb", "remain-on-exit", "on"});
    // The worker runs under the pane's shell, which reaps it at once when it is killed (tmux
    // itself may leave a killed pane process unreaped).
    const std::string shell = tmux_.format("#{pane_pid}");
    const fs::path children = fs::path("/proc") / shell / "task" / shell / "children";
    test::Tmux::wait_until(
        [&] {
          pid_ = std::atoi(read_file(children).c_str());
          return pid_ > 0;
        },
        kPatience);
  }

  pid_t pid() const { return pid_; }
  bool ended() const { return tmux_.format("#{pane_dead}") == "1"; }
  // Gone, not only dead: a process not yet reaped still owns its temporary files.
  bool gone() const { return ::kill(pid_, 0) != 0 && errno == ESRCH; }
  std::string screen() const { return tmux_.capture(); }

  bool wait_for(std::string_view text) const { return tmux_.wait_for(text, kPatience); }
  void key(const std::string& name) const { tmux_.key(name); }
  // Waits for `text` on the screen, then sends `key`.
  bool answer(std::string_view text, const std::string& key) const {
    if (!wait_for(text)) {
      return false;
    }
    tmux_.key(key);
    return true;
  }

  // Answers each question of the run to its end; a duplicate name (a copy that a killed run left
  // in \QVBACKUP) is passed over.
  bool finish(Finish how) const {
    const test::Pane ready = tmux_.pane_when(
        [](const std::string& text) {
          return text.find(" total") != std::string::npos ||
                 text.find("(p = proceed anyway)") != std::string::npos;
        },
        kPatience);
    if (ready.text.find("(p = proceed anyway)") != std::string::npos) {
      tmux_.key("p");
    }
    static const std::map<Finish, std::string> kKey = {
        {Finish::Quit, "q"}, {Finish::Copy, "c"}, {Finish::Backup, "b"}};
    if (!answer(" total", kKey.at(how))) {
      return false;
    }
    if (how == Finish::Backup && !answer("Press any key to continue", "Space")) {
      return false;
    }
    if (how != Finish::Quit && !answer("Are you sure (Y/N)?", "y")) {
      return false;
    }
    return test::Tmux::wait_until([&] { return ended(); }, kPatience);
  }

  enum class Kill { Done, Missed, Failed };
  // Kills the worker once `seen` holds, polling the files without pause (the stages it waits for
  // are near, and some last only milliseconds). Missed when `passed` shows the stage went by
  // between two looks (the poller was not scheduled while it lasted); Failed when the run ended
  // first or neither ever held.
  Kill kill_when(const std::function<bool()>& seen,
                 const std::function<bool()>& passed = {}) const {
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (!seen()) {
      if (passed && passed()) {
        return Kill::Missed;
      }
      if (std::chrono::steady_clock::now() > give_up || gone()) {
        return Kill::Failed;
      }
      std::this_thread::yield();
    }
    ::kill(pid_, SIGKILL);
    return test::Tmux::wait_until([&] { return gone(); }, kPatience) ? Kill::Done : Kill::Failed;
  }

 private:
  test::Tmux tmux_;
  pid_t pid_ = 0;
};

bool holds_name(const DirState& state, std::string_view upper_name) {
  for (const auto& [name, size] : state) {
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    if (upper == upper_name) {
      return true;
    }
  }
  return false;
}

// A point of the run to kill at: how the run ends, and when its kill is due, given the drives and
// the state of the directory it watches from before the stage began.
struct KillPoint {
  std::string name;
  Finish finish = Finish::Quit;
  std::function<bool(const Drives&, const DirState& before)> due;
  // When set, true once the stage is over: the kill missed it and the run is tried again.
  std::function<bool(const Drives&, const DirState& before)> passed;
};

const std::vector<KillPoint>& kill_points() {
  static const std::vector<KillPoint> kPoints = {
      {"listing", Finish::Quit,
       [](const Drives& drives, const DirState&) {
         const DirState root = dir_state(drives.c.path());
         return holds_name(root, "SHZLWPKV.XQW") ||
                std::any_of(root.begin(), root.end(),
                            [](const auto& entry) { return entry.first.starts_with('.'); });
       },
       // Staging has begun, so the listing (some 70 ms) is over.
       [](const Drives& drives, const DirState& before) {
         return dir_state(drives.staging()) != before;
       }},
      {"staging",
       Finish::Quit,
       [](const Drives& drives, const DirState& before) {
         return dir_state(drives.staging()) != before;
       },
       {}},
      // Staging done (every copy is whole), and the new archive begun.
      {"pkzip",
       Finish::Quit,
       [](const Drives& drives, const DirState&) {
         const DirState now = dir_state(drives.staging());
         for (const std::string& selected : kSelected) {
           const std::string name = fs::path(selected).filename().string();
           if (!now.contains(name) ||
               now.at(name).first != fs::file_size(drives.c.path() / selected)) {
             return false;
           }
         }
         // Temporary files are hidden: with the copies whole, one that fills is the archive's.
         return std::any_of(now.begin(), now.end(), [](const auto& entry) {
           return entry.first.starts_with('.') && entry.second.first > 0;
         });
       },
       {}},
      {"copy",
       Finish::Copy,
       [](const Drives& drives, const DirState& before) {
         return dir_state(drives.a.path()) != before;
       },
       {}},
      {"backup",
       Finish::Backup,
       [](const Drives& drives, const DirState& before) {
         return dir_state(drives.a.path()) != before;
       },
       {}},
  };
  return kPoints;
}

// Starts a run and kills it at `point`; the copy and the backup are begun at the ready screen.
// A run whose stage went by unseen is finished and tried again.
::testing::AssertionResult run_and_kill(const Drives& drives, const KillPoint& point) {
  constexpr int kTries = 5;
  for (int tried = 1;; ++tried) {
    const WorkerRun run(drives, point.finish == Finish::Quit, /*behind=*/true);
    DirState before = dir_state(drives.staging());
    if (point.finish != Finish::Quit) {
      if (!run.answer(" total", point.finish == Finish::Copy ? "c" : "b")) {
        return ::testing::AssertionFailure() << "no ready screen:\n" << run.screen();
      }
      if (point.finish == Finish::Backup && !run.wait_for("Press any key to continue")) {
        return ::testing::AssertionFailure() << "no diskette prompt:\n" << run.screen();
      }
      before = dir_state(drives.a.path());
      if (point.finish == Finish::Backup) {
        run.key("Space");
      }
    }
    std::function<bool()> passed;
    if (point.passed) {
      passed = [&] { return point.passed(drives, before); };
    }
    switch (run.kill_when([&] { return point.due(drives, before); }, passed)) {
      case WorkerRun::Kill::Done:
        return ::testing::AssertionSuccess();
      case WorkerRun::Kill::Failed:
        return ::testing::AssertionFailure() << "the run ended before the kill:\n" << run.screen();
      case WorkerRun::Kill::Missed:
        if (tried == kTries || !run.finish(point.finish)) {
          return ::testing::AssertionFailure()
                 << "the stage went by unseen " << tried << " times:\n"
                 << run.screen();
        }
    }
  }
}

TEST(WorkerKilled, AtAnyStageLosesNothingAndTheNextRunCompletes) {
  for (const KillPoint& point : kill_points()) {
    SCOPED_TRACE("killed at " + point.name);
    Drives drives;
    make_user_files(drives, point.name == "listing");
    {
      const WorkerRun earlier(drives, point.finish == Finish::Quit);
      ASSERT_TRUE(earlier.finish(point.finish)) << earlier.screen();
    }
    const auto user = user_files(drives.c.path());
    ASSERT_TRUE(result_whole(drives, point.finish));

    ASSERT_TRUE(run_and_kill(drives, point));
    EXPECT_EQ(user_files(drives.c.path()), user) << "the user's files changed";
    EXPECT_TRUE(result_whole(drives, point.finish)) << "the earlier run's result was damaged";

    {
      const WorkerRun again(drives, point.finish == Finish::Quit);
      ASSERT_TRUE(again.finish(point.finish)) << again.screen();
    }
    EXPECT_EQ(user_files(drives.c.path()), user) << "the user's files changed";
    EXPECT_TRUE(result_whole(drives, point.finish));
    EXPECT_EQ(temporaries(drives), std::vector<std::string>{}) << "temporary files left behind";
  }
}

// True while `process` holds open a file without a name (nlink 0) made in `dir` that holds some
// bytes: a copy to a new name under way.
bool holds_unnamed_file(pid_t process, const fs::path& dir) {
  std::error_code error;
  const fs::path fds = fs::path("/proc") / std::to_string(process) / "fd";
  for (const auto& fd : fs::directory_iterator(fds, error)) {
    struct stat st {};
    const fs::path target = fs::read_symlink(fd.path(), error);
    if (!error && target.string().starts_with(dir.string() + "/#") &&
        ::stat(fd.path().c_str(), &st) == 0 && st.st_nlink == 0 && st.st_size > 0) {
      return true;
    }
  }
  return false;
}

// Killed while it stages into an empty \QVBACKUP, a copy under way (made ahead or not) has no
// name yet: every name there holds its source's bytes whole, and nothing else is left.
TEST(WorkerKilled, WhileStagingNewNamesLeavesNoPartFileUnderAnyName) {
  Drives drives;
  make_user_files(drives, false);
  const auto user = user_files(drives.c.path());
  {
    const WorkerRun run(drives, false, /*behind=*/true);
    ASSERT_EQ(run.kill_when([&] { return holds_unnamed_file(run.pid(), drives.staging()); }),
              WorkerRun::Kill::Done)
        << run.screen();
  }
  for (const auto& [name, state] : dir_state(drives.staging())) {
    const auto source = std::find_if(kSelected.begin(), kSelected.end(), [&](const auto& path) {
      return fs::path(path).filename() == name;
    });
    ASSERT_NE(source, kSelected.end()) << name << " is no staged copy";
    EXPECT_TRUE(state_of(drives.staging() / name) == state_of(drives.c.path() / *source))
        << name << " is not whole";
  }
  EXPECT_EQ(user_files(drives.c.path()), user) << "the user's files changed";
  {
    const WorkerRun again(drives, false);
    ASSERT_TRUE(again.finish(Finish::Quit)) << again.screen();
  }
  for (const std::string& selected : kSelected) {
    const fs::path copy = drives.staging() / fs::path(selected).filename();
    EXPECT_TRUE(fs::exists(copy) && state_of(copy) == state_of(drives.c.path() / selected)) << copy;
  }
  EXPECT_EQ(temporaries(drives), std::vector<std::string>{}) << "temporary files left behind";
}

}  // namespace
}  // namespace qvb::worker
