// Whole runs of the worker where another process changes \QVBACKUP between two of its steps, or
// the target fails to keep what it was given: each staged copy is erased only as the file that
// was verified, with the bytes read from its source, and everything else stays and is named.
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "dosfs/names.h"
#include "tests/worker/run_fixture.h"

namespace {

// The target's syncs, made to fail on demand: these definitions stand in for the C library's in
// the whole test program, fail for a file or directory on the target drive (below
// `failing_below`, when set) and pass every other call on to the kernel.
std::atomic<bool> fail_target_sync = false;
std::string failing_below;  // set before fail_target_sync

// Called once, as another process would act, when the directory `synced_dir` (or its whole file
// system) is synced: the target drive's last sync, after those of its files.
std::function<void()> at_dir_sync;
std::string synced_dir;

std::string path_of(int fd) {
  std::error_code error;
  const std::string path =
      std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
  return error ? std::string() : path;
}

bool on_failing_target(int fd) {
  if (at_dir_sync && path_of(fd) == synced_dir) {
    std::exchange(at_dir_sync, nullptr)();
  }
  return fail_target_sync && path_of(fd).starts_with(failing_below);
}

}  // namespace

extern "C" int syncfs(int fd) {
  if (on_failing_target(fd)) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_syncfs, fd));
}

