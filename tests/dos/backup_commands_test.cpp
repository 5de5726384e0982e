// backup and restore as commands in temporary drives: targets refused by their host
// directories, files left out and named, full disks, kill -9, growing files, and a round trip
// that keeps names, case twins, times and modes.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <thread>
#include <tuple>

#include "archive/backup_set.h"
#include "dos/messages.h"
#include "dosfs/file_io.h"
#include "dosfs/names.h"
#include "tests/archive/old_backup_set.h"
#include "tests/dos/drive_fixture.h"

namespace qvb::dos::testing {
namespace {

namespace msg = messages;

class BackupCommands : public StagedDriveTest {
 protected:
  // A fresh interpreter with A: mapped to `a_root` and C:'s current directory `cwd`.
  void map_a(const std::filesystem::path& a_root, const std::filesystem::path& cwd) {
    dosfs::DriveEnvironment env;
    env.mapped[2] = c_.string();
    env.mapped[0] = a_root.string();
    env.cwd = cwd;
    auto table = dosfs::DriveTable::create(env);
    ASSERT_TRUE(table.ok());
    interpreter_ = std::make_unique<Interpreter>(
        std::make_unique<dosfs::DriveTable>(std::move(table.value())));
  }

  // Runs a line in a child process, answering its question; the child exits 0 when what it
  // printed holds `expected`.
  pid_t start(std::string_view line, const std::string& expected = "") {
    const pid_t child = ::fork();
    if (child == 0) {
      test::run_behind_the_test();
      ::_exit(run(line, " ").find(expected) != std::string::npos ? 0 : 1);
    }
    return child;
  }

