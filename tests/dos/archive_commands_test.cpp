// pkzip, backup and restore as commands: their questions, messages and effects on the drives.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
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

std::string line(std::string_view text) {
  return std::string(text) + "\n";
}

// False as well when unzip is missing: scripts/setup.sh installs it, and a check never skips.
bool unzip_accepts(const std::filesystem::path& archive) {
  const std::string command = "unzip -tqq '" + archive.string() + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;  // NOLINT(cert-env33-c): the test's own checker
}

using ArchiveCommands = StagedDriveTest;

TEST_F(ArchiveCommands, PkzipAddsEveryFileButItselfAndReplacesOnUpdate) {
  EXPECT_EQ(run("pkzip 12-22-26.ZIP"), line("Creating ZIP: 12-22-26.ZIP") +
                                           line("  Adding: " + dosfs::dos_alias("My Notes.text")) +
                                           line("  Adding: REPORT.TXT"));
  const std::filesystem::path archive = c_ / "QVBACKUP" / "12-22-26.ZIP";
  ASSERT_TRUE(exists(archive));
  EXPECT_TRUE(unzip_accepts(archive));
  EXPECT_EQ(run("pkzip 12-22-26.zip"), line("Updating ZIP: 12-22-26.ZIP") +
                                           line("  Adding: " + dosfs::dos_alias("My Notes.text")) +
                                           line("  Adding: REPORT.TXT"));
  EXPECT_EQ(run("pkzip other"), line("Creating ZIP: OTHER.ZIP") + line("  Adding: 12-22-26.ZIP") +
                                    line("  Adding: " + dosfs::dos_alias("My Notes.text")) +
                                    line("  Adding: REPORT.TXT"));
}

TEST_F(ArchiveCommands, PkzipWithNothingToAddOrNoNameSaysSo) {
  rebuild(c_ / "QVBACKUP" / "SUB");
  EXPECT_EQ(run("pkzip X.ZIP"), line(msg::kNothingToAdd));
  EXPECT_FALSE(exists(c_ / "QVBACKUP" / "SUB" / "X.ZIP"));
  // The only file is the archive named, and no archive at that: nothing to add says more than
  // that it could not be read, and the file is not touched.
  const std::string letter = "this is a letter, not an archive\r\n";
  write_file(c_ / "QVBACKUP" / "SUB" / "X.ZIP", letter);
  EXPECT_EQ(run("pkzip X.ZIP"), line(msg::kNothingToAdd));
  EXPECT_EQ(read_file(c_ / "QVBACKUP" / "SUB" / "X.ZIP"), letter);
  EXPECT_EQ(names_in(c_ / "QVBACKUP" / "SUB"), std::vector<std::string>{"X.ZIP"});
}

