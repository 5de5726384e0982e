// qvbutil --unattended as a schedule starts it: no terminal, standard input from /dev/null, the
// log on standard output, the files that did not arrive on standard error, and the exit status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "handoff/record.h"
#include "tests/worker/test_support.h"

namespace qvb::worker {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::open_to_all;
using testing::local_time;
using testing::make_file;
using testing::read_file;
using testing::run_process;
using testing::TempDir;
using testing::write_file;

const fs::path kQvbutil = fs::path(QVB_BINARY_DIR) / "apps" / "qvbutil";

struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

struct Drives {
  TempDir c;
  TempDir a;
  TempDir work;  // standard error's file
};

// Runs qvbutil with `args` on drive C: from its root, as the user nobody when `unprivileged` and
// the tests run as root (so that a file of mode 000 cannot be read; the drives must be open to
// that user).
Finished run_worker(const Drives& drives,
                    const std::vector<std::string>& args,
                    bool unprivileged = false) {
  const fs::path err = drives.work.path() / "stderr";
  std::vector<std::string> words = {"sh", "-c", R"(exec "$@" </dev/null 2>"$0")", err.string()};
  fs::path program = kQvbutil;
  if (unprivileged && ::geteuid() == 0) {
    words.insert(words.end(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    // The build tree may lie where that user cannot go (root's home): run a copy from here.
    program = drives.work.path() / "qvbutil";
    fs::copy_file(kQvbutil, program, fs::copy_options::overwrite_existing);
    fs::permissions(program, fs::perms(0755));
    fs::permissions(drives.work.path(), fs::perms(0755));
  }
  words.insert(words.end(),
               {"env", "-C", drives.c.path().string(), "QVB_DRIVE_C=" + drives.c.path().string(),
                "QVB_DRIVE_A=" + drives.a.path().string(), program.string()});
  words.insert(words.end(), args.begin(), args.end());
  const test::ProcessResult run = run_process(words, {test::Sink::kCapture, test::Sink::kInherit});
  return {run.status, run.output, fs::exists(err) ? read_file(err) : std::string()};
}

const std::time_t kNew = local_time(2024, 6, 15, 10, 30, 0);
const std::time_t kOld = local_time(2024, 1, 15, 10, 30, 0);

TEST(Unattended, CleanRunExitsZeroWithEverySelectedFileOnTheTarget) {
  struct Case {
    const char* label;
    float compress;
    std::vector<std::string> args;
    std::vector<std::string> on_target;  // what drive A: holds afterwards
  };
  const Case cases[] = {
      {"copy", 0.0F, {"--unattended"}, {"NOTES", "REPORT.TXT"}},
      {"copy of the archive", 1.0F, {"--unattended", "--transfer=copy"}, {}},  // one dated .ZIP
      {"backup", 0.0F, {"--unattended", "--transfer=backup"}, {"BACKUP.001", "CONTROL.001"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Drives drives;
    make_file(drives.c.path() / "DOCS" / "REPORT.TXT", "the report\n", kNew);
    make_file(drives.c.path() / "NOTES", "notes\n", kNew);
    make_file(drives.c.path() / "OLD.TXT", "older than the start date\n", kOld);
    write_file(drives.c.path() / "qvdate.dat", handoff::format({124, 6, 1, c.compress, 1, "A"}));
    const Finished run = run_worker(drives, c.args);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("Backing up files since 6 / 1 / 124"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("REPORT.TXT"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("═"), std::string::npos) << "the frame is no line of the log";
    const std::vector<std::string> target = names_in(drives.a.path());
    if (c.compress == 1.0F) {
      ASSERT_EQ(target.size(), 1U);
      EXPECT_TRUE(target[0].ends_with(".ZIP")) << target[0];
      const test::ProcessResult listed =
          run_process({"unzip", "-Z1", (drives.a.path() / target[0]).string()});
      EXPECT_EQ(listed.output, "NOTES\nREPORT.TXT\n");
    } else {
      EXPECT_EQ(target, c.on_target);
    }
    EXPECT_TRUE(names_in(drives.c.path() / "QVBACKUP").empty()) << "the staged copies are erased";
    EXPECT_FALSE(fs::exists(drives.c.path() / "qvdate.dat"));
  }
}

// A file that cannot be read is named, the others arrive, and the staged copies stay, since not
// every selected file reached the target.
TEST(Unattended, FileThatCannotBeReadIsNamedAndTheStagedCopiesStay) {
  Drives drives;
  make_file(drives.c.path() / "DOCS" / "FIRST.TXT", "first\n", kNew);
  make_file(drives.c.path() / "DOCS" / "LOST.DAT", std::string(20000, 'x'), kNew);
  make_file(drives.c.path() / "LAST.TXT", "last\n", kNew);
  write_file(drives.c.path() / "qvdate.dat", handoff::format({124, 6, 1, 0, 0, "A"}));
  open_to_all(drives.c.path());
  open_to_all(drives.a.path());
  fs::permissions(drives.c.path() / "DOCS" / "LOST.DAT", fs::perms::none);
  const Finished run = run_worker(drives, {"--unattended"}, /*unprivileged=*/true);
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_EQ(run.err, "qvbutil: C:\\DOCS\\LOST.DAT did not reach drive A:\n");
  EXPECT_EQ(names_in(drives.a.path()), (std::vector<std::string>{"FIRST.TXT", "LAST.TXT"}));
  EXPECT_EQ(names_in(drives.c.path() / "QVBACKUP"),
            (std::vector<std::string>{"FIRST.TXT", "LAST.TXT"}));
  EXPECT_NE(run.out.find("the copies stay in \\QVBACKUP"), std::string::npos) << run.out;
  fs::permissions(drives.c.path() / "DOCS" / "LOST.DAT", fs::perms::owner_read);
  EXPECT_EQ(fs::file_size(drives.c.path() / "DOCS" / "LOST.DAT"), 20000U);
}

// A name found twice is staged twice: the second copy replaces the first, so the archive holds
// one of them, the second erase of the name finds nothing and says so, and no other loose copy is
// left. The first copy never reached the target, so the run says so and fails.
TEST(Unattended, ANameFoundTwiceIsErasedOnceFromTheStagingDirectory) {
  Drives drives;
  make_file(drives.c.path() / "DUP.TXT", "root copy\n", kNew);
  make_file(drives.c.path() / "SUB" / "DUP.TXT", "sub copy\n", kNew);
  make_file(drives.c.path() / "SOLO.TXT", "solo\n", kNew);
  write_file(drives.c.path() / "qvdate.dat", handoff::format({124, 6, 1, 1, 0, "A"}));
  const Finished run = run_worker(drives, {"--unattended", "--transfer=copy"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_EQ(run.err, "qvbutil: C:\\DUP.TXT did not reach drive A:\n");
  std::size_t not_found = 0;
  for (std::size_t at = run.out.find("File not found"); at != std::string::npos;
       at = run.out.find("File not found", at + 1)) {
    ++not_found;
  }
  EXPECT_EQ(not_found, 1U) << run.out;
  const std::vector<std::string> staged = names_in(drives.c.path() / "QVBACKUP");
  ASSERT_EQ(staged.size(), 1U) << "only the archive stays";
  EXPECT_TRUE(staged[0].ends_with(".ZIP")) << staged[0];
  const test::ProcessResult listed =
      run_process({"unzip", "-p", (drives.c.path() / "QVBACKUP" / staged[0]).string(), "DUP.TXT"});
  EXPECT_EQ(listed.output, "sub copy\n");
  EXPECT_EQ(read_file(drives.c.path() / "DUP.TXT"), "root copy\n");
}

// Runs that end before the transfer: with nothing selected nothing had to arrive; without a
// hand-off file nothing was backed up, which a schedule must hear of.
TEST(Unattended, RunsThatTransferNothingSayWhetherThatIsAFailure) {
  struct Case {
    const char* label;
    bool handoff;
    int status;
    std::string out;  // a line of the log
    std::string err;
  };
  const Case cases[] = {
      {"nothing since the start date", true, 0, "No files were found since  6 / 1 / 124 .", ""},
      {"no hand-off file", false, 1, "This program is to be run by another program",
       "qvbutil: no hand-off file qvdate.dat in the root of the current drive: nothing was backed "
       "up\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Drives drives;
    make_file(drives.c.path() / "OLD.TXT", "old\n", kOld);
    if (c.handoff) {
      write_file(drives.c.path() / "qvdate.dat", handoff::format({124, 6, 1, 0, 0, "A"}));
    }
    const Finished run = run_worker(drives, {"--unattended"});
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    EXPECT_EQ(run.err, c.err);
    EXPECT_TRUE(names_in(drives.a.path()).empty());
  }
}

}  // namespace
}  // namespace qvb::worker