extern "C" int fsync(int fd) {
  if (on_failing_target(fd)) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace qvb::worker::run_testing {
namespace {

// A file system of its own (a tmpfs), for a target drive on another disk than the staging
// directory.
constexpr const char* kOtherFileSystem = "/dev/shm";

// How another process puts other bytes of the same size and time under a staged copy's name.
enum class Swap { RenamedOver, WrittenInto };

void swap_bytes(const fs::path& file, const std::string& bytes, Swap how) {
  const std::time_t mtime = mtime_of(file);
  ASSERT_EQ(fs::file_size(file), bytes.size());
  if (how == Swap::RenamedOver) {
    const fs::path beside = file.parent_path() / "swapped.tmp";
    write_file(beside, bytes);
    fs::rename(beside, file);
  } else {
    write_file(file, bytes);  // truncates and writes the same inode
  }
  testing::set_mtime(file, mtime);
}

std::string all_rows(const console::Screen& screen) {
  std::string text;
  for (int row = 1; row <= console::kRows; ++row) {
    text += row_of(screen, row) + "\n";
  }
  return text;
}

class WorkerVerify : public WorkerRun {
 protected:
  void SetUp() override {
    WorkerRun::SetUp();
    refresh_interval_ = std::chrono::milliseconds(0);  // every screen shown, so each is seen
    c_path_ = c_root();
    a_path_ = a_root();
  }
  void TearDown() override {
    fail_target_sync = false;
    at_dir_sync = nullptr;
  }

  const fs::path& c() const { return c_path_; }
  const fs::path& a() const { return a_path_; }
  fs::path staged() const { return c_path_ / "QVBACKUP"; }

  // Fresh drives C: and A: for the next case of a table, and a run from its start; A: on a file
  // system of its own when `a_elsewhere`.
  void fresh_drives(bool a_elsewhere = false) {
    c_path_ = drives_.emplace_back(std::make_unique<TempDir>())->path();
    a_path_ = drives_
                  .emplace_back(a_elsewhere ? std::make_unique<TempDir>(kOtherFileSystem)
                                            : std::make_unique<TempDir>())
                  ->path();
    env_.mapped['C' - 'A'] = c_path_.string();
    env_.mapped['A' - 'A'] = a_path_.string();
    env_.cwd = c_path_;
    backend_.seen.clear();
    stage_ = Stage::Startup;
  }

  // REPORT.TXT and OTHER.TXT in C:\DOCS, both selected.
  void make_two_files(float compression) {
    make_file(c() / "DOCS" / "REPORT.TXT", "the report\n", kNew);
    make_file(c() / "DOCS" / "OTHER.TXT", "another file\n", kNew);
    write_file(c() / "qvdate.dat", handoff::format({124, 6, 1, compression, 0, "A"}));
  }

  // The two files and `more` beside them, all selected, for a run whose copies are synced each or
  // together; the names they are staged under.
  std::set<std::string> make_files_to_sync(int more) {
    make_two_files(0);
    std::set<std::string> staged_names{"OTHER.TXT", "REPORT.TXT"};
    for (int i = 0; i < more; ++i) {
      const std::string name = "MORE" + std::to_string(i) + ".TXT";
      make_file(c() / "DOCS" / name, "more", kNew);
      staged_names.insert(name);
    }
    return staged_names;
  }

  // Calls `change` once, the first time both staged copies are there (after the last copy).
  void once_both_are_staged(std::function<void()> change) {
    backend_.on_present = [this, change = std::move(change),
                           done = false](const console::Screen&) mutable {
      if (!done && fs::exists(staged() / "REPORT.TXT") && fs::exists(staged() / "OTHER.TXT")) {
        done = true;
        change();
      }
    };
  }

 private:
  std::vector<std::unique_ptr<TempDir>> drives_;
  fs::path c_path_;
  fs::path a_path_;
};

// A staged copy whose bytes change before it is archived (same size, same time: only its CRC
// tells): the archive does not hold the bytes read from the source, so the copy is not erased
// after archiving, the ready screen names it, and the transfer that carries the changed copy
// stops before any erase.
TEST_F(WorkerVerify, AStagedCopyChangedBeforeArchivingIsNeitherErasedNorCountedAsArchived) {
  make_two_files(1);
  once_both_are_staged(
      [this] { swap_bytes(staged() / "REPORT.TXT", "THE REPORT\n", Swap::WrittenInto); });
  start("c ");
  run_to_end();
  ASSERT_GE(seen().size(), 2U);
  const std::string ready = all_rows(seen()[0].screen);
  EXPECT_NE(ready.find(" 1 selected file(s) are not in " + archive_name_for_today() +
                       "; their copies stay loose:"),
            std::string::npos)
      << ready;
  EXPECT_NE(ready.find("  C:\\DOCS\\REPORT.TXT"), std::string::npos);
  EXPECT_EQ(ready.find("  C:\\DOCS\\OTHER.TXT"), std::string::npos);
  const std::string end = all_rows(seen().back().screen);
  EXPECT_NE(end.find(" 1 selected file(s) did not reach drive A:"), std::string::npos) << end;
  EXPECT_NE(end.find("  C:\\DOCS\\REPORT.TXT"), std::string::npos);
  EXPECT_NE(end.find("Nothing was erased"), std::string::npos);
  EXPECT_EQ(names_in(staged()), (std::set<std::string>{archive_name_for_today(), "REPORT.TXT"}));
}

// A staged copy replaced by another process before COPY or BACKUP reads it: the target gets
// other bytes than the source's, which the copy's own CRC shows; the file is named and nothing
// is erased.
TEST_F(WorkerVerify, AStagedCopyReplacedBeforeTheTransferIsCaughtAndNamed) {
  struct Case {
    const char* keys;  // the transfer, then a key for each question after it
    Swap swap;
  };
  const Case cases[] = {
      {"c ", Swap::RenamedOver},
      {"c ", Swap::WrittenInto},
      {"b  ", Swap::RenamedOver},
      {"b  ", Swap::WrittenInto},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.keys) + (test.swap == Swap::RenamedOver ? "renamed" : "written"));
    fresh_drives();
    make_two_files(0);
    backend_.on_key = [this, swap = test.swap, done = false](const console::KeyEvent&,
                                                             const console::Screen&) mutable {
      if (!done) {  // the transfer's key, at the ready screen
        done = true;
        swap_bytes(staged() / "REPORT.TXT", "THE REPORT\n", swap);
      }
    };
    start(test.keys);
    run_to_end();
    const std::string end = all_rows(screen());
    EXPECT_NE(end.find(" 1 selected file(s) did not reach drive A:"), std::string::npos) << end;
    EXPECT_NE(end.find("  C:\\DOCS\\REPORT.TXT"), std::string::npos);
    EXPECT_NE(end.find("Nothing was erased: the copies stay in \\QVBACKUP."), std::string::npos);
    EXPECT_EQ(names_in(staged()), (std::set<std::string>{"OTHER.TXT", "REPORT.TXT"}));
    EXPECT_EQ(read_file(c() / "DOCS" / "REPORT.TXT"), "the report\n");
  }
}

// The erase after a verified transfer removes only the files verified: a staged copy replaced
// at the erase question (after the check, before the erase) stays and is named, and so does a
// file put there meanwhile.
TEST_F(WorkerVerify, TheEraseRemovesOnlyWhatWasVerifiedAndNamesWhatStays) {
  make_two_files(0);
  backend_.on_key = [this](const console::KeyEvent& key, const console::Screen&) {
    if (key.ch == 'y') {  // the erase question
      swap_bytes(staged() / "REPORT.TXT", "not backed!", Swap::RenamedOver);
      write_file(staged() / "NEW.TXT", "new");
    }
  };
  start("cy");
  run_to_end();
  EXPECT_EQ(names_in(staged()), (std::set<std::string>{"NEW.TXT", "REPORT.TXT"}));
  EXPECT_EQ(read_file(staged() / "REPORT.TXT"), "not backed!");
  EXPECT_EQ(read_file(a() / "REPORT.TXT"), "the report\n");
  const std::string end = all_rows(screen());
  EXPECT_NE(end.find(" 2 file(s) were not verified on drive A: and stay:"), std::string::npos)
      << end;
  EXPECT_NE(end.find("  C:\\QVBACKUP\\NEW.TXT"), std::string::npos);
  EXPECT_NE(end.find("  C:\\QVBACKUP\\REPORT.TXT"), std::string::npos);
}

// Until the target's file system has the copies on its disk, none of them counts: a failed sync
// ends the transfer before the erase question, for a few copies (each synced, then the
// directory) and for many (each synced where the target shares the staging directory's file
// system, else that whole file system synced).
TEST_F(WorkerVerify, ATargetThatCannotBeSyncedIsNotTrustedWithTheCopies) {
  struct stat elsewhere {};
  struct stat here {};
  ASSERT_EQ(::stat(kOtherFileSystem, &elsewhere), 0);
  ASSERT_EQ(::stat(fs::temp_directory_path().c_str(), &here), 0);
  ASSERT_NE(elsewhere.st_dev, here.st_dev);
  for (const auto& [more, a_elsewhere] : {std::pair{0, false}, {30, false}, {30, true}}) {
    SCOPED_TRACE(std::to_string(more) + (a_elsewhere ? " on a file system of its own" : ""));
    fresh_drives(a_elsewhere);
    const std::set<std::string> staged_names = make_files_to_sync(more);
    failing_below = a().string();
    fail_target_sync = true;
    start("c ");
    run_to_end();
    fail_target_sync = false;
    const std::string end = all_rows(screen());
    EXPECT_NE(end.find("Drive A: could not be checked for the copies."), std::string::npos) << end;
    EXPECT_NE(end.find("Nothing was erased: the copies stay in \\QVBACKUP."), std::string::npos);
    EXPECT_EQ(end.find("You now can erase"), std::string::npos);
    EXPECT_EQ(names_in(staged()), staged_names);
  }
}

// A copy on the target replaced by other bytes after COPY looked at it, before the target is
// synced (as a later copy of a name that differs only in case replaces it on a target that
// ignores case): what was synced is not the copy, so the transfer ends before any erase, whichever
// way the target is synced.
TEST_F(WorkerVerify, ACopyReplacedOnTheTargetBeforeItsSyncIsNotTrusted) {
  for (const auto& [more, a_elsewhere] : {std::pair{0, false}, {30, false}, {30, true}}) {
    SCOPED_TRACE(std::to_string(more) + (a_elsewhere ? " on a file system of its own" : ""));
    fresh_drives(a_elsewhere);
    const std::set<std::string> staged_names = make_files_to_sync(more);
    synced_dir = a().string();
    at_dir_sync = [this] {
      write_file(a() / "replacing.tmp", "other bytes\n");
      fs::rename(a() / "replacing.tmp", a() / "REPORT.TXT");
    };
    start("cy ");
    run_to_end();
    EXPECT_FALSE(at_dir_sync) << "the target was synced";
    const std::string end = all_rows(screen());
    EXPECT_NE(end.find("Drive A: could not be checked for the copies."), std::string::npos) << end;
    EXPECT_NE(end.find("Nothing was erased: the copies stay in \\QVBACKUP."), std::string::npos);
    EXPECT_EQ(names_in(staged()), staged_names);
  }
}

// Two selected files of one name, copied one after the other into \QVBACKUP, where the second
// replaces the first whatever case their host names are spelt in (same size, same time, other
// bytes: only which file was copied last tells them apart). The first is named as not staged,
// the second reaches A: with its own bytes, and the staging directory ends empty.
TEST_F(WorkerVerify, OfTwoSameNamedFilesTheOneCopiedFirstIsNamedAsNotStaged) {
  struct Case {
    const char* first_host_name;  // in C:\DOCS; the second is C:\WORK\REPORT.TXT
    float compression;
  };
  const Case cases[] = {{"REPORT.TXT", 0}, {"report.txt", 0}, {"REPORT.TXT", 1}, {"report.txt", 1}};
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.first_host_name) + (test.compression == 1 ? " zip" : ""));
    fresh_drives();
    make_file(c() / "DOCS" / test.first_host_name, "first copy\n", kNew);
    make_file(c() / "WORK" / "REPORT.TXT", "SECOND ONE\n", kNew);
    write_file(c() / "qvdate.dat", handoff::format({124, 6, 1, test.compression, 0, "A"}));
    start("pcy");
    run_to_end();
    ASSERT_GE(seen().size(), 3U);
    const std::string ready = all_rows(seen()[1].screen);
    EXPECT_NE(ready.find(" 1 selected file(s) were not staged:"), std::string::npos) << ready;
    EXPECT_NE(ready.find("  C:\\DOCS\\REPORT.TXT"), std::string::npos);
    EXPECT_EQ(ready.find("  C:\\WORK\\REPORT.TXT"), std::string::npos);
    EXPECT_EQ(ready.find("File not found"), std::string::npos);
    const std::string asked = all_rows(seen()[2].screen);
    EXPECT_NE(asked.find(" 1 selected file(s) did not reach drive A:"), std::string::npos);
    EXPECT_NE(asked.find("  C:\\DOCS\\REPORT.TXT"), std::string::npos) << asked;
    EXPECT_TRUE(names_in(staged()).empty());
    if (test.compression == 1) {
      const fs::path archive = a() / archive_name_for_today();
      EXPECT_EQ(names_in(a()), (std::set<std::string>{archive_name_for_today()}));
      EXPECT_EQ(run_process({"unzip", "-p", archive.string(), "REPORT.TXT"}).output,
                "SECOND ONE\n");
    } else {
      EXPECT_EQ(names_in(a()), (std::set<std::string>{"REPORT.TXT"}));
      EXPECT_EQ(read_file(a() / "REPORT.TXT"), "SECOND ONE\n");
    }
  }
}

