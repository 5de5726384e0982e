// qvbmain in a real terminal: a private tmux server runs it on an 80x25 pane over a temporary
// drive C:, keys go in through send-keys and the pane's text comes back through capture-pane.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/frontend/fixture.h"
#include "tests/support/tmux.h"

namespace qvb::frontend {
namespace {

namespace fs = std::filesystem;

const fs::path kQvbmain = fs::path(QVB_BINARY_DIR) / "apps" / "qvbmain";
const fs::path kQvbutil = fs::path(QVB_BINARY_DIR) / "apps" / "qvbutil";

// One tmux server of our own with one 80x25 pane running qvbmain; killed at the end.
class Terminal : public test::Tmux {
 public:
  Terminal(const fs::path& drive_c,
           const fs::path& drive_a,
           const fs::path& start_directory,
           const fs::path& program = kQvbmain)
      : test::Tmux("frontend", "qvb", {"-f", (drive_a.parent_path() / "tmux.conf").string()}) {
    std::ofstream(drive_a.parent_path() / "tmux.conf") << "set -g status off\n";
    const test::ProcessResult started = new_session({
        .directory = start_directory,
        .env = {"QVB_DRIVE_C=" + drive_c.string(), "QVB_DRIVE_A=" + drive_a.string(),
                "XDG_DATA_HOME=" + (drive_a.parent_path() / "xdg").string()},
        // The shell reports the exit status (tmux itself at times misses it) and keeps the pane
        // as the program left it.
        .command = {"sh", "-c", R"("$0"; echo "ended with status $?"; exec sleep 600)",
                    program.string()},
        .capture = true,
    });
    EXPECT_EQ(started.status, 0) << started.output;
  }

  // Everything the pane's programs write from now on goes into `log` as well.
  void log_output(const fs::path& log) const {
    run({"pipe-pane", "-t", session(), "-o", "cat >> '" + log.string() + "'"});
  }

