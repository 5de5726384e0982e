// Backup sets written, damaged and restored in temporary directories.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "archive/backup_restore.h"
#include "archive/backup_set.h"
#include "dosfs/crc32.h"
#include "tests/archive/archive_files.h"

namespace qvb::archive {
namespace {

namespace fs = std::filesystem;
using namespace archive_files;  // NOLINT(google-build-using-namespace): the fixture's helpers

// ---- Backup sets -----------------------------------------------------------------------------

// The CRC-32 of ZIP, to forge sets whose checks all agree.
std::uint32_t crc32_of(const std::string& bytes) {
  return dosfs::crc32(bytes);
}

// Eight upper-case digits with leading zeros, as the SET and CHECK lines spell their sums: 0x1A
// becomes "0000001A". The ninth char holds the terminating NUL that snprintf writes.
std::string hex8(std::uint32_t value) {
  std::array<char, 9> text{};
  std::snprintf(text.data(), text.size(), "%08X", value);
  return text.data();
}

// The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
// again without end. `from` must not be empty, since an empty string is found at every position
// and the loop would never finish.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Each test starts with a set of five files already written from source_ to set_ and with an empty
// target_. Tests damage, forge or overwrite the pair in set_, restore it into target_ and compare
// the result with source_ or with fixed names.
class BackupSet : public ::testing::Test {
 protected:
  // A source drive with files in its root and in two directories, times to the nanosecond.
  void SetUp() override {
    // The fractions 123456789, 1 and 999999999 reach both ends of the nanosecond range, so a time
    // that is cut to a coarser unit or rounded on its way through the set shows up in the
    // comparison.
    write_file(source_.path() / "Report.txt", mixed_contents(3, 150000), kOddSecond1994, 123456789);
    write_file(source_.path() / "EMPTY.DAT", "", kOddSecond1994 + 1, 1);
    write_file(source_.path() / "two words.txt", "blank in the name", kOddSecond1994 + 2);
    write_file(source_.path() / "QVBACKUP" / "AB.TXT", mixed_contents(4, 3000), kOddSecond1994 + 3,
               999999999);
    write_file(source_.path() / "DOCS" / "OLD" / "LETTER.DOC", "dear sir", 315532800);
    // Each entry pairs the host file to read with the DOS path to record. The order matters:
    // Report.txt comes first, and the size limit test relies on that. The last path starts with a
    // backslash, which the catalogue is expected to drop.
    entries_ = {{source_.path() / "Report.txt", "Report.txt"},
                {source_.path() / "EMPTY.DAT", "EMPTY.DAT"},
                {source_.path() / "two words.txt", "two words.txt"},
                {source_.path() / "QVBACKUP" / "AB.TXT", "QVBACKUP\\AB.TXT"},
                {source_.path() / "DOCS" / "OLD" / "LETTER.DOC", R"(\DOCS\OLD\LETTER.DOC)"}};
    // A fatal failure here keeps the test body from running, so tests may take a complete set for
    // granted.
    ASSERT_TRUE(write_backup_set(set_.path(), entries_, 'C').ok());
  }

  dosfs::Result<RestoreReport> restore(bool subdirectories) {
    return restore_backup_set(set_.path(), target_.path(), subdirectories, kNoProgress);
  }

  // Rewrites the path `from` as `to` (same length) in both files, with every check made to agree.
  void forge_path(const std::string& from, const std::string& to) {
    // Only the paths and the two checksums are rewritten below. That is why both paths must have
    // the same length: any length or size recorded in the set then stays true.
    std::string backup = read_file(set_.path() / "BACKUP.001");
    std::string control = read_file(set_.path() / "CONTROL.001");
    // Taken before the data changes, because this old sum is the text to look for in the
    // catalogue.
    const std::string old_set_crc = hex8(crc32_of(backup));
    // BACKUP.001 joins the parts of host names by '/'.
    const auto slashed = [](std::string path) {
      std::replace(path.begin(), path.end(), '\\', '/');
      return path;
    };
    replace_all(backup, slashed(from), slashed(to));
    // The blank before and the line end after the path confine the match to a whole path at the
    // end of a FILE line.
    replace_all(control, " " + from + "\n", " " + to + "\n");
    // The sum of the data must be put right before the CHECK line is made, since that line covers
    // the catalogue's text including this sum.
    replace_all(control, old_set_crc, hex8(crc32_of(backup)));
    // CHECK is the last line and is computed over all that stands before it, so the old one is cut
    // off first and the new sum is taken from the remaining text.
    control.erase(control.rfind("CHECK "));
    control += "CHECK " + hex8(crc32_of(control)) + "\n";
    // The stream is a temporary that is flushed and closed at the end of the statement, so a
    // restore that follows reads the whole file.
    std::ofstream(set_.path() / "BACKUP.001", std::ios::binary) << backup;
    std::ofstream(set_.path() / "CONTROL.001", std::ios::binary) << control;
  }

