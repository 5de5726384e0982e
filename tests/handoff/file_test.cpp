// The hand-off file on real files: only a regular file of one name is written over, taken and
// erased; whatever else stands under the name is left as found and said; a write is whole or none.
#include "handoff/file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace qvb::handoff {
namespace {

namespace fs = std::filesystem;

const Record kRecord{94, 1, 30, 1, 0, "A"};

// Something other than a file of one name, made in place of the hand-off file, and what it is.
struct Obstacle {
  const char* what;
  Found found;
  std::function<void(const fs::path& name, const fs::path& beside)> make;
};

std::vector<Obstacle> obstacles() {
  return {
      {"directory", Found::Directory,
       [](const fs::path& name, const fs::path&) { test::write_file(name / "KEEP.TXT", "mine"); }},
      {"dangling link", Found::Link,
       [](const fs::path& name, const fs::path& beside) {
         fs::create_symlink(beside / "missing", name);
       }},
      {"link to a file", Found::Link,
       [](const fs::path& name, const fs::path& beside) {
         test::write_file(beside / "theirs.txt", format(kRecord));
         fs::create_symlink(beside / "theirs.txt", name);
       }},
      {"link to a directory", Found::Link,
       [](const fs::path& name, const fs::path& beside) {
         test::write_file(beside / "dir" / "KEEP.TXT", "mine");
         fs::create_directory_symlink(beside / "dir", name);
       }},
      {"FIFO", Found::Fifo,
       [](const fs::path& name, const fs::path&) { ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0); }},
  };
}

TEST(HandoffFile, AnythingButAFileUnderTheNameIsLeftAsFoundAndSaid) {
  for (const Obstacle& obstacle : obstacles()) {
    SCOPED_TRACE(obstacle.what);
    const test::TempDir root("handoff");
    const fs::path name = root.path() / "qvdate.dat";
    obstacle.make(name, root.path());
    const std::string before = test::tree_of(root.path());

    const WriteResult written = write_file(name, kRecord);
    EXPECT_EQ(written.outcome, WriteOutcome::InTheWay);
    EXPECT_EQ(written.found, obstacle.found);
    const Taken taken = take_file(name);
    EXPECT_FALSE(taken.read);
    EXPECT_EQ(taken.found, obstacle.found);
    EXPECT_EQ(taken.record.start_year, 0) << "nothing is read from it";
    EXPECT_EQ(test::tree_of(root.path()), before) << "nothing written, appended or erased";
  }
}

TEST(HandoffFile, AFileIsTakenWholeAndErasedAndAMissingOneGivesTheSentinel) {
  const test::TempDir root("handoff");
  const fs::path name = root.path() / "qvdate.dat";
  ASSERT_TRUE(write_file(name, kRecord).ok());
  EXPECT_EQ(test::read_file(name), format(kRecord));
  const Taken taken = take_file(name);
  EXPECT_TRUE(taken.read);
  EXPECT_EQ(taken.found, Found::RegularFile);
  EXPECT_EQ(taken.record.start_day, 30);
  EXPECT_EQ(taken.record.drive_text, "A");
  EXPECT_FALSE(fs::exists(fs::symlink_status(name)));

  const Taken missing = take_file(name);
  EXPECT_TRUE(missing.read);
  EXPECT_EQ(missing.record.start_year, kSentinel);
  EXPECT_TRUE(fs::is_empty(root.path())) << "made, read and erased";
}

// A hard-linked hand-off file: the worker appends nothing through the other name; the front end
// puts a new file in the name's place and the other name keeps its bytes.
TEST(HandoffFile, AFileWithAnotherNameIsNeverWrittenThroughIt) {
  const test::TempDir root("handoff");
  const fs::path name = root.path() / "qvdate.dat";
  const fs::path other = root.path() / "notes.txt";
  test::write_file(other, format(kRecord));
  fs::create_hard_link(other, name);

  const Taken taken = take_file(name);
  EXPECT_FALSE(taken.read);
  EXPECT_EQ(taken.found, Found::HardLinked);
  EXPECT_EQ(test::read_file(other), format(kRecord)) << "no sentinel appended";
  EXPECT_TRUE(fs::exists(name));

  const Record newer{101, 3, 5, 0, 1, "B"};
  ASSERT_TRUE(write_file(name, newer).ok());
  EXPECT_EQ(test::read_file(name), format(newer));
  EXPECT_EQ(test::read_file(other), format(kRecord));
  EXPECT_EQ(fs::hard_link_count(other), 1U);
}

// A write cut short (here by a file-size limit, as a killed front end would cut it) leaves the
// older file whole, never a part of the new one.
TEST(HandoffFile, AWriteCutShortLeavesTheOlderFileWhole) {
  const test::TempDir root("handoff");
  const fs::path name = root.path() / "qvdate.dat";
  const Record older{94, 1, 30, 1, 0, "A"};
  ASSERT_TRUE(write_file(name, older).ok());
  const pid_t pid = ::fork();
  if (pid == 0) {
    (void)std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{8, 8};  // fewer bytes than the six lines
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
      ::_exit(2);
    }
    const WriteResult written = write_file(name, Record{105, 12, 31, 0, 1, "B"});
    ::_exit(written.outcome == WriteOutcome::Failed ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write reports its failure";
  EXPECT_EQ(test::read_file(name), format(older));
  EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 1)
      << "no temporary left";
}

}  // namespace
}  // namespace qvb::handoff
