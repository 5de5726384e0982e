// qvbutil in a real terminal: a compressed run in a tmux pane on a private server, the ready
// screen read back with capture-pane, q sent with send-keys.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "handoff/record.h"
#include "tests/support/text.h"
#include "tests/support/tmux.h"
#include "tests/worker/test_support.h"
#include "worker/command_lines.h"

namespace qvb::worker {
namespace {

namespace fs = std::filesystem;
using testing::archive_left_in;
using testing::local_time;
using testing::make_file;
using testing::run_process;
using testing::TempDir;
using testing::write_file;

using test::kPatience;

// A tmux server of our own for the session "qvb", killed when the test ends.
class Tmux : public test::Tmux {
 public:
  Tmux() : test::Tmux("worker", "qvb") {}

  // Polls the pane until `text` shows; false when it never does.
  bool wait_for(std::string_view text) const { return test::Tmux::wait_for(text, kPatience); }
  // Starts `program` in `directory` with `env`; its pane stays when it ends. False when it did
  // not start.
  bool start(const fs::path& directory, std::vector<std::string> env, const fs::path& program) {
    if (new_session({.directory = directory, .env = std::move(env), .command = {program.string()}})
            .status != 0) {
      return false;
    }
    run({"set-option", "-w", "-t", "qvb", "remain-on-exit", "on"});
    return true;
  }
  // Polls until the program in the pane has ended (the pane stays, remain-on-exit).
  bool wait_for_end() const {
    return wait_until([&] { return format("#{pane_dead}") == "1"; }, kPatience);
  }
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
  ASSERT_TRUE(tmux.start(c.path(),
                         {"QVB_DRIVE_C=" + c.path().string(), "QVB_DRIVE_A=" + a.path().string(),
                          "HOME=" + home.path().string(), "TERM=xterm-256color", "LC_ALL=C.UTF-8"},
                         program));

  // The total is drawn above the selection line, and a frame may reach the pane in pieces.
  const test::Pane shown = tmux.pane_when([](const std::string& screen) {
    return screen.find(" total") != std::string::npos &&
           screen.find("(c = copy files using copy)") != std::string::npos;
  });
  ASSERT_TRUE(shown.found) << shown.text;
  const std::string& ready = shown.text;
  EXPECT_NE(ready.find("Now ready to backup file(s) to drive A:"), std::string::npos) << ready;
  EXPECT_NE(ready.find("bytes total"), std::string::npos) << ready;
  EXPECT_NE(
      ready.find("  Selection: (b = use backup.exe)  (q = quit)  (c = copy files using copy)"),
      std::string::npos)
      << ready;
  EXPECT_NE(ready.find("╔"), std::string::npos) << "the frame is drawn in box characters";

  tmux.key("q");
  ASSERT_TRUE(tmux.wait_for_end()) << tmux.capture();
  std::string after = tmux.capture();
  after = after.substr(0, after.find("Pane is dead"));  // tmux's own note on the last row
  EXPECT_EQ(after.find_first_not_of(" \n"), std::string::npos) << "q clears the screen:\n" << after;