  TempDir source_;
  TempDir set_;
  TempDir target_;
  // Kept after SetUp so that tests can write the same five files again, to another drive or under
  // a size limit.
  std::vector<BackupEntry> entries_;
};

TEST_F(BackupSet, WritesTheTwoFilesWithAReadableCatalogue) {
  // Sorted because a directory is listed in no fixed order. Comparing the complete list also shows
  // that no temporary file stays beside the two.
  auto names = entries_of(set_.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"BACKUP.001", "CONTROL.001"}));
  const std::string control = read_file(set_.path() / "CONTROL.001");
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(control.rfind("QVB BACKUP SET 001\nDRIVE C:\n", 0), 0U) << control;
  // The time stands there twice: as seconds with nine digits of fraction, and as local date and
  // time for a reader. The second depends on the time zone of the machine, so the expected text is
  // computed and not spelled out.
  EXPECT_NE(control.find(" 759931203.123456789 " + local_text(kOddSecond1994, "%m-%d-%Y %H:%M:%S") +
                         " Report.txt\n"),
            std::string::npos)
      << control;
  // The entry was given as \DOCS\OLD\LETTER.DOC; the catalogue holds it without the leading
  // backslash.
  EXPECT_NE(control.find(" DOCS\\OLD\\LETTER.DOC\n"), std::string::npos);
  EXPECT_NE(control.find("\nFILES 5\n"), std::string::npos);
}

TEST_F(BackupSet, RestoresEveryFileByteForByteWithItsExactTime) {
  std::vector<std::string> progressed;
  // Called directly and not through restore(), to pass a callback that counts: one call is
  // expected for each of the five files.
  const dosfs::Result<RestoreReport> report = restore_backup_set(
      set_.path(), target_.path(), true, [&](const std::string& p) { progressed.push_back(p); });
  ASSERT_TRUE(report.ok()) << static_cast<int>(report.status().error);
  EXPECT_EQ(report.value().restored, 5);
  EXPECT_EQ(progressed.size(), 5U);
  EXPECT_EQ(contents_below(target_.path()), contents_below(source_.path()));
  for (const auto& relative :
       {"Report.txt", "EMPTY.DAT", "two words.txt", "QVBACKUP/AB.TXT", "DOCS/OLD/LETTER.DOC"}) {
    SCOPED_TRACE(relative);
    const timespec expected = mtime_of(source_.path() / relative);
    const timespec got = mtime_of(target_.path() / relative);
    EXPECT_EQ(got.tv_sec, expected.tv_sec);
    EXPECT_EQ(got.tv_nsec, expected.tv_nsec);
  }
}

TEST_F(BackupSet, WithoutSubdirectoriesRestoresOnlyTheRootFiles) {
  const dosfs::Result<RestoreReport> report = restore(false);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report.value().restored, 3);
  auto names = entries_of(target_.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"EMPTY.DAT", "Report.txt", "two words.txt"}));
}