// A line that names no archive to write says why; none claims an archive that is not there.
TEST_F(ArchiveCommands, PkzipRefusesALineThatNamesNoArchiveBeforeTouchingAnything) {
  struct Case {
    std::string line;
    std::string said;
  };
  const std::string invalid(msg::kInvalidArchiveName);
  const std::vector<Case> cases = {
      {"pkzip", line(msg::kRequiredParameterMissing)},
      {"pkzip *.ZIP", line(invalid + "*.ZIP")},
      {"pkzip ARCH?.ZIP", line(invalid + "ARCH?.ZIP")},
      {"pkzip A:", line(invalid + "A:")},
      {"pkzip \\", line(invalid + "\\")},
      {"pkzip ..", line(invalid + "..")},
      {"pkzip SUB\\", line(invalid + "SUB\\")},
      {"pkzip bad|name.zip", line(invalid + "bad|name.zip")},
      {"pkzip Q:X.ZIP", line(msg::kInvalidDrive)},
      {"pkzip \\NODIR\\X.ZIP", line(msg::kInvalidDirectory)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(run(c.line), c.said);
    EXPECT_EQ(names_in(c_ / "QVBACKUP"),
              (std::vector<std::string>{"My Notes.text", "SUB", "report.txt"}));
    EXPECT_TRUE(std::filesystem::is_empty(a_));
  }
}

class UnreadableFile : public ArchiveCommands {
 protected:
  // Runs a line in a child that is refused a file closed to others: as root (who reads
  // everything) the child becomes nobody, for whom the drive is opened up.
  std::string run_refused_reads(std::string_view command, const std::string& keys = "") {
    for (const auto& dir : {base_, c_, c_ / "QVBACKUP"}) {
      std::filesystem::permissions(dir, std::filesystem::perms::all);
    }
    int fds[2] = {-1, -1};
    if (::pipe(fds) != 0) {
      return "no pipe";
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
        ::_exit(2);
      }
      const std::string said = run(command, keys);
      const bool written =
          ::write(fds[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
      ::_exit(written ? 0 : 3);
    }
    ::close(fds[1]);
    std::string said;
    std::array<char, 4096> buffer{};
    for (ssize_t got = 0; (got = ::read(fds[0], buffer.data(), buffer.size())) > 0;) {
      said.append(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return said;
  }
};

// The unreadable file is named and the rest archived; the closing line says how many are
// missing, so the run never reads as a full success.
TEST_F(UnreadableFile, PkzipNamesItAndArchivesTheRest) {
  write_file(c_ / "QVBACKUP" / "LOCKED.TXT", "locked");
  std::filesystem::permissions(c_ / "QVBACKUP" / "LOCKED.TXT", std::filesystem::perms::none);
  rebuild(c_ / "QVBACKUP");
  EXPECT_EQ(run_refused_reads("pkzip NEW"),
            line("Creating ZIP: NEW.ZIP") + line("  Adding: " + dosfs::dos_alias("My Notes.text")) +
                line("  Adding: REPORT.TXT") + line(std::string(msg::kNotAdded) + "LOCKED.TXT") +
                line("        1" + std::string(msg::kFilesNotAdded)));
  const std::filesystem::path archive = c_ / "QVBACKUP" / "NEW.ZIP";
  ASSERT_TRUE(exists(archive));
  EXPECT_TRUE(unzip_accepts(archive));
}

TEST_F(UnreadableFile, BackupNamesItAndBacksUpTheRest) {
  write_file(c_ / "QVBACKUP" / "LOCKED.TXT", "locked");
  std::filesystem::permissions(c_ / "QVBACKUP" / "LOCKED.TXT", std::filesystem::perms::none);
  std::filesystem::permissions(a_, std::filesystem::perms::all);
  rebuild(c_ / "QVBACKUP");
  const std::vector<std::string> lines = lines_of(run_refused_reads("backup C: A:", " "));
  ASSERT_GE(lines.size(), 3U);
  EXPECT_EQ(
      std::vector<std::string>(lines.end() - 3, lines.end()),
      (std::vector<std::string>{std::string(msg::kNotBackedUp) + "\\QVBACKUP\\LOCKED.TXT",
                                "        2 file(s) backed up", "        1 file(s) NOT backed up"}));
  const dosfs::Result<std::vector<archive::CatalogueEntry>> catalogue =
      archive::read_backup_catalogue(a_);
  ASSERT_TRUE(catalogue.ok());
  EXPECT_EQ(catalogue.value().size(), 2U);
}

// kill -9 once the new archive has its first bytes: the old archive stays as it was.
TEST_F(ArchiveCommands, AKilledPkzipLeavesTheEarlierArchiveAsItWas) {
  const std::filesystem::path dir = c_ / "QVBACKUP";
  run("pkzip SET");
  const std::string before = read_file(dir / "SET.ZIP");
  {
    // Random bytes deflate slowly, so the kill comes while the large member is written.
    std::ifstream random("/dev/urandom", std::ios::binary);
    std::string bytes(std::size_t{48} << 20, '\0');
    random.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    write_file(dir / "BIG.DAT", bytes);
  }
  const std::vector<std::string> known = names_in(dir);
  const pid_t pid = ::fork();
  if (pid == 0) {
    test::run_behind_the_test();
    (void)run("pkzip SET");
    ::_exit(0);
  }
  // The new archive is the entry that was not there before, once it holds a byte.
  const auto written = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      std::error_code ignored;
      if (std::find(known.begin(), known.end(), name) == known.end() &&
          entry.file_size(ignored) > 0) {
        return true;
      }
    }
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
  int status = 0;
  while (!written() && ::waitpid(pid, &status, WNOHANG) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(::kill(pid, SIGKILL), 0) << "pkzip ended before it could be killed";
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(read_file(dir / "SET.ZIP"), before);
  EXPECT_TRUE(unzip_accepts(dir / "SET.ZIP"));
  // What it left is hidden, its owner's, and gone after the next run, which does not take it in.
  std::vector<std::string> debris;
  for (const std::string& name : names_in(dir)) {
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      debris.push_back(name);
    }
  }
  ASSERT_EQ(debris.size(), 1U);
  EXPECT_EQ(debris[0], std::string(dosfs::kTemporaryPrefix) + std::to_string(pid) +
                           debris[0].substr(debris[0].rfind('.')));
  const std::string listing = run("dir");
  EXPECT_EQ(listing.find("TMP"), std::string::npos) << listing;
  const std::string again = run("pkzip SET");
  EXPECT_EQ(again.find("TMP"), std::string::npos) << again;
  EXPECT_EQ(names_in(dir), known);
  EXPECT_TRUE(unzip_accepts(dir / "SET.ZIP"));
}

TEST_F(ArchiveCommands, BackupAsksForTheDisketteAndRestoreBringsTheFilesBack) {
  EXPECT_EQ(run("backup C: A:", " "),
            line("Insert backup diskette 01 in drive A:") + std::string(msg::kPressAnyKey) + "\n" +
                line("*** Backing up files to drive A: ***") +
                line("\\QVBACKUP\\" + dosfs::dos_alias("My Notes.text")) +
                line("\\QVBACKUP\\REPORT.TXT") + line("        2 file(s) backed up"));
  EXPECT_EQ(names_in(a_), (std::vector<std::string>{"BACKUP.001", "CONTROL.001"}));
  const std::string again = run("backup C: A:", " ");
  EXPECT_NE(again.find(line("WARNING! The older backup set on drive A: will be replaced")),
            std::string::npos);

  std::filesystem::remove_all(c_ / "QVBACKUP");
  EXPECT_EQ(run("restore A: C:/s", "x"),
            line("Insert backup diskette 01 in drive A:") + std::string(msg::kPressAnyKey) + "\n" +
                line("*** Restoring files from drive A: ***") + line("\\QVBACKUP\\My Notes.text") +
                line("\\QVBACKUP\\report.txt") + line("        2 file(s) restored"));
  EXPECT_EQ(read_file(c_ / "QVBACKUP" / "report.txt"), "report");
  EXPECT_EQ(read_file(c_ / "QVBACKUP" / "My Notes.text"), "notes");
}

TEST_F(ArchiveCommands, WithoutSlashSRestoreTakesOnlyRootFiles) {
  run("backup C: A:", " ");
  std::filesystem::remove_all(c_ / "QVBACKUP");
  EXPECT_EQ(lines_of(run("restore A: C:", " ")).back(), "        0 file(s) restored");
  EXPECT_FALSE(exists(c_ / "QVBACKUP"));
}

TEST_F(ArchiveCommands, RefusalsWriteNothing) {
  struct Case {
    std::string line;
    std::string keys;
    std::string last;  // the last line shown
  };
  const std::vector<Case> cases = {
      {"backup C: C:", " ", std::string(msg::kSameDrives)},
      {"backup C: Q:", " ", std::string(msg::kInvalidDrive)},
      {"backup C: A:", "", std::string(msg::kCancelled)},  // no key ever came
      {"backup C:", " ", std::string(msg::kRequiredParameterMissing)},
      {"restore A: C:/s", " ", std::string(msg::kNoBackupSet)},
      {"restore C: C:/s", " ", std::string(msg::kSameDrives)},
      {"restore Q: C:/s", " ", std::string(msg::kInvalidDrive)},
      {"restore A: C:/x", " ", std::string(msg::kInvalidSwitch) + "/X"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lines_of(run(c.line, c.keys)).back(), c.last) << c.line;
  }
  EXPECT_TRUE(std::filesystem::is_empty(a_));
  rebuild(c_ / "QVBACKUP" / "SUB");
  EXPECT_EQ(lines_of(run("backup C: A:", " ")).back(), msg::kNoFilesToBackUp);
}

TEST_F(ArchiveCommands, DamagedSetRestoresNothing) {
  run("backup C: A:", " ");
  std::string set = read_file(a_ / "BACKUP.001");
  set[set.size() / 2] ^= 0x55;
  write_file(a_ / "BACKUP.001", set);
  std::filesystem::remove_all(c_ / "QVBACKUP");
  EXPECT_EQ(lines_of(run("restore A: C:/s", " ")).back(), msg::kDamagedSet);
  EXPECT_FALSE(exists(c_ / "QVBACKUP"));
}

// Once the set is in place the backup succeeded, whatever else stands on the drive.
TEST_F(ArchiveCommands, BackupBesideADirectoryOfTheSetsNameSucceeds) {
  std::filesystem::create_directories(a_ / "backup.001");
  EXPECT_EQ(lines_of(run("backup C: A:", " ")).back(), "        2 file(s) backed up");
  EXPECT_TRUE(exists(a_ / "BACKUP.001"));
  EXPECT_TRUE(std::filesystem::is_directory(a_ / "backup.001"));
}

// A link where the set puts a directory is the target's problem: the set itself is sound.
TEST_F(ArchiveCommands, ALinkOnTheTargetPathFailsTheRestoreWithoutBlamingTheSet) {
  run("backup C: A:", " ");
  std::filesystem::remove_all(c_ / "QVBACKUP");
  std::filesystem::create_directories(base_ / "elsewhere");
  std::filesystem::create_directory_symlink(base_ / "elsewhere", c_ / "QVBACKUP");
  EXPECT_EQ(lines_of(run("restore A: C:/s", " ")).back(), msg::kRestoreFailed);
  EXPECT_TRUE(std::filesystem::is_empty(base_ / "elsewhere"));
}

}  // namespace
}  // namespace qvb::dos::testing