  // Runs a line in a child process whose files may not grow beyond `max_bytes`, as on a full
  // disk; returns what it printed.
  std::string run_on_full_disk(std::string_view line, rlim_t max_bytes) {
    int pipe_fds[2] = {-1, -1};
    EXPECT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{max_bytes, max_bytes};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      const std::string out = run(line, " ");
      const bool written = ::write(pipe_fds[1], out.data(), out.size()) == std::ssize(out);
      ::_exit(written ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    std::string out;
    std::array<char, 4096> buffer{};
    for (ssize_t n = 0; (n = ::read(pipe_fds[0], buffer.data(), buffer.size())) > 0;) {
      out.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return out;
  }
};

// Answers every question, and removes a file the moment the first answer is given.
class KeysThatRemove : public KeySource {
 public:
  explicit KeysThatRemove(std::filesystem::path doomed) : doomed_(std::move(doomed)) {}
  std::optional<char> read_key() override {
    std::filesystem::remove(doomed_);
    return ' ';
  }

 private:
  std::filesystem::path doomed_;
};

// Every file below `root` by its path: contents, exact time and permission bits.
using FileFacts = std::tuple<std::string, std::int64_t, long, unsigned>;
std::map<std::string, FileFacts> files_below(const std::filesystem::path& root) {
  std::map<std::string, FileFacts> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      files[std::filesystem::relative(entry.path(), root).string()] = {
          test::read_file(entry.path()), st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
          static_cast<unsigned>(st.st_mode & 07777)};
    }
  }
  return files;
}

TEST_F(BackupCommands, BackupRefusesATargetThatIsInOrHoldsTheSourceWhateverItsLetter) {
  std::filesystem::create_directories(c_ / "INNER");
  struct Case {
    std::filesystem::path a_root;
    std::string_view message;
  };
  const std::vector<Case> cases{
      {c_, msg::kSameDrives},
      {c_ / "QVBACKUP", msg::kTargetInsideSource},  // the set would land among the staged copies
      {c_ / "INNER", msg::kTargetInsideSource},
      {base_, msg::kTargetHoldsSource},
  };
  for (const Case& c : cases) {
    map_a(c.a_root, c_ / "QVBACKUP");
    EXPECT_EQ(lines_of(run("backup C: A:", " ")).back(), c.message) << c.a_root;
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(base_)) {
    EXPECT_NE(dosfs::ascii_upper(entry.path().filename().string()), "BACKUP.001") << entry.path();
  }
  EXPECT_EQ(names_in(c_ / "QVBACKUP"),
            (std::vector<std::string>{"My Notes.text", "SUB", "report.txt"}));
}

// The default A: lies below ~/.local/share, a hidden directory of C: when C: is the home
// directory: no listing or command of C: reaches it, so it is another place.
TEST_F(BackupCommands, BackupTakesATargetBelowAHiddenDirectoryOfTheSource) {
  const std::filesystem::path hidden_a = c_ / ".local" / "share" / "qvb" / "A";
  std::filesystem::create_directories(hidden_a);
  map_a(hidden_a, c_ / "QVBACKUP");
  EXPECT_EQ(lines_of(run("backup C: A:", " ")).back(), "        2 file(s) backed up");
  EXPECT_TRUE(std::filesystem::exists(hidden_a / "BACKUP.001"));
}

TEST_F(BackupCommands, AFileThatCannotBeReadIsNamedAndTheRestIsBackedUp) {
  StringSink out;
  KeysThatRemove keys(c_ / "QVBACKUP" / "report.txt");
  interpreter_->run("backup C: A:", out, keys);
  const std::vector<std::string> lines = lines_of(out.text_);
  ASSERT_GE(lines.size(), 3U);
  EXPECT_EQ(
      std::vector<std::string>(lines.end() - 3, lines.end()),
      (std::vector<std::string>{std::string(msg::kNotBackedUp) + "\\QVBACKUP\\REPORT.TXT",
                                "        1 file(s) backed up", "        1 file(s) NOT backed up"}));
  std::filesystem::remove_all(c_ / "QVBACKUP");
  EXPECT_EQ(lines_of(run("restore A: C:/s", " ")).back(), "        1 file(s) restored");
  EXPECT_EQ(read_file(c_ / "QVBACKUP" / "My Notes.text"), "notes");
}

TEST_F(BackupCommands, ARestoreOntoAFullDriveSaysWhyAndHowManyFilesItRestored) {
  write_file(c_ / "QVBACKUP" / "ZZ BIG.BIN", std::string(300000, 'z'));
  rebuild(c_ / "QVBACKUP");
  run("backup C: A:", " ");
  std::filesystem::remove_all(c_ / "QVBACKUP");
  const std::vector<std::string> lines = lines_of(run_on_full_disk("restore A: C:/s", 100000));
  ASSERT_GE(lines.size(), 3U);
  EXPECT_EQ(
      std::vector<std::string>(lines.end() - 3, lines.end()),
      (std::vector<std::string>{std::string(msg::kInsufficientDiskSpace),
                                "        2 file(s) restored", std::string(msg::kRestoreFailed)}));
  EXPECT_EQ(names_in(c_ / "QVBACKUP"), (std::vector<std::string>{"My Notes.text", "report.txt"}));
}

// What stands in the way on the target is named, and nothing is written.
TEST_F(BackupCommands, ARestoreSaysWhatStandsInItsWayAndWritesNothing) {
  run("backup C: A:", " ");
  std::filesystem::remove_all(c_ / "QVBACKUP");
  write_file(c_ / "QVBACKUP", "a file where the directory goes");
  EXPECT_EQ(lines_of(run("restore A: C:/s", " ")),
            (std::vector<std::string>{
                std::string(msg::kInsertDiskette) + "A:", std::string(msg::kPressAnyKey),
                "*** Restoring files from drive A: ***", std::string(msg::kFileInTheWay),
                "        0 file(s) restored", std::string(msg::kRestoreFailed)}));
  std::filesystem::remove(c_ / "QVBACKUP");
  std::filesystem::create_directories(c_ / "QVBACKUP" / "report.txt");
  EXPECT_EQ(lines_of(run("restore A: C:/s", " ")).end()[-3], msg::kDirectoryInTheWay);
  EXPECT_EQ(names_in(c_ / "QVBACKUP"), std::vector<std::string>{"report.txt"});
}

// Backup then restore of a directory deep in a tree: names no DOS name could hold, case twins,
// directories with blanks, and permission bits come back as they were, with their exact times.
TEST_F(BackupCommands, ARoundTripKeepsNamesTwinsDirectoriesTimesAndModes) {
  const std::filesystem::path dir = c_ / "My Docs" / "Old  Stuff";
  const std::vector<std::pair<std::string, unsigned>> files{
      {"a b.txt", 0644},   {"back\\slash.txt", 0644}, {"co:lon.txt", 0644},
      {"tab\there", 0644}, {"new\nline", 0644},       {"a.txt", 0644},
      {"A.TXT", 0640},     {"secret.key", 0600},      {"run me", 0755},
  };
  for (const auto& [name, mode] : files) {
    write_file(dir / name, "contents of " + name);
    std::filesystem::permissions(dir / name, static_cast<std::filesystem::perms>(mode));
    const timespec times[2] = {{759931203, 0}, {759931203, static_cast<long>(mode) * 1000 + 7}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / name).c_str(), times, 0), 0);
  }
  const auto before = files_below(c_ / "My Docs");
  ASSERT_EQ(before.size(), files.size());
  rebuild(dir);
  EXPECT_EQ(lines_of(run("backup C: A:", " ")).back(), "        9 file(s) backed up");
  std::filesystem::remove_all(c_ / "My Docs");
  EXPECT_EQ(lines_of(run("restore A: C:/s", " ")).back(), "        9 file(s) restored");
  EXPECT_EQ(files_below(c_ / "My Docs"), before);
  // Again over the restored files: each twin replaces itself, not the other.
  write_file(dir / "a.txt", "changed since");
  EXPECT_EQ(lines_of(run("restore A: C:/s", " ")).back(), "        9 file(s) restored");
  EXPECT_EQ(files_below(c_ / "My Docs"), before);
}