// Names in the target are matched without regard to case, as DOS does, and the spelling already
// there is kept. The checks that the other spelling does not exist need a file system that tells
// the cases apart.
TEST_F(BackupSet, RestoresIntoExistingDirectoriesByTheirDosNamesAndReplacesFiles) {
  fs::create_directory(target_.path() / "qvbackup");
  write_file(target_.path() / "REPORT.TXT", "older copy", kOddSecond1994 - 86400);
  write_file(target_.path() / "EMPTY.DAT", "older copy", kOddSecond1994 - 86400);
  ASSERT_TRUE(restore(true).ok());
  EXPECT_EQ(read_file(target_.path() / "qvbackup" / "AB.TXT"), mixed_contents(4, 3000));
  EXPECT_FALSE(fs::exists(target_.path() / "QVBACKUP"));
  // Report.txt is REPORT.TXT to DOS: the file is replaced, not joined by a second of that name.
  EXPECT_EQ(read_file(target_.path() / "REPORT.TXT"), mixed_contents(3, 150000));
  EXPECT_FALSE(fs::exists(target_.path() / "Report.txt"));
  EXPECT_EQ(read_file(target_.path() / "EMPTY.DAT"), "");
  // The older copy was a day older and the set holds a fraction of 1 ns for this file, so the
  // replaced file has taken its time from the set.
  EXPECT_EQ(mtime_of(target_.path() / "EMPTY.DAT").tv_nsec, 1);
}

TEST_F(BackupSet, ANewSetReplacesTheOlderOne) {
  write_file(source_.path() / "NEW.TXT", "new", kOddSecond1994);
  ASSERT_TRUE(write_backup_set(set_.path(), {{source_.path() / "NEW.TXT", "NEW.TXT"}}, 'D').ok());
  EXPECT_EQ(entries_of(set_.path()).size(), 2U);
  const dosfs::Result<RestoreReport> report = restore(true);
  ASSERT_TRUE(report.ok());
  // One file and not six: the new set takes the place of the old one and is not added to it.
  EXPECT_EQ(report.value().restored, 1);
  EXPECT_EQ(entries_of(target_.path()), std::vector<std::string>{"NEW.TXT"});
}

// An older set in another spelling goes; a directory of that name is no set's and stays.
TEST_F(BackupSet, OtherSpellingsOfTheSetAreReplacedButNoDirectory) {
  TempDir drive;
  write_file(drive.path() / "control.001", "an older catalogue", kOddSecond1994);
  write_file(drive.path() / "backup.001" / "KEEP.TXT", "keep", kOddSecond1994);
  ASSERT_TRUE(write_backup_set(drive.path(), entries_, 'C').ok());
  auto names = entries_of(drive.path());
  std::sort(names.begin(), names.end());
  // Capitals sort before small letters. The file control.001 is gone, while the directory
  // backup.001 stands beside the new BACKUP.001.
  EXPECT_EQ(names, (std::vector<std::string>{"BACKUP.001", "CONTROL.001", "backup.001"}));
  EXPECT_EQ(read_file(drive.path() / "backup.001" / "KEEP.TXT"), "keep");
  EXPECT_TRUE(restore_backup_set(drive.path(), target_.path(), true, kNoProgress).ok());
}

// A full target fails the set; so does a set of which no file could be read: an older set is
// worth more than an empty one.
TEST_F(BackupSet, AFailedWriteLeavesTheOlderSetInPlace) {
  const std::string before = read_file(set_.path() / "BACKUP.001");
  EXPECT_EQ(write_backup_set(set_.path(), {{source_.path() / "GONE", "GONE"}}, 'C').status().error,
            dosfs::Error::NotFound);
  // The limit is set in a child process because it holds for the whole process, and a lowered hard
  // limit cannot be raised again without privilege. The tests that follow must not run under it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write beyond the limit fails with EFBIG instead of killing the
    // child. Report.txt has 150000 bytes, so the limit of 100000 is met while the data is being
    // written.
    const rlimit limit{100000, 100000};  // the first file alone is larger
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The exit code carries the result to the parent: 0 for an unexpected success, 3 for a failure
    // with EFBIG, 4 for any other failure. _exit skips the exit handlers and buffered output
    // inherited from the parent.
    const dosfs::Result<BackupReport> full = write_backup_set(set_.path(), entries_, 'C');
    ::_exit(full.ok() ? 0 : full.status().sys_errno == EFBIG ? 3 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(read_file(set_.path() / "BACKUP.001"), before);
  // Still just the two files, so the failed run has removed what it had begun to write.
  EXPECT_EQ(entries_of(set_.path()).size(), 2U);
  EXPECT_TRUE(restore(true).ok());
}

// When the catalogue cannot take its name after the data took its own, the run is a failure, never
// a success, and no temporary is left behind; the catalogue stays under its pending name, so the
// data can still be restored.
TEST_F(BackupSet, ACatalogueThatCannotTakeItsNameFailsTheSet) {
  TempDir drive;
  // A directory that is not empty holds the catalogue's name, so a file cannot be renamed onto it,
  // while BACKUP.001 is free to take its own.
  write_file(drive.path() / "CONTROL.001" / "KEEP.TXT", "keep", kOddSecond1994);
  const dosfs::Result<BackupReport> report = write_backup_set(drive.path(), entries_, 'C');
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.status().error, dosfs::Error::Io);
  auto names = entries_of(drive.path());
  std::sort(names.begin(), names.end());
  // The list is in sorted order, so it holds only as long as the pending name sorts before
  // "BACKUP.001".
  EXPECT_EQ(names, (std::vector<std::string>{std::string(kPendingControlName), "BACKUP.001",
                                             "CONTROL.001"}));
  EXPECT_EQ(read_file(drive.path() / "CONTROL.001" / "KEEP.TXT"), "keep");
  EXPECT_EQ(restore_backup_set(drive.path(), target_.path(), true, kNoProgress).value().restored,
            5);
}

