// qvbutil in a real terminal: a compressed run in a tmux pane on a private server, the ready
// screen read back with capture-pane, q sent with send-keys.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "handoff/record.h"
#include "tests/worker/test_support.h"
#include "worker/commands.h"

namespace qvb::worker {
namespace {

namespace fs = std::filesystem;
using testing::local_time;
using testing::make_file;
using testing::run_process;
using testing::TempDir;
using testing::write_file;

constexpr auto kPatience = std::chrono::seconds(30);  // only a hung program waits this long

class Tmux {
 public:
  Tmux() : socket_("worker-" + std::to_string(getpid())) {}
  ~Tmux() { run({"kill-server"}, /*capture=*/false); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  testing::ProcessResult run(std::vector<std::string> args, bool capture = true) const {
    args.insert(args.begin(), {"tmux", "-L", socket_});
    return run_process(args, capture);
  }
  std::string capture() const { return run({"capture-pane", "-p", "-t", "qvb"}).output; }

  // Polls the pane until `text` shows; false when it never does.
  bool wait_for(std::string_view text) const {
    return poll([&] { return capture().find(text) != std::string::npos; });
  }
  // Polls until the program in the pane has ended (the pane stays, remain-on-exit).
  bool wait_for_end() const {
    return poll([&] {
      return run({"display-message", "-p", "-t", "qvb", "#{pane_dead}"}).output == "1\n";
    });
  }

 private:
  template <typename Check>
  static bool poll(Check check) {
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < give_up) {
      if (check()) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::string socket_;
};

TEST(WorkerTerminal, CompressedRunShowsTheReadyScreenAndQuitsOnQ) {
  const fs::path program = fs::path(QVB_BINARY_DIR) / "apps" / "qvbutil";
  ASSERT_TRUE(fs::exists(program)) << program;
  TempDir c;
  TempDir a;
  TempDir home;
  const std::time_t when = local_time(2024, 6, 15, 10, 30, 0);
  make_file(c.path() / "DOCS" / "REPORT.TXT", "the report\n", when);
  make_file(c.path() / "NOTES", "notes\n", when);
  make_file(c.path() / "WIN.INI", "[windows]\n", when);
  write_file(c.path() / "qvdate.dat", handoff::format({124, 6, 1, 1, 1, "A"}));

  Tmux tmux;
  const auto started = tmux.run(
      {"new-session", "-d", "-s", "qvb", "-x", "80", "-y", "25", "-c", c.path().string(), "-e",
       "QVB_DRIVE_C=" + c.path().string(), "-e", "QVB_DRIVE_A=" + a.path().string(), "-e",
       "HOME=" + home.path().string(), "-e", "TERM=xterm-256color", program.string()},
      /*capture=*/false);
  ASSERT_EQ(started.status, 0);
  tmux.run({"set-option", "-w", "-t", "qvb", "remain-on-exit", "on"});

  ASSERT_TRUE(tmux.wait_for(" total")) << tmux.capture();
  const std::string ready = tmux.capture();
  EXPECT_NE(ready.find("Now ready to backup file(s) to drive A:"), std::string::npos) << ready;
  EXPECT_NE(ready.find("bytes total"), std::string::npos) << ready;
  EXPECT_NE(
      ready.find("  Selection: (b = use backup.exe)  (q = quit)  (c = copy files using copy)"),
      std::string::npos)
      << ready;
  EXPECT_NE(ready.find("╔"), std::string::npos) << "the frame is drawn in box characters";

  tmux.run({"send-keys", "-t", "qvb", "q"});
  ASSERT_TRUE(tmux.wait_for_end()) << tmux.capture();
  std::string after = tmux.capture();
  after = after.substr(0, after.find("Pane is dead"));  // tmux's own note on the last row
  EXPECT_EQ(after.find_first_not_of(" \n"), std::string::npos) << "q clears the screen:\n" << after;

  const fs::path archive = c.path() / "QVBACKUP" / archive_name_for_today();
  ASSERT_TRUE(fs::exists(archive));
  EXPECT_EQ(run_process({"unzip", "-tq", archive.string()}).status, 0);
  EXPECT_FALSE(fs::exists(c.path() / "QVBACKUP" / "REPORT.TXT")) << "the loose copies are erased";
  EXPECT_TRUE(fs::is_empty(a.path()));
}

// The terminal takes the user's locale for UTF-8 output; a locale that writes decimals with a
// comma must not reach the numbers, which keep the DOS format.
TEST(WorkerTerminal, NumbersKeepTheirFormatUnderACommaDecimalLocale) {
  const fs::path program = fs::path(QVB_BINARY_DIR) / "apps" / "qvbutil";
  ASSERT_TRUE(fs::exists(program)) << program;
  TempDir locales;
  const fs::path german = locales.path() / "de_DE.UTF-8";
  run_process({"localedef", "-i", "de_DE", "-f", "UTF-8", german.string()});
  if (!fs::is_directory(german)) {
    GTEST_SKIP() << "localedef cannot build de_DE.UTF-8 here";
  }
  TempDir c;
  TempDir home;
  make_file(c.path() / "OLD.TXT", "old\n", local_time(2024, 5, 31, 12, 0, 0));
  write_file(c.path() / "qvdate.dat", handoff::format({124, 6, 1, 0, 0, "A"}));

  Tmux tmux;
  const auto started = tmux.run({"new-session",
                                 "-d",
                                 "-s",
                                 "qvb",
                                 "-x",
                                 "80",
                                 "-y",
                                 "25",
                                 "-c",
                                 c.path().string(),
                                 "-e",
                                 "QVB_DRIVE_C=" + c.path().string(),
                                 "-e",
                                 "HOME=" + home.path().string(),
                                 "-e",
                                 "LOCPATH=" + locales.path().string(),
                                 "-e",
                                 "LC_ALL=de_DE.UTF-8",
                                 "-e",
                                 "TERM=xterm-256color",
                                 program.string()},
                                /*capture=*/false);
  ASSERT_EQ(started.status, 0);
  tmux.run({"set-option", "-w", "-t", "qvb", "remain-on-exit", "on"});

  ASSERT_TRUE(tmux.wait_for("Press any key now")) << tmux.capture();
  const std::string message = tmux.capture();
  EXPECT_NE(message.find("No files were found since  6 / 1 / 124 . Restart program if you wish"),
            std::string::npos)
      << message;
  tmux.run({"send-keys", "-t", "qvb", "x"});
  EXPECT_TRUE(tmux.wait_for_end()) << tmux.capture();
}

}  // namespace
}  // namespace qvb::worker