  std::string screen() const { return capture(); }
  // Waits until the pane shows `text`, or no longer does.
  bool wait_for(const std::string& text) const { return test::Tmux::wait_for(text); }
  bool wait_until_gone(const std::string& text) const { return test::Tmux::wait_until_gone(text); }
};

struct Drives {
  testing::TempDir work;
  fs::path c = work.path() / "C";
  fs::path a = work.path() / "A";
  fs::path tools = c / "TOOLS";
  Drives() {
    fs::create_directories(tools);
    fs::create_directories(a);
    fs::create_directories(c / "DOCS");
    std::ofstream(c / "DOCS" / "LETTER.TXT") << "written today\r\n";
  }
};

// The text of a terminal output stream with its control sequences taken out.
std::string printed_text(std::string_view stream) {
  std::string text;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    if (stream[i] != '\x1b') {
      text += stream[i];
      continue;
    }
    if (i + 1 < stream.size() && stream[i + 1] == '[') {  // CSI: parameters, then a final byte
      i += 2;
      while (i < stream.size() && (stream[i] < '@' || stream[i] > '~')) {
        ++i;
      }
    } else if (i + 1 < stream.size() && (stream[i + 1] == '(' || stream[i + 1] == ')')) {
      i += 2;  // character set selection
    } else {
      ++i;
    }
  }
  return text;
}

bool have_tmux() {
  return test::Tmux::installed();
}

TEST(Terminal, CompressedBackupHandsOverToTheWorker) {
  ASSERT_TRUE(have_tmux()) << "tmux is not installed (scripts/setup.sh installs it)";
  ASSERT_TRUE(fs::exists(kQvbutil)) << "qvbutil is not built";
  Drives drives;
  Terminal term(drives.c, drives.a, drives.tools);
  const fs::path log = drives.work.path() / "pane.log";
  term.log_output(log);
  ASSERT_TRUE(term.wait_for("Tessaly from Corvane 5.0")) << term.screen();
  EXPECT_NE(term.screen().find("Backup  Help"), std::string::npos);

  term.keys({"M-b"});
  ASSERT_TRUE(term.wait_for("Backup compressed")) << term.screen();
  term.keys({"c"});
  ASSERT_TRUE(term.wait_for("Date from which to start search?")) << term.screen();
  term.literal("01/30/94");
  ASSERT_TRUE(term.wait_for("01/30/94")) << term.screen();
  term.keys({"Enter"});
  ASSERT_TRUE(term.wait_for("Exclude .ini files?")) << term.screen();
  term.keys({"Enter"});  // Yes, the default button now
  ASSERT_TRUE(term.wait_for("Drive:")) << term.screen();
  term.keys({"Enter"});  // OK: the worker takes over
  // The worker runs through this small drive faster than the pane can be looked at, and its
  // later stages overwrite the header; so the header is looked for in what it wrote.
  ASSERT_TRUE(term.wait_for("Selection:")) << term.screen();
  const std::string written = printed_text(testing::read_file(log));
  EXPECT_NE(written.find("Backing up files since 1 / 30 / 94"), std::string::npos) << written;
  EXPECT_EQ(term.format("#{mouse_any_flag}#{mouse_sgr_flag}"), "00")
      << "the front end gave the terminal back before the worker started";
  EXPECT_EQ(term.screen().find("Tessaly"), std::string::npos);

  // Quit at the ready screen: the worker ends on a cleared screen, and the form it replaced must
  // not come back from under it.
  term.keys({"q"});
  ASSERT_TRUE(term.wait_for("ended with status 0")) << term.screen();
  EXPECT_EQ(term.screen().find("Tessaly"), std::string::npos) << term.screen();
  EXPECT_EQ(term.screen().find("Backup  Help"), std::string::npos) << term.screen();
}

TEST(Terminal, HelpBoxesFollowOneAnotherAndExitEnds) {
  ASSERT_TRUE(have_tmux()) << "tmux is not installed (scripts/setup.sh installs it)";
  Drives drives;
  Terminal term(drives.c, drives.a, drives.tools);
  ASSERT_TRUE(term.wait_for("Tessaly from Corvane 5.0")) << term.screen();
  term.keys({"M-h"});
  ASSERT_TRUE(term.wait_for("Duplicate files")) << term.screen();
  term.keys({"Down", "Enter"});  // a certain dos 6: two boxes
  ASSERT_TRUE(term.wait_for("If you have some DOS 6's or later")) << term.screen();
  EXPECT_NE(term.screen().find("OK"), std::string::npos);
  term.keys({"Enter"});
  ASSERT_TRUE(term.wait_for("If files won't fit on a single disk")) << term.screen();
  EXPECT_EQ(term.screen().find("If you have some DOS 6's"), std::string::npos);
  term.keys({"Enter"});
  ASSERT_TRUE(term.wait_until_gone("If files won't fit")) << term.screen();

  term.keys({"M-b", "x"});
  ASSERT_TRUE(term.wait_for("ended with status 0")) << term.screen();
  EXPECT_EQ(term.screen().find("Backup  Help"), std::string::npos) << "the form is closed\n"
                                                                   << term.screen();
  EXPECT_EQ(term.format("#{mouse_any_flag}#{mouse_sgr_flag}"), "00");
  EXPECT_FALSE(fs::exists(drives.c / "QVDATE.DAT"));
}

TEST(Terminal, RestoreRunsItsCommandLineAndEnds) {
  ASSERT_TRUE(have_tmux()) << "tmux is not installed (scripts/setup.sh installs it)";
  Drives drives;
  Terminal term(drives.c, drives.a, drives.tools);
  ASSERT_TRUE(term.wait_for("Tessaly from Corvane 5.0")) << term.screen();
  term.keys({"M-b", "r"});
  ASSERT_TRUE(term.wait_for("Restore from drive...")) << term.screen();
  term.keys({"Tab", "Space"});  // the focus is in text2: to OK, click
  ASSERT_TRUE(term.wait_for("Press any key to continue . . .")) << term.screen();
  EXPECT_NE(term.screen().find("Insert backup diskette 01 in drive A:"), std::string::npos);
  EXPECT_EQ(term.screen().find("Tessaly"), std::string::npos) << "the command's own screen";
  term.keys({"x"});
  ASSERT_TRUE(term.wait_for("ended with status 0")) << term.screen();
  EXPECT_NE(term.screen().find("Insert backup diskette"), std::string::npos)
      << "what the command printed stays\n"
      << term.screen();
  EXPECT_FALSE(fs::exists(drives.c / "QVDATE.DAT"));
}

TEST(Terminal, MissingWorkerShowsTheMessageAndEnds) {
  ASSERT_TRUE(have_tmux()) << "tmux is not installed (scripts/setup.sh installs it)";
  Drives drives;
  // A copy of the front end in a directory without qvbutil beside it.
  const fs::path alone = drives.work.path() / "bin" / "qvbmain";
  fs::create_directories(alone.parent_path());
  fs::copy_file(kQvbmain, alone);
  Terminal term(drives.c, drives.a, drives.tools, alone);
  ASSERT_TRUE(term.wait_for("Tessaly from Corvane 5.0")) << term.screen();
  term.keys({"M-b", "u"});
  ASSERT_TRUE(term.wait_for("Date from which to start search?")) << term.screen();
  term.literal("12/31/05");
  term.keys({"Enter"});
  ASSERT_TRUE(term.wait_for("Exclude .ini files?")) << term.screen();
  // From Text1 by Tab over Command1, Command2 and Command3 to No, clicked by Space.
  term.keys({"Tab", "Tab", "Tab", "Tab", "Space"});
  ASSERT_TRUE(term.wait_for("Drive:")) << term.screen();
  term.keys({"Enter"});
  ASSERT_TRUE(term.wait_for("  Program qvbutil.exe not found.")) << term.screen();
  term.keys({"Enter"});
  ASSERT_TRUE(term.wait_for("ended with status 1")) << term.screen();
  EXPECT_EQ(term.screen().find("Backup  Help"), std::string::npos) << "the form is closed";
  EXPECT_EQ(testing::read_file(drives.c / "QVDATE.DAT"),
            " 105 \r\n 12 \r\n 31 \r\n 0 \r\n 0 \r\nA\r\n");
}

}  // namespace
}  // namespace qvb::frontend