  const fs::path archive = archive_left_in(c.path() / "QVBACKUP");
  ASSERT_TRUE(fs::exists(archive));
  EXPECT_EQ(run_process({"unzip", "-tq", archive.string()}).status, 0);
  EXPECT_FALSE(fs::exists(c.path() / "QVBACKUP" / "REPORT.TXT")) << "the loose copies are erased";
  EXPECT_TRUE(fs::is_empty(a.path()));
}

// A whole run as a user makes it, on a drive of 20,000 selected files: compressed, then c to copy
// the archive to A: and y to erase the staged copies. The archive that arrives holds every file
// with its bytes, as Python's zipfile reads them, and \QVBACKUP is left empty.
TEST(WorkerTerminal, TwentyThousandFilesArriveWholeOnTheTargetAndTheStagingDirectoryIsEmptied) {
  const fs::path program = fs::path(QVB_BINARY_DIR) / "apps" / "qvbutil";
  ASSERT_TRUE(fs::exists(program)) << program;
  constexpr int kFiles = 20000;
  constexpr int kPerDirectory = 500;
  TempDir c;
  TempDir a;
  TempDir home;
  const std::time_t when = local_time(2024, 6, 15, 10, 30, 0);
  std::map<std::string, std::string> sources;  // host name -> bytes
  for (int k = 0; k < kFiles; ++k) {
    const std::string digits = std::to_string(1000000 + k).substr(1);
    const std::string name = "F" + digits + ".TXT";
    std::string contents;
    for (int piece = 0; piece <= k % 7; ++piece) {
      contents += "file " + digits + " piece " + std::to_string(piece) + "; ";
    }
    const std::string directory = "D" + std::to_string(k / kPerDirectory);
    make_file(c.path() / directory / name, contents, when);
    sources.emplace(name, contents);
  }
  write_file(c.path() / "qvdate.dat", handoff::format({124, 6, 1, 1, 1, "A"}));

  Tmux tmux;
  ASSERT_TRUE(tmux.start(c.path(),
                         {"QVB_DRIVE_C=" + c.path().string(), "QVB_DRIVE_A=" + a.path().string(),
                          "HOME=" + home.path().string(), "TERM=xterm-256color", "LC_ALL=C.UTF-8"},
                         program));

  // Listing, staging, the archive and its check of 20,000 files take a while under sanitizers.
  constexpr auto kLongPatience = 5 * kPatience;
  ASSERT_TRUE(tmux.test::Tmux::wait_for(" total", kLongPatience)) << tmux.capture();
  tmux.key("c");
  ASSERT_TRUE(tmux.test::Tmux::wait_for("Are you sure (Y/N)?", kLongPatience)) << tmux.capture();
  EXPECT_NE(tmux.capture().find("been successfully copied to your destination drive."),
            std::string::npos)
      << tmux.capture();
  tmux.key("y");
  ASSERT_TRUE(tmux.wait_for_end()) << tmux.capture();

  EXPECT_TRUE(fs::is_empty(c.path() / "QVBACKUP")) << "the staged copies are erased";
  const fs::path archive = archive_left_in(a.path());
  ASSERT_TRUE(fs::exists(archive)) << "the archive reached A:";
  // Each member's name and bytes, read (and its CRC-32 checked) by Python's zipfile.
  const std::string members = run_process({"python3", "-c",
                                           "import sys, zipfile\n"
                                           "with zipfile.ZipFile(sys.argv[1]) as z:\n"
                                           "  for m in z.infolist():\n"
                                           "    print(m.filename + '\\t' + z.read(m).decode())\n",
                                           archive.string()})
                                  .output;
  std::map<std::string, std::string> archived;
  for (const std::string& line : test::lines_of(members)) {
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos) {
      archived.emplace(line.substr(0, tab), line.substr(tab + 1));
    }
  }
  EXPECT_EQ(archived.size(), sources.size());
  EXPECT_TRUE(archived == sources) << "every file arrives with its bytes";
}

// Thousands of file lines scroll through the window faster than the terminal is drawn; the
// screen that waits for a key is still exact, row by row.
TEST(WorkerTerminal, ThousandsOfFileLinesEndOnTheExactDuplicatesScreen) {
  const fs::path program = fs::path(QVB_BINARY_DIR) / "apps" / "qvbutil";
  ASSERT_TRUE(fs::exists(program)) << program;
  TempDir c;
  TempDir home;
  const std::time_t when = local_time(2024, 6, 15, 10, 30, 0);
  make_file(c.path() / "F0001.TXT", "root copy\n", when);
  for (int k = 0; k < 3000; ++k) {
    const std::string digits = std::to_string(10000 + k).substr(1);
    make_file(c.path() / "A" / ("F" + digits + ".TXT"), "x", when);
  }
  write_file(c.path() / "qvdate.dat", handoff::format({124, 6, 1, 0, 0, "A"}));

  Tmux tmux;
  ASSERT_TRUE(tmux.start(
      c.path(),
      {"QVB_DRIVE_C=" + c.path().string(), "HOME=" + home.path().string(), "TERM=xterm-256color"},
      program));

  ASSERT_TRUE(tmux.wait_for("(p = proceed anyway)")) << tmux.capture();
  const std::string rule = [] {
    std::string text;
    for (int k = 0; k < 78; ++k) {
      text += "═";
    }
    return text;
  }();
  std::vector<std::string> expected = {
      "╔" + rule + "╗",
      "║Scanning backup files for duplicates..." + std::string(39, ' ') + "║",
      "║ 3001 files to backup.   0 .ini files excluded." + std::string(31, ' ') + "║",
      "╚" + rule + "╝",
      "F0001.TXT found in directories C:\\ and C:\\A",
      " 1  duplicates found (triplicates and so on not counted).",
      "You are strongly recommended to remove or rename duplicates whose dates",
      " and times do not match.",
  };
  expected.resize(20);
  expected.push_back("╔" + rule + "╗");
  expected.push_back(
      "║   Selection: (r = remove/rename duplicates) (q = quit) (p = proceed anyway)  ║");
  expected.push_back("╚" + rule + "╝");
  const std::string screen = tmux.capture();
  std::vector<std::string> rows = test::lines_of(screen);
  rows.resize(expected.size());
  for (std::string& row : rows) {
    row.erase(row.find_last_not_of(' ') + 1);
  }
  EXPECT_EQ(rows, expected) << screen;

  tmux.key("q");
  ASSERT_TRUE(tmux.wait_for_end()) << tmux.capture();
}

// The terminal takes the user's locale for UTF-8 output; a locale that writes decimals with a
// comma must not reach the numbers, which keep the DOS format.
TEST(WorkerTerminal, NumbersKeepTheirFormatUnderACommaDecimalLocale) {
  const fs::path program = fs::path(QVB_BINARY_DIR) / "apps" / "qvbutil";
  ASSERT_TRUE(fs::exists(program)) << program;
  TempDir locales;
  const fs::path german = locales.path() / "de_DE.UTF-8";
  run_process({"localedef", "-i", "de_DE", "-f", "UTF-8", german.string()});
  ASSERT_TRUE(fs::is_directory(german))
      << "localedef cannot build de_DE.UTF-8 (scripts/setup.sh installs locales)";
  TempDir c;
  TempDir home;
  make_file(c.path() / "OLD.TXT", "old\n", local_time(2024, 5, 31, 12, 0, 0));
  write_file(c.path() / "qvdate.dat", handoff::format({124, 6, 1, 0, 0, "A"}));

  Tmux tmux;
  ASSERT_TRUE(tmux.start(
      c.path(),
      {"QVB_DRIVE_C=" + c.path().string(), "HOME=" + home.path().string(),
       "LOCPATH=" + locales.path().string(), "LC_ALL=de_DE.UTF-8", "TERM=xterm-256color"},
      program));

  ASSERT_TRUE(tmux.wait_for("Press any key now")) << tmux.capture();
  const std::string message = tmux.capture();
  EXPECT_NE(message.find("No files were found since  6 / 1 / 124 . Restart program if you wish"),
            std::string::npos)
      << message;
  tmux.key("x");
  EXPECT_TRUE(tmux.wait_for_end()) << tmux.capture();
}

}  // namespace
}  // namespace qvb::worker
