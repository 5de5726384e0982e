// Directories kept open between walks, against another process that renames or replaces them
// between two commands of one session: each command reaches what the path names when it runs,
// as a session that walks afresh would, or says that it is gone.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dos/command_hooks.h"
#include "tests/dos/drive_fixture.h"

namespace qvb::dos::testing {
namespace {

namespace fs = std::filesystem;

class WalkCache : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    write_file(c_ / "DOCS" / "SUB" / "A.TXT", "old a");
    write_file(c_ / "DOCS" / "SUB" / "B.TXT", "old b");
    write_file(c_ / "OTHER" / "B.TXT", "other b");
    fs::create_directories(c_ / "QVBACKUP");
  }

  // The change, made by another process in C:'s root.
  void another_process(const std::string& script) const {
    ASSERT_EQ(test::run_process({"sh", "-c", "cd '" + c_.string() + "' && " + script}).status, 0)
        << script;
  }

  // Runs a line with a copied hook; the inodes of the sources the copies read.
  std::string run_telling(std::string_view line, std::vector<ino_t>& read) {
    StringSink out;
    ScriptKeys keys("y");
    CommandHooks hooks;
    hooks.copied = [&](const CopiedFile& copied) { read.push_back(copied.outcome.source.inode); };
    interpreter_->run(line, out, keys, hooks);
    return out.text_;
  }

  static ino_t inode_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
};

struct Case {
  const char* what;
  const char* change;  // a shell script run in C:'s root
  const char* line;    // the second command line
  // The content the copy left in \QVBACKUP\B.TXT, or "" for none; a text the line prints.
  const char* staged;
  const char* says;
};

TEST_F(WalkCache, ADirectoryRenamedOrReplacedBetweenTwoCopiesIsWalkedAgain) {
  const std::vector<Case> cases = {
      {"the source directory replaced by a new one",
       "mv DOCS/SUB DOCS/OLD && mkdir DOCS/SUB && "
       "printf 'new b' > DOCS/SUB/B.TXT",
       "copy C:\\DOCS\\SUB\\B.TXT \\qvbackup", "new b", "1 file(s) copied"},
      {"an ancestor replaced, with a directory of the same name below it",
       "mv DOCS GONE && mkdir -p DOCS/SUB && printf 'new b' > DOCS/SUB/B.TXT",
       "copy C:\\DOCS\\SUB\\B.TXT \\qvbackup", "new b", "1 file(s) copied"},
      {"the source directory renamed away, nothing in its place", "mv DOCS/SUB DOCS/OLD",
       "copy C:\\DOCS\\SUB\\B.TXT \\qvbackup", "", "File not found"},
      {"the source directory replaced by a link to another directory",
       "mv DOCS/SUB DOCS/OLD && ln -s ../OTHER DOCS/SUB", "copy C:\\DOCS\\SUB\\B.TXT \\qvbackup",
       "", "File not found"},
      {"two directories exchanged by name",
       "mv DOCS/SUB SWAP && mv OTHER DOCS/SUB && mv SWAP OTHER",
       "copy C:\\DOCS\\SUB\\B.TXT \\qvbackup", "other b", "1 file(s) copied"},
      {"the target directory replaced by a new one", "mv QVBACKUP OLDSTAGE && mkdir QVBACKUP",
       "copy C:\\DOCS\\SUB\\B.TXT \\qvbackup", "old b", "1 file(s) copied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ino_t> read;
    ASSERT_NE(run_telling("copy C:\\DOCS\\SUB\\A.TXT \\qvbackup", read).find("1 file(s) copied"),
              std::string::npos);
    another_process(c.change);
    const ino_t expected_source = inode_of(c_ / "DOCS" / "SUB" / "B.TXT");
    read.clear();
    const std::string said = run_telling(c.line, read);
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    const fs::path staged = c_ / "QVBACKUP" / "B.TXT";
    if (*c.staged == '\0') {
      EXPECT_FALSE(exists(staged));
      EXPECT_TRUE(read.empty());
    } else {
      EXPECT_EQ(read_file(staged), c.staged);
      ASSERT_EQ(read.size(), 1U);
      EXPECT_EQ(read.front(), expected_source) << "the hook names the file the copy read";
    }
    if (&c != &cases.back()) {
      TearDown();
      SetUp();  // a fresh drive and session for the next case
    }
  }
}

TEST_F(WalkCache, AnEraseAfterItsDirectoryWasReplacedRemovesOnlyWhatThePathNamesNow) {
  EXPECT_EQ(run("erase C:\\DOCS\\SUB\\A.TXT"), "");
  another_process("mv DOCS/SUB DOCS/OLD && mkdir DOCS/SUB && printf 'new b' > DOCS/SUB/B.TXT");
  EXPECT_EQ(run("erase C:\\DOCS\\SUB\\B.TXT"), "");
  EXPECT_FALSE(exists(c_ / "DOCS" / "SUB" / "B.TXT"));
  EXPECT_EQ(read_file(c_ / "DOCS" / "OLD" / "B.TXT"), "old b");
  // The current directory renamed away: a relative name reaches nothing.
  EXPECT_EQ(run("cd \\OTHER"), "");
  another_process("mv OTHER ELSEWHERE");
  EXPECT_EQ(run("erase B.TXT"), line("File not found"));
  EXPECT_EQ(read_file(c_ / "ELSEWHERE" / "B.TXT"), "other b");
}

// How many of this process's descriptors have a directory below `dir` (or it) open.
int descriptors_below(const fs::path& dir) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const fs::path target = fs::read_symlink(entry.path(), error);
    if (!error && target.native().starts_with(dir.native())) {
      ++count;
    }
  }
  return count;
}

TEST_F(WalkCache, OnlyTheCurrentDrivesDirectoriesStayHeldBetweenLines) {
  write_file(a_ / "SUB" / "X.TXT", "x");
  const fs::path a = fs::canonical(a_);
  ASSERT_NE(run("copy A:\\SUB\\X.TXT C:\\QVBACKUP").find("1 file(s) copied"), std::string::npos);
  EXPECT_EQ(descriptors_below(a), 0) << "a drive done with is not kept busy";
  EXPECT_GT(descriptors_below(fs::canonical(c_)), 0) << "the current drive's walks are kept";
  EXPECT_EQ(read_file(c_ / "QVBACKUP" / "X.TXT"), "x");
}

}  // namespace
}  // namespace qvb::dos::testing