// A backup stopped at any point between its renames leaves one set that restores whole: the
// older one, or the new data with its pending catalogue (also when there was no older set).
TEST_F(BackupSet, ARunStoppedBetweenItsRenamesLeavesAWholeSet) {
  // Both pairs come from real runs and are kept in memory, as the second run overwrites the first
  // in set_. The cases below mix them to rebuild what a stopped run leaves on the drive.
  const std::string old_backup = read_file(set_.path() / "BACKUP.001");
  const std::string old_control = read_file(set_.path() / "CONTROL.001");
  write_file(source_.path() / "NEW.TXT", "new", kOddSecond1994);
  ASSERT_TRUE(write_backup_set(set_.path(), {{source_.path() / "NEW.TXT", "NEW.TXT"}}, 'C').ok());
  const std::string new_backup = read_file(set_.path() / "BACKUP.001");
  const std::string new_control = read_file(set_.path() / "CONTROL.001");
  struct Case {
    const char* stopped;
    const std::string* backup;
    const std::string* control;  // nullptr: none
    // True puts the new catalogue under the pending name, false the older one. A pending file
    // exists in every case.
    bool pending;
    int restored;
  };
  // The count tells which set was used: 5 for the older, 1 for the new. The catalogue that fits
  // the data must win, whatever its name: in the first case the pending one describes data that
  // never arrived, in the second CONTROL.001 describes data already replaced.
  const std::vector<Case> cases{
      {"after the catalogue took its pending name", &old_backup, &old_control, true, 5},
      {"after the data took its name", &new_backup, &old_control, true, 1},
      {"after the data took its name, no older set", &new_backup, nullptr, true, 1},
      {"after every rename, a stale pending catalogue", &new_backup, &new_control, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stopped);
    TempDir drive;
    TempDir target;
    std::ofstream(drive.path() / "BACKUP.001", std::ios::binary) << *c.backup;
    if (c.control != nullptr) {
      std::ofstream(drive.path() / "CONTROL.001", std::ios::binary) << *c.control;
    }
    std::ofstream(drive.path() / std::string(kPendingControlName), std::ios::binary)
        << (c.pending ? new_control : old_control);
    const dosfs::Result<RestoreReport> report =
        restore_backup_set(drive.path(), target.path(), true, kNoProgress);
    ASSERT_TRUE(report.ok());
    EXPECT_EQ(report.value().restored, c.restored);
  }
}