// A backup killed while it writes leaves the older set as it was and a hidden temporary that no
// listing shows; the next backup removes it and completes.
TEST_F(BackupCommands, AKilledBackupLeavesTheOlderSetAndTheNextOneCleansUp) {
  run("backup C: A:", " ");
  const std::string control = read_file(a_ / "CONTROL.001");
  make_large_file(c_ / "QVBACKUP" / "BIG.DAT", off_t{4} << 30);
  const pid_t child = start("backup C: A:");
  ASSERT_GT(child, 0);
  const bool caught = wait_for_partial_file(a_, child);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(caught);
  EXPECT_EQ(temporaries_in(a_).size(), 1U);
  EXPECT_NE(run("dir A:").find("        2 file(s)"), std::string::npos);
  EXPECT_EQ(read_file(a_ / "CONTROL.001"), control);
  ASSERT_TRUE(archive::read_backup_catalogue(a_).ok());
  std::filesystem::remove(c_ / "QVBACKUP" / "BIG.DAT");
  EXPECT_EQ(lines_of(run("backup C: A:", " ")).back(), "        2 file(s) backed up");
  EXPECT_EQ(names_in(a_), (std::vector<std::string>{"BACKUP.001", "CONTROL.001"}));
}

// The same for a restore: the files it had not finished are not there, its temporary is hidden,
// and the next restore into that directory removes it and brings every file back.
TEST_F(BackupCommands, AKilledRestoreLeavesNoPartFileAndTheNextOneCompletes) {
  make_large_file(c_ / "QVBACKUP" / "BIG.DAT", off_t{256} << 20);
  rebuild(c_ / "QVBACKUP");
  run("backup C: A:", " ");
  std::filesystem::remove_all(c_ / "QVBACKUP");
  std::filesystem::create_directory(c_ / "QVBACKUP");
  const pid_t child = start("restore A: C:/s");
  ASSERT_GT(child, 0);
  const bool caught = wait_for_partial_file(c_ / "QVBACKUP", child);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(caught);
  EXPECT_EQ(temporaries_in(c_ / "QVBACKUP").size(), 1U);
  const std::string listing = run("dir \\QVBACKUP");  // "." and ".." only
  EXPECT_NE(listing.find("        2 file(s)          0 bytes"), std::string::npos) << listing;
  EXPECT_EQ(lines_of(run("restore A: C:/s", " ")).back(), "        3 file(s) restored");
  EXPECT_EQ(names_in(c_ / "QVBACKUP"),
            (std::vector<std::string>{"BIG.DAT", "My Notes.text", "report.txt"}));
  EXPECT_EQ(std::filesystem::file_size(c_ / "QVBACKUP" / "BIG.DAT"), std::uintmax_t{256} << 20);
}

