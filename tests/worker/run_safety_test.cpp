// Whole runs of the worker where files could be lost: a target that is the source, a hand-off file
// that is a link, files that cannot be staged, archived or transferred, and twins.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include "tests/worker/run_fixture.h"

namespace qvb::worker::run_testing {
namespace {

using test::open_to_all;
using test::tree_of;

// What a run in a child process showed: the screen at each key it took, then the last screen.
struct ChildRun {
  std::vector<std::string> screens;
  int status = -1;
  bool shows(std::size_t screen, std::string_view text) const {
    return screen < screens.size() && screens[screen].find(text) != std::string::npos;
  }
};

std::string screen_text(const console::Screen& screen) {
  std::string text;
  for (int row = 1; row <= console::kRows; ++row) {
    text += row_of(screen, row) + "\n";
  }
  return text;
}

class WorkerLoss : public WorkerRun {
 protected:
  // Runs the rest of the run in a child process where no file may grow beyond `file_limit`
  // bytes (a full disk), as the user nobody when `unprivileged` (so that mode 000 means
  // unreadable even when the tests run as root). The screens come back through a pipe.
  ChildRun finish_in_child(rlim_t file_limit, bool unprivileged) {
    int fds[2] = {-1, -1};
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      const rlimit limit{file_limit, file_limit};
      (void)std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0 ||
          (unprivileged && (::setgid(65534) != 0 || ::setuid(65534) != 0))) {
        ::_exit(2);
      }
      try {
        run_to_end();
      } catch (const console::ScriptExhausted&) {
        ::_exit(3);
      }
      std::string text;
      for (const RecordingBackend::Seen& shown : seen()) {
        text += screen_text(shown.screen) + "\f";
      }
      text += screen_text(screen());
      for (std::string_view rest = text; !rest.empty();) {
        const ssize_t written = ::write(fds[1], rest.data(), rest.size());
        if (written <= 0) {
          ::_exit(4);
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    while (backend_.remaining() > 0) {  // the child took these keys
      (void)backend_.read_event(0);
    }
    backend_.seen.clear();
    std::string text;
    char buffer[4096];
    for (ssize_t got = 0; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    ChildRun run;
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    for (std::size_t start = 0; start <= text.size();) {
      const std::size_t end = std::min(text.find('\f', start), text.size());
      run.screens.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return run;
  }
};

// A target that is the source drive under another letter, inside it or above it, or that holds
// \QVBACKUP through a link: refused before the listing, nothing staged, copied or erased.
TEST_F(WorkerRun, TargetThatIsNoOtherPlaceThanTheSourceIsRefused) {
  enum class Target { SourceRoot, InsideSource, TheStagingDirectory, HoldsSource, LinkedStaging };
  for (const Target kind : {Target::SourceRoot, Target::InsideSource, Target::TheStagingDirectory,
                            Target::HoldsSource, Target::LinkedStaging}) {
    SCOPED_TRACE(static_cast<int>(kind));
    TempDir outer;
    const fs::path c = outer.path() / "C";
    make_file(c / "DOCS" / "REPORT.TXT", "the report\n", kNew);
    fs::path a;
    switch (kind) {
      case Target::SourceRoot:
        a = c;
        break;
      case Target::InsideSource:
        a = c / "BACKUPS";
        break;
      case Target::TheStagingDirectory:
        a = c / "QVBACKUP";
        break;
      case Target::HoldsSource:
        a = outer.path();
        break;
      case Target::LinkedStaging:
        a = outer.path() / "A";
        fs::create_directories(a);
        fs::create_directory_symlink(a, c / "QVBACKUP");
        break;
    }
    fs::create_directories(a);
    write_file(a / "CONTROL.001", "an older set\n");
    env_.mapped['C' - 'A'] = c.string();
    env_.mapped['A' - 'A'] = a.string();
    env_.cwd = c;
    write_file(c / "qvdate.dat", handoff::format({124, 6, 1, 0, 0, "a"}));
    backend_.seen.clear();
    stage_ = Stage::Startup;
    start("cy ");
    run_to_end();

    ASSERT_EQ(seen().size(), 1U);
    EXPECT_TRUE(shows_at(seen()[0].screen, 2, 1,
                         " The target drive a: is the drive being backed up, lies inside it or "
                         "holds it:"));
    EXPECT_TRUE(screen_shows(seen()[0].screen, " nothing was staged, copied or erased."));
    EXPECT_TRUE(screen_is_blank(screen()));
    EXPECT_EQ(read_file(a / "CONTROL.001"), "an older set\n");
    EXPECT_EQ(read_file(c / "DOCS" / "REPORT.TXT"), "the report\n");
    EXPECT_FALSE(fs::exists(c / "SHZLWPKV.XQW")) << "no listing is made";
    int copies = 0;
    for (const auto& entry : fs::recursive_directory_iterator(outer.path())) {
      copies += entry.path().filename() == "REPORT.TXT" ? 1 : 0;
    }
    EXPECT_EQ(copies, 1) << "no copy was made anywhere";
  }
}

// Anything but a regular file of one name in place of the hand-off file (a link to a file that
// would read as a good hand-off, a directory whose files "erase" would take, a FIFO, a file with
// another name): the worker writes nothing to it, reads nothing from it, erases nothing, says
// what it found and ends as when the file is missing.
TEST_F(WorkerRun, HandoffNameTakenByAnythingButAFileOfOneNameIsLeftAndSaid) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& name, const fs::path& outside)> make;
    std::string line;
  };
  const std::string theirs = handoff::format({124, 6, 1, 0, 0, "A"});
  const std::vector<Case> cases = {
      {"link to a file",
       [&](const fs::path& name, const fs::path& outside) {
         write_file(outside / "theirs.txt", theirs);
         fs::create_symlink(outside / "theirs.txt", name);
       },
       "qvdate.dat is a symbolic link: nothing was written to it, read from it or erased."},
      {"dangling link",
       [](const fs::path& name, const fs::path& outside) {
         fs::create_symlink(outside / "missing", name);
       },
       "qvdate.dat is a symbolic link: nothing was written to it, read from it or erased."},
      {"directory",
       [](const fs::path& name, const fs::path&) { write_file(name / "KEEP.TXT", "mine\n"); },
       "qvdate.dat is a directory: nothing was written to it, read from it or erased."},
      {"FIFO",
       [](const fs::path& name, const fs::path&) { ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0); },
       "qvdate.dat is a FIFO: nothing was written to it, read from it or erased."},
      {"hard link",
       [&](const fs::path& name, const fs::path& outside) {
         write_file(outside / "theirs.txt", theirs);
         fs::create_hard_link(outside / "theirs.txt", name);
       },
       "qvdate.dat is a file with other names (hard links): nothing was written to it, read from "
       "it or erased."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir outer;
    const fs::path drive = outer.path() / "C";
    const fs::path outside = outer.path() / "outside";
    fs::create_directories(outside);
    write_file(drive / "DOCS" / "REPORT.TXT", "the report\n");
    env_.mapped['C' - 'A'] = drive.string();
    env_.cwd = drive;
    c.make(drive / "qvdate.dat", outside);
    const std::string before_drive = tree_of(drive);
    const std::string before_outside = tree_of(outside);
    backend_.seen.clear();
    stage_ = Stage::Startup;
    start("y");
    run_to_end();

    ASSERT_EQ(seen().size(), 1U);
    for (const console::Screen* shown : {&seen()[0].screen, &screen()}) {
      EXPECT_TRUE(shows_at(*shown, 1, 1, c.line.substr(0, 80)));
      EXPECT_TRUE(screen_shows(*shown, "Press any key to end this message."));
    }
    fs::remove(drive / "QVBACKUP");  // made before the hand-off file is looked at
    EXPECT_EQ(tree_of(drive), before_drive);
    EXPECT_EQ(tree_of(outside), before_outside);
  }
}

// Files that cannot be staged: each is named on the ready screen and at the end, the others
// reach A:, and only copies that A: holds are erased; the user's own file stays.
TEST_F(WorkerLoss, AFileThatCannotBeStagedIsNamedAndOnlyWhatArrivedIsErased) {
  enum class Cause { FullStagingDisk, Unreadable, DeletedSinceTheListing };
  for (const Cause cause :
       {Cause::FullStagingDisk, Cause::Unreadable, Cause::DeletedSinceTheListing}) {
    SCOPED_TRACE(static_cast<int>(cause));
    TempDir c;
    TempDir a;
    env_.mapped['C' - 'A'] = c.path().string();
    env_.mapped['A' - 'A'] = a.path().string();
    env_.cwd = c.path();
    make_file(c.path() / "DOCS" / "FIRST.TXT", "first\n", kNew);
    make_file(c.path() / "DOCS" / "LOST.DAT", std::string(200000, 'x'), kNew);
    make_file(c.path() / "LAST.TXT", "last\n", kNew);
    write_file(c.path() / "qvdate.dat", handoff::format({124, 6, 1, 0, 0, "A"}));
    open_to_all(c.path());
    open_to_all(a.path());
    if (cause == Cause::Unreadable) {
      fs::permissions(c.path() / "DOCS" / "LOST.DAT", fs::perms::none);
    }
    backend_.seen.clear();
    stage_ = Stage::Startup;
    start("cy\r");
    if (cause == Cause::DeletedSinceTheListing) {
      run_until(Stage::Staging);
      fs::rename(c.path() / "DOCS" / "LOST.DAT", c.path() / "LOST.DAT.GONE");
    }
    const ChildRun run = finish_in_child(cause == Cause::FullStagingDisk ? 100000 : RLIM_INFINITY,
                                         cause == Cause::Unreadable);
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(run.screens.size(), 3U);  // ready, erase question, the end
    EXPECT_TRUE(run.shows(0, " 1 selected file(s) were not staged:")) << run.screens[0];
    EXPECT_TRUE(run.shows(0, "  C:\\DOCS\\LOST.DAT")) << run.screens[0];
    EXPECT_TRUE(run.shows(1, " 1 selected file(s) did not reach drive A:")) << run.screens[1];
    EXPECT_TRUE(run.shows(1, "been successfully copied to your destination drive."));
    EXPECT_TRUE(run.shows(2, "  C:\\DOCS\\LOST.DAT")) << "the end keeps the name";
    EXPECT_EQ(names_in(a.path()), (std::set<std::string>{"FIRST.TXT", "LAST.TXT"}));
    EXPECT_TRUE(names_in(c.path() / "QVBACKUP").empty());
    const fs::path original =
        c.path() / (cause == Cause::DeletedSinceTheListing ? "LOST.DAT.GONE" : "DOCS/LOST.DAT");
    EXPECT_EQ(fs::file_size(original), 200000U);
  }
}

// A directory that cannot be read is named on the ready screen and at the end, which stays; a link
// to a directory, never entered by design, is not.
TEST_F(WorkerLoss, ADirectoryThatCannotBeReadIsNamed) {
  make_file(c_root() / "DOCS" / "FIRST.TXT", "first\n", kNew);
  fs::create_directory_symlink(c_root() / "DOCS", c_root() / "LINKED");
  make_file(c_root() / "SECRET" / "HIDDEN.TXT", "never seen\n", kNew);
  write_handoff({124, 6, 1, 0, 0, "A"});
  for (const fs::path& root : {c_root(), a_root(), home_.path()}) {
    open_to_all(root);
  }
  fs::permissions(c_root() / "SECRET", fs::perms::none);
  start("cy");
  const ChildRun run = finish_in_child(RLIM_INFINITY, true);
  ASSERT_EQ(run.status, 0);
  ASSERT_EQ(run.screens.size(), 3U);  // ready, erase question, the end
  for (const std::string& shown : run.screens) {
    EXPECT_NE(shown.find(" 1 directories could not be read; none of their files was staged:"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("  C:\\SECRET"), std::string::npos);
  }
  EXPECT_EQ(names_in(a_root()), (std::set<std::string>{"FIRST.TXT"}));
}

// A target that fills up, by COPY or BACKUP: the command's own messages stay on the screen with
// the file that did not arrive named below them, and no staged copy is erased.
TEST_F(WorkerLoss, ATransferThatDidNotArriveWholeStaysOnTheScreenAndNothingIsErased) {
  struct Case {
    std::string keys;
    std::string message;  // the command's own
  };
  const std::vector<Case> cases = {
      {"c ", "Insufficient disk space"},
      {"b  ", "Backup failed; no backup set written"},  // a key for the diskette, one to end
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.keys);
    TempDir c;
    TempDir a;
    env_.mapped['C' - 'A'] = c.path().string();
    env_.mapped['A' - 'A'] = a.path().string();
    env_.cwd = c.path();
    make_file(c.path() / "DOCS" / "FIRST.TXT", "first\n", kNew);
    make_file(c.path() / "DOCS" / "LOST.DAT", std::string(200000, 'x'), kNew);
    write_file(c.path() / "qvdate.dat", handoff::format({124, 6, 1, 0, 0, "A"}));
    backend_.seen.clear();
    stage_ = Stage::Startup;
    start(test.keys);
    run_until(Stage::Transfer);  // staged without a limit; the target is full
    const ChildRun run = finish_in_child(100000, false);
    ASSERT_EQ(run.status, 0);
    ASSERT_GE(run.screens.size(), 3U);
    for (std::size_t shown = run.screens.size() - 2; shown < run.screens.size(); ++shown) {
      EXPECT_TRUE(run.shows(shown, test.message)) << run.screens[shown];
      EXPECT_TRUE(run.shows(shown, "  C:\\DOCS\\LOST.DAT"));
      EXPECT_TRUE(run.shows(shown, "Nothing was erased: the copies stay in \\QVBACKUP."));
      EXPECT_FALSE(run.shows(shown, "You now can erase")) << "no erase question";
    }
    EXPECT_TRUE(run.shows(run.screens.size() - 1, "selected file(s) did not reach drive A:"));
    EXPECT_EQ(names_in(c.path() / "QVBACKUP"), (std::set<std::string>{"FIRST.TXT", "LOST.DAT"}));
    EXPECT_EQ(fs::file_size(c.path() / "QVBACKUP" / "LOST.DAT"), 200000U);
  }
}

// A listing cut short by a full disk would select fewer files without a word: the run ends.
TEST_F(WorkerLoss, AListingThatCouldNotBeWrittenWholeEndsTheRun) {
  for (int i = 0; i < 200; ++i) {
    make_file(c_root() / "MANY" / ("F" + std::to_string(1000 + i) + ".TXT"), "x", kNew);
  }
  write_handoff({124, 6, 1, 0, 0, "A"});
  start(" ");
  const ChildRun run = finish_in_child(4096, false);
  ASSERT_EQ(run.status, 0);
  ASSERT_EQ(run.screens.size(), 2U);
  for (const std::string& shown : run.screens) {
    EXPECT_NE(shown.find(" The file shzlwpkv.xqw could not be written whole"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find(" nothing was selected, staged or copied."), std::string::npos);
  }
  EXPECT_TRUE(names_in(staging()).empty());
  EXPECT_TRUE(names_in(a_root()).empty());
  EXPECT_FALSE(fs::exists(c_root() / "SHZLWPKV.XQW"));
}

// Two host names that differ only in case are two files: each is staged, archived, copied or
// backed up and restored, with its own bytes.
TEST_F(WorkerRun, CaseTwinsBothArriveWithTheirOwnBytes) {
  enum class Way { Copy, CopyArchive, BackupAndRestore };
  const std::pair<std::string, std::string> twins[] = {{"a.txt", "lower\n"},
                                                       {"A.TXT", "UPPER, longer\n"}};
  for (const Way way : {Way::Copy, Way::CopyArchive, Way::BackupAndRestore}) {
    SCOPED_TRACE(static_cast<int>(way));
    TempDir c;
    TempDir a;
    env_.mapped['C' - 'A'] = c.path().string();
    env_.mapped['A' - 'A'] = a.path().string();
    env_.cwd = c.path();
    for (const auto& [name, bytes] : twins) {
      make_file(c.path() / "DOCS" / name, bytes, kNew);
    }
    const float compression = way == Way::CopyArchive ? 1.0F : 0.0F;
    write_file(c.path() / "qvdate.dat", handoff::format({124, 6, 1, compression, 0, "A"}));
    backend_.seen.clear();
    stage_ = Stage::Startup;
    start(way == Way::BackupAndRestore ? "b y" : "cy");
    run_until(Stage::Transfer);
    if (way != Way::CopyArchive) {
      for (const auto& [name, bytes] : twins) {
        EXPECT_EQ(read_file(c.path() / "QVBACKUP" / name), bytes) << "staged";
      }
    }
    run_to_end();
    ASSERT_GE(seen().size(), 2U);
    EXPECT_FALSE(screen_shows(seen()[0].screen, "were not staged")) << row_of(seen()[0].screen, 6);
    EXPECT_FALSE(screen_shows(seen()[0].screen, "are not in"));
    EXPECT_TRUE(screen_shows(seen().back().screen, "You now can erase these copies"));
    EXPECT_TRUE(names_in(c.path() / "QVBACKUP").empty());
    Sink restored;
    if (way == Way::BackupAndRestore) {
      Keys keys(" ");
      interpreter_->run("restore A: C:/s", restored, keys);
    }
    for (const auto& [name, bytes] : twins) {
      switch (way) {
        case Way::Copy:
          EXPECT_EQ(read_file(a.path() / name), bytes);
          break;
        case Way::CopyArchive:
          EXPECT_EQ(
              run_process({"unzip", "-p", (a.path() / archive_name_for_today()).string(), name})
                  .output,
              bytes);
          break;
        case Way::BackupAndRestore:
          EXPECT_EQ(read_file(c.path() / "QVBACKUP" / name), bytes) << restored.output;
          break;
      }
    }
  }
}

}  // namespace
}  // namespace qvb::worker::run_testing
