// pkzip, backup and restore as commands: their questions, messages and effects on the drives.
#include <cstdlib>

#include "dos/messages.h"
#include "dos/names.h"
#include "tests/dos/drive_fixture.h"

namespace qvb::dos::testing {
namespace {

namespace msg = messages;

std::string line(std::string_view text) {
  return std::string(text) + "\n";
}

bool unzip_accepts(const std::filesystem::path& archive) {
  const std::string command = "unzip -tqq '" + archive.string() + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;  // NOLINT(cert-env33-c): the test's own checker
}

bool have_unzip() {
  return std::system("command -v unzip >/dev/null 2>&1") == 0;  // NOLINT(cert-env33-c)
}

class ArchiveCommands : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    write_file(c_ / "QVBACKUP" / "report.txt", "report");
    write_file(c_ / "QVBACKUP" / "My Notes.text", "notes");
    std::filesystem::create_directory(c_ / "QVBACKUP" / "SUB");
    rebuild(c_ / "QVBACKUP");
  }
};

TEST_F(ArchiveCommands, PkzipAddsEveryFileButItselfAndReplacesOnUpdate) {
  EXPECT_EQ(run("pkzip 12-22-26.ZIP"), line("Creating ZIP: 12-22-26.ZIP") +
                                           line("  Adding: " + dos_alias("My Notes.text")) +
                                           line("  Adding: REPORT.TXT"));
  const std::filesystem::path archive = c_ / "QVBACKUP" / "12-22-26.ZIP";
  ASSERT_TRUE(exists(archive));
  if (have_unzip()) {
    EXPECT_TRUE(unzip_accepts(archive));
  }
  EXPECT_EQ(run("pkzip 12-22-26.zip"), line("Updating ZIP: 12-22-26.ZIP") +
                                           line("  Adding: " + dos_alias("My Notes.text")) +
                                           line("  Adding: REPORT.TXT"));
  EXPECT_EQ(run("pkzip other"), line("Creating ZIP: OTHER.ZIP") + line("  Adding: 12-22-26.ZIP") +
                                    line("  Adding: " + dos_alias("My Notes.text")) +
                                    line("  Adding: REPORT.TXT"));
}

TEST_F(ArchiveCommands, PkzipWithNothingToAddOrNoNameSaysSo) {
  rebuild(c_ / "QVBACKUP" / "SUB");
  EXPECT_EQ(run("pkzip X.ZIP"), line(msg::kNothingToAdd));
  EXPECT_FALSE(exists(c_ / "QVBACKUP" / "SUB" / "X.ZIP"));
  EXPECT_EQ(run("pkzip"), line(msg::kRequiredParameterMissing));
  EXPECT_EQ(run("pkzip bad|name.zip"), line(msg::kZipFailed));
}

TEST_F(ArchiveCommands, BackupAsksForTheDisketteAndRestoreBringsTheFilesBack) {
  EXPECT_EQ(run("backup C: A:", " "),
            line("Insert backup diskette 01 in drive A:") + std::string(msg::kPressAnyKey) + "\n" +
                line("*** Backing up files to drive A: ***") +
                line("\\QVBACKUP\\" + dos_alias("My Notes.text")) + line("\\QVBACKUP\\REPORT.TXT") +
                line("        2 file(s) backed up"));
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