// Where `pid` stands in its open descriptor of `file`, or nullopt when it holds none.
std::optional<off_t> read_position(pid_t pid, const std::filesystem::path& file) {
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  const std::filesystem::path wanted = std::filesystem::canonical(file, error);
  for (const auto& fd : std::filesystem::directory_iterator(fds, error)) {
    if (std::filesystem::read_symlink(fd.path(), error) != wanted || error) {
      continue;
    }
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + fd.path().filename().string());
    std::string key;
    off_t position = 0;
    if (info >> key >> position && key == "pos:") {
      return position;
    }
  }
  return std::nullopt;
}

// Appending to a file while it is backed up: the set holds the size it had when opened, and the
// backup says the file changed. The append must fall while the file is being read: a backup
// stopped before its open or after its last read is let go and the case tried again.
TEST_F(BackupCommands, ABackupKeepsTheSizeSeenAtOpenAndNotesAFileThatChanged) {
  constexpr off_t kSize = off_t{256} << 20;
  const std::filesystem::path grow = c_ / "QVBACKUP" / "GROW.DAT";
  bool appended_mid_read = false;
  for (int attempt = 0; attempt < 10 && !appended_mid_read; ++attempt) {
    std::filesystem::remove_all(a_);
    std::filesystem::create_directory(a_);
    std::filesystem::remove(grow);
    make_large_file(grow, kSize);
    const pid_t child = start(
        "backup C: A:", line(std::string(msg::kBackupChangedWhileRead) + "\\QVBACKUP\\GROW.DAT") +
                            line("        3 file(s) backed up"));
    ASSERT_GT(child, 0);
    const bool caught = wait_for_partial_file(a_, child);
    ::kill(child, SIGSTOP);
    const std::optional<off_t> position = read_position(child, grow);
    appended_mid_read = caught && position && *position < kSize;
    if (appended_mid_read) {
      std::ofstream(grow, std::ios::binary | std::ios::app) << "more";
    }
    ::kill(child, SIGCONT);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(caught);
    if (appended_mid_read) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  }
  ASSERT_TRUE(appended_mid_read) << "the backup was never stopped while it read the file";
  const dosfs::Result<std::vector<archive::CatalogueEntry>> catalogue =
      archive::read_backup_catalogue(a_);
  ASSERT_TRUE(catalogue.ok());
  ASSERT_EQ(catalogue.value().size(), 3U);
  EXPECT_EQ(catalogue.value()[0].parts, (std::vector<std::string>{"QVBACKUP", "GROW.DAT"}));
  EXPECT_EQ(catalogue.value()[0].size, static_cast<std::uint64_t>(kSize));
}

TEST_F(BackupCommands, ASetWrittenByTheFirstFormatStillRestores) {
  write_file(a_ / "BACKUP.001", archive::testing::kOldBackup);
  write_file(a_ / "CONTROL.001", archive::testing::kOldControl);
  EXPECT_EQ(lines_of(run("restore A: C:/s", " ")).back(), "        2 file(s) restored");
  EXPECT_EQ(read_file(c_ / "SUB" / "a.txt"), "hello\n");
  EXPECT_EQ(read_file(c_ / "SUB" / "My Notes.text"), "x");
  EXPECT_EQ(test::mtime_of(c_ / "SUB" / "My Notes.text"), 759931203);
}
}  // namespace
}  // namespace qvb::dos::testing