// An alias shifts meaning between steps: C:\A holds a file whose host name is the alias that
// C:\B\My Report.txt is listed under, so in \QVBACKUP the long name takes another alias until
// the first file is erased, and then the listed alias names it. Each erase removes only a file
// the archive holds, whichever file the name reaches by then.
TEST_F(WorkerVerify, AnAliasThatComesToNameAnotherFileErasesOnlyWhatTheArchiveHolds) {
  const std::string alias = dosfs::dos_alias("My Report.txt");
  make_file(c() / "A" / alias, "real 8.3 name\n", kNew);
  make_file(c() / "B" / "My Report.txt", "a long name\n", kNew);
  write_file(c() / "qvdate.dat", handoff::format({124, 6, 1, 1, 0, "A"}));
  backend_.on_present = [this, done = false](const console::Screen&) mutable {
    if (!done && fs::exists(staged() / "My Report.txt")) {
      done = true;
      swap_bytes(staged() / "My Report.txt", "A LONG NAME\n", Swap::WrittenInto);
    }
  };
  start("pq");
  run_to_end();
  ASSERT_GE(seen().size(), 2U);
  const std::string ready = all_rows(seen()[1].screen);
  EXPECT_NE(ready.find("  C:\\B\\" + alias), std::string::npos) << ready;
  EXPECT_EQ(ready.find("  C:\\A\\"), std::string::npos);
  EXPECT_EQ(names_in(staged()), (std::set<std::string>{archive_name_for_today(), "My Report.txt"}));
  EXPECT_EQ(read_file(staged() / "My Report.txt"), "A LONG NAME\n");
}

}  // namespace
}  // namespace qvb::worker::run_testing
