// qvbutil in a real terminal under a file-size limit (ulimit -f): the copy that passes the limit is
// a failed write, reported as one, the other copies kept; the program is never killed by it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "handoff/record.h"
#include "tests/support/tmux.h"
#include "tests/worker/test_support.h"

namespace qvb::worker {
namespace {

namespace fs = std::filesystem;
using testing::local_time;
using testing::make_file;
using testing::TempDir;
using testing::write_file;

using qvb::test::kPatience;

TEST(WorkerTerminal, AFileSizeLimitIsAFailedWriteNotAKilledProgram) {
  const fs::path program = fs::path(QVB_BINARY_DIR) / "apps" / "qvbutil";
  ASSERT_TRUE(fs::exists(program)) << program;
  TempDir c;
  TempDir a;
  TempDir home;
  const std::time_t when = local_time(2024, 6, 15, 10, 30, 0);
  make_file(c.path() / "DOCS" / "REPORT.TXT", "the report\n", when);
  make_file(c.path() / "BIG.DAT", std::string(std::size_t{256} * 1024, 'b'), when);
  write_file(c.path() / "qvdate.dat", handoff::format({124, 6, 1, 0, 0, "A"}));

  test::Tmux tmux("limit", "qvb");
  // prlimit sets RLIMIT_FSIZE (64 KiB) for the worker alone, as ulimit -f does.
  const auto started = tmux.new_session(
      {.directory = c.path(),
       .env = {"QVB_DRIVE_C=" + c.path().string(), "QVB_DRIVE_A=" + a.path().string(),
               "HOME=" + home.path().string(), "TERM=xterm-256color"},
       .command = {"sh", "-c",
                   "prlimit --fsize=65536 '" + program.string() + "'; echo $? >'" +
                       (home.path() / "status").string() + "'"}});
  ASSERT_EQ(started.status, 0);
  tmux.run({"set-option", "-w", "-t", "qvb", "remain-on-exit", "on"});
  const auto dead = [&] { return tmux.format("#{pane_dead}") == "1"; };
  const fs::path status = home.path() / "status";

  ASSERT_TRUE(tmux.wait_until(
      [&] {
        // The list of files left out is drawn after the total line.
        const std::string shown = tmux.capture();
        return dead() || (shown.find(" total") != std::string::npos &&
                          shown.find("C:\\BIG.DAT") != std::string::npos);
      },
      kPatience))
      << tmux.capture();
  ASSERT_FALSE(dead()) << "the worker ended with status " << testing::read_file(status) << "\n"
                       << tmux.capture();
  const std::string ready = tmux.capture();
  EXPECT_NE(ready.find("selected file(s) were not staged:"), std::string::npos) << ready;
  EXPECT_NE(ready.find("C:\\BIG.DAT"), std::string::npos) << ready;
  EXPECT_TRUE(fs::exists(c.path() / "QVBACKUP" / "REPORT.TXT")) << "the other copy is kept";
  // Nothing of the copy that failed (made ahead or by its command): no name, no temporary.
  for (const auto& entry : fs::directory_iterator(c.path() / "QVBACKUP")) {
    EXPECT_EQ(entry.path().filename(), "REPORT.TXT") << "left in \\QVBACKUP";
  }
  EXPECT_EQ(fs::file_size(c.path() / "BIG.DAT"), std::size_t{256} * 1024);

  tmux.key("q");
  // The shell writes the worker's exit status once it has ended: 153 when SIGXFSZ killed it.
  ASSERT_TRUE(tmux.wait_until(
      [&] { return testing::read_file(status).find('\n') != std::string::npos; }, kPatience))
      << tmux.capture();
  EXPECT_EQ(testing::read_file(status), "0\n") << tmux.capture();
  EXPECT_EQ(tmux.format("#{alternate_on}"), "0") << "the terminal is given back";
}

}  // namespace
}  // namespace qvb::worker