// Files deleted since they were chosen, or no regular file, are left out and named; the rest is
// backed up.
TEST_F(BackupSet, FilesThatCannotBeReadAreLeftOutAndNamed) {
  const dosfs::Result<BackupReport> report =
      write_backup_set(set_.path(),
                       {{source_.path() / "GONE", "GONE"},
                        {source_.path() / "EMPTY.DAT", "EMPTY.DAT"},
                        {source_.path() / "DOCS", "DOCS"}},
                       'C');
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report.value().backed_up, 1);
  ASSERT_EQ(report.value().left_out.size(), 2U);
  // The index is the position in the list passed in, so GONE is 0 and the directory DOCS is 2;
  // EMPTY.DAT between them is counted though it was backed up.
  EXPECT_EQ(report.value().left_out[0].index, 0U);
  EXPECT_EQ(report.value().left_out[0].status.error, dosfs::Error::NotFound);
  EXPECT_EQ(report.value().left_out[1].index, 2U);
  EXPECT_EQ(restore(true).value().restored, 1);
  EXPECT_EQ(entries_of(target_.path()), std::vector<std::string>{"EMPTY.DAT"});
}

TEST_F(BackupSet, ADamagedSetIsRefusedAndNothingIsRestored) {
  struct Case {
    const char* what;
    // Works on copies in memory; the loop writes both to the set afterwards, changed or not.
    std::function<void(std::string& backup, std::string& control)> damage;
    dosfs::Error expected = dosfs::Error::Damaged;
  };
  const std::vector<Case> cases{
      {"a flipped byte in the last file",
       [](std::string& backup, std::string&) { backup[backup.size() - 20] ^= 0x01; }},
      {"a flipped byte in the first file",
       [](std::string& backup, std::string&) { backup[100] ^= 0x40; }},
      {"BACKUP.001 cut short",
       [](std::string& backup, std::string&) { backup.resize(backup.size() / 2); }},
      {"BACKUP.001 empty", [](std::string& backup, std::string&) { backup.clear(); }},
      {"a byte too many", [](std::string& backup, std::string&) { backup += '\0'; }},
      {"a changed time in the catalogue",
       [](std::string&, std::string& control) {
         // Only Report.txt has this second; the next two files lie one and two seconds later. The
         // new value is still a well-formed time, so the syntax of the line does not give the
         // damage away.
         replace_all(control, "759931203.", "759931205.");
       }},
      {"CONTROL.001 cut short",
       [](std::string&, std::string& control) { control.resize(control.size() - 10); }},
      {"CONTROL.001 empty", [](std::string&, std::string& control) { control.clear(); }},
  };
  const std::string backup_before = read_file(set_.path() / "BACKUP.001");
  const std::string control_before = read_file(set_.path() / "CONTROL.001");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the intact pair, so that damage does not add up and each kind is
    // tested alone.
    std::string backup = backup_before;
    std::string control = control_before;
    c.damage(backup, control);
    std::ofstream(set_.path() / "BACKUP.001", std::ios::binary | std::ios::trunc) << backup;
    std::ofstream(set_.path() / "CONTROL.001", std::ios::binary | std::ios::trunc) << control;
    EXPECT_EQ(restore(true).status().error, c.expected);
    // This holds even when only the last file is damaged: the whole set has to be checked before
    // the first file appears in the target.
    EXPECT_TRUE(entries_of(target_.path()).empty());
  }
}

TEST_F(BackupSet, AMissingHalfOfTheSetIsNoSet) {
  fs::remove(set_.path() / "CONTROL.001");
  // NotFound and not Damaged: data without any catalogue counts as no set at all.
  EXPECT_EQ(restore(true).status().error, dosfs::Error::NotFound);
  EXPECT_TRUE(entries_of(target_.path()).empty());
}

TEST_F(BackupSet, PathsThatWouldLeaveTheTargetAreRefused) {
  // Each replaces "QVBACKUP\AB.TXT" (15 characters) in a set whose checks all agree.
  const std::vector<std::string> hostile{
      R"(..\..\..\AB.TXT)",
      R"(\QVBACKU\AB.TXT)",
      R"(C:\QVBACK\AB.TX)",
      "QVBACKUP/../A.T",
      "QVBACKUP\\..\\A.T",
      "QVBACKUP\\\\AB.TX",
      "QVBACKUP\\AB.TX\n",
      // Hidden names: a foreign set must not plant them.
      ".profile.backup",
      ".ssh\\authorized",
      "QVBACKUP\\.hidde",
  };
  // The intact pair is written back for each path, because forge_path looks for the original path
  // and would no longer find it after the first forgery.
  const std::string backup = read_file(set_.path() / "BACKUP.001");
  const std::string control = read_file(set_.path() / "CONTROL.001");
  for (const std::string& path : hostile) {
    SCOPED_TRACE(path);
    std::ofstream(set_.path() / "BACKUP.001", std::ios::binary | std::ios::trunc) << backup;
    std::ofstream(set_.path() / "CONTROL.001", std::ios::binary | std::ios::trunc) << control;
    forge_path("QVBACKUP\\AB.TXT", path);
    const dosfs::Error error = restore(true).status().error;
    EXPECT_EQ(error, dosfs::Error::Damaged);
    EXPECT_TRUE(entries_of(target_.path()).empty());
    EXPECT_FALSE(fs::exists(target_.path().parent_path() / "AB.TXT"));
  }
  // A root-only restore refuses such a set too: it is not to be trusted.
  std::ofstream(set_.path() / "BACKUP.001", std::ios::binary | std::ios::trunc) << backup;
  std::ofstream(set_.path() / "CONTROL.001", std::ios::binary | std::ios::trunc) << control;
  // The forged path is not one of the root files, so a restore that checked only the files it
  // selects would pass over it. All paths have to be checked.
  forge_path("QVBACKUP\\AB.TXT", R"(..\..\..\AB.TXT)");
  EXPECT_EQ(restore(false).status().error, dosfs::Error::Damaged);
}

TEST_F(BackupSet, ALinkOnTheWayInTheTargetIsRefused) {
  // The link is met under the exact name, under another spelling that DOS takes for the same, and
  // as the first part of a path two directories deep.
  for (const char* link_name : {"QVBACKUP", "qvbackup", "DOCS"}) {
    SCOPED_TRACE(link_name);
    TempDir target;
    TempDir elsewhere;
    fs::create_directory_symlink(elsewhere.path(), target.path() / link_name);
    const dosfs::Result<RestoreReport> report =
        restore_backup_set(set_.path(), target.path(), true, kNoProgress);
    EXPECT_EQ(report.status().error, dosfs::Error::InvalidPath);
    EXPECT_TRUE(entries_of(elsewhere.path()).empty());
    // Only the link is there: Report.txt and the other root files, which do not pass through it,
    // are not restored either. The directories must be checked before any file is placed.
    EXPECT_EQ(entries_of(target.path()), std::vector<std::string>{link_name});
  }
}

TEST_F(BackupSet, ALinkInTheTargetIsReplacedNotFollowed) {
  TempDir elsewhere;
  write_file(elsewhere.path() / "KEEP.TXT", "keep", kOddSecond1994);
  // Here the link is the file's own name and not a directory on the way, so it is replaced.
  // EMPTY.DAT has no contents, so writing through the link would leave KEEP.TXT empty.
  fs::create_symlink(elsewhere.path() / "KEEP.TXT", target_.path() / "EMPTY.DAT");
  ASSERT_TRUE(restore(false).ok());
  EXPECT_EQ(read_file(elsewhere.path() / "KEEP.TXT"), "keep");
  EXPECT_FALSE(fs::is_symlink(target_.path() / "EMPTY.DAT"));
  EXPECT_EQ(read_file(target_.path() / "EMPTY.DAT"), "");
}

TEST(BackupSetWrite, RefusesPathsThatNoRestoreCouldTake) {
  TempDir dir;
  write_file(dir.path() / "A.TXT", "a", kOddSecond1994);
  // The host file is readable each time, so only the recorded path can be the reason for the
  // refusal. A single leading backslash is not in the list, since the fixture's set is written
  // with one.
  for (const char* path : {"", "..\\A.TXT", "C:\\A.TXT", "A\\\\B", "SUB/A.TXT", "A.TXT\n",
                           ".profile", ".ssh\\authorized_keys", "QVBACKUP\\.hidden"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(write_backup_set(dir.path(), {{dir.path() / "A.TXT", path}}, 'C').status().error,
              dosfs::Error::InvalidPath);
    // The refusal comes before anything is written: neither a set file nor a temporary is left in
    // the directory.
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"A.TXT"});
  }
}

}  // namespace
}  // namespace qvb::archive
