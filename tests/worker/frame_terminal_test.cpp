// The worker's frame through the terminal backend in a real terminal: worker_frame_demo runs in a
// tmux pane on a private server, keys go in with send-keys and the screen comes back with
// capture-pane.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/text.h"
#include "tests/support/tmux.h"

namespace {

namespace fs = std::filesystem;

using qvb::test::kPatience;

std::string repeat(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += piece;
  }
  return out;
}

using qvb::test::read_file;

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) {
    words.push_back(word);
  }
  return words;
}

bool has_word(const std::vector<std::string>& words, const std::string& word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

const std::string kRule = repeat("═", 78);
const std::string kTopBorder = "╔" + kRule + "╗";
const std::string kBottomBorder = "╚" + kRule + "╝";

std::string boxed(std::string_view text) {
  std::string inner(text);
  inner.resize(78, ' ');
  return "║" + inner + "║";
}

class FrameTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qvb::test::Tmux::installed())
        << "tmux is not installed (scripts/setup.sh installs it)";
    temp.emplace("frame-terminal");
    dir = temp->path();
    // One server per test: a server that is still going away must not take the next session.
    // It holds several sessions, so each command names its own.
    const std::string name = dir.filename().string();
    server.emplace("frame-" + name.substr(name.rfind('-') + 1), "",
                   std::vector<std::string>{"-u", "-f", "/dev/null"});
  }

  void TearDown() override {
    for (const std::string& session : sessions) {
      stop_demo(session);
    }
    server.reset();
    temp.reset();
  }

  qvb::test::ProcessResult tmux(const std::vector<std::string>& args, bool capture = true) const {
    return server->run(args, capture);
  }

  // Starts the demo in a pane of its own size. A wrapper records the demo's process id, its exit
  // status and the terminal modes it left behind, then keeps the pane open.
  void start(const std::string& session, int columns, int rows) {
    sessions.push_back(session);
    const fs::path script = dir / (session + ".sh");
    std::ofstream(script)
        << "ulimit -c 0\n"
        << "trap : INT\n"  // Ctrl-C reaches the whole pane; only the demo is to end
        << (term.empty() ? std::string() : "export TERM=" + term + "\n") << prelude << "\n"
        << "sh -c 'echo $$ > " << (dir / (session + ".pid")).string() << "; exec "
        << QVB_BINARY_DIR "/tests/worker/worker_frame_demo'\n"
        << "echo $? > " << (dir / (session + ".status")).string() << "\n"
        << "stty -a > " << (dir / (session + ".stty")).string() << "\n"
        << "touch " << (dir / (session + ".done")).string() << "\n"
        << "trap - HUP INT\n"  // the pane ends with its server
        << "exec sleep 600\n";
    ASSERT_EQ(tmux({"new-session", "-d", "-s", session, "-x", std::to_string(columns), "-y",
                    std::to_string(rows), "sh " + script.string()},
                   /*capture=*/false)
                  .status,
              0)
        << session;
  }

  std::vector<std::string> screen(const std::string& session) const {
    return qvb::test::lines_of(tmux({"capture-pane", "-p", "-t", session}).output);
  }

  // Row `row` (1-based) of the pane, without trailing blanks, as capture-pane gives it.
  std::string row(const std::string& session, int number) const {
    const auto rows = screen(session);
    return number <= static_cast<int>(rows.size()) ? rows[static_cast<std::size_t>(number - 1)]
                                                   : std::string();
  }

  std::string pane(const std::string& session, const std::string& format) const {
    std::string text = tmux({"display", "-p", "-t", session, format}).output;
    while (!text.empty() && text.back() == '\n') {
      text.pop_back();
    }
    return text;
  }

  void send_keys(const std::string& session, const std::string& keys) const {
    tmux({"send-keys", "-t", session, keys});
  }

  static bool eventually(const std::function<bool()>& condition) {
    return qvb::test::Tmux::wait_until(condition, kPatience) || condition();
  }

  bool ended(const std::string& session) const {
    return eventually([&] { return fs::exists(dir / (session + ".done")); });
  }

  // The modes the wrapper saw after the demo: line editing and echo are back.
  void expect_terminal_restored(const std::string& session) const {
    const auto modes = words_of(read_file(dir / (session + ".stty")));
    EXPECT_TRUE(has_word(modes, "icanon"));
    EXPECT_TRUE(has_word(modes, "echo"));
    EXPECT_TRUE(has_word(modes, "icrnl"));
    EXPECT_EQ(pane(session, "#{alternate_on}"), "0");
    EXPECT_EQ(pane(session, "#{cursor_flag}"), "1");
  }

  int exit_status(const std::string& session) const {
    return std::atoi(read_file(dir / (session + ".status")).c_str());
  }

  pid_t demo_pid(const std::string& session) const {
    return static_cast<pid_t>(std::atoi(read_file(dir / (session + ".pid")).c_str()));
  }

  // A demo that outlives its pane (one that ignores SIGHUP) would wait for a key for ever. The
  // wrapper's last files are awaited, so that none is written after the directory is removed.
  void stop_demo(const std::string& session) const {
    const pid_t pid = demo_pid(session);
    if (pid <= 0) {
      return;
    }
    const std::string command_line = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    if (command_line.find("worker_frame_demo") != std::string::npos) {
      kill(pid, SIGKILL);
      ended(session);
    }
  }

  bool shows_demo(const std::string& session) const {
    return eventually([&] { return row(session, 20) == "Line 30"; });
  }

  std::optional<qvb::test::TempDir> temp;
  fs::path dir;
  std::optional<qvb::test::Tmux> server;
  std::string term;     // TERM in the pane; empty: what tmux sets
  std::string prelude;  // a shell line run before the demo starts
  std::vector<std::string> sessions;
};

TEST_F(FrameTerminalTest, ShowsTheFrameScrollsTheInnerWindowAndReadsAKeyWithoutEcho) {
  start("demo", 100, 30);
  ASSERT_TRUE(shows_demo("demo")) << row("demo", 20);
  const auto before = screen("demo");
  ASSERT_GE(before.size(), 25U);
  EXPECT_EQ(before[0], kTopBorder);
  EXPECT_EQ(before[1], boxed("Console demo"));
  EXPECT_EQ(before[2], boxed("Bright"));
  EXPECT_EQ(before[3], kBottomBorder);
  // 30 lines printed into rows 5 to 20: the first 14 scrolled away under the title box.
  for (int line = 15; line <= 30; ++line) {
    EXPECT_EQ(before[static_cast<std::size_t>(line - 11)], "Line " + std::to_string(line));
  }
  EXPECT_EQ(before[20], kTopBorder);
  EXPECT_EQ(before[21], boxed("Press a key"));
  EXPECT_EQ(before[22], kBottomBorder);
  EXPECT_EQ(before[23], "");
  EXPECT_EQ(before[24], "");
  EXPECT_EQ(pane("demo", "#{cursor_x},#{cursor_y}"), "7,19");  // after "Line 30"

  send_keys("demo", "x");
  ASSERT_TRUE(eventually([&] { return row("demo", 22) == boxed("Key: x"); }));
  auto after = screen("demo");
  after[21] = before[21];
  EXPECT_EQ(after, before);  // the key was not echoed anywhere

  send_keys("demo", "q");
  ASSERT_TRUE(ended("demo"));
  EXPECT_EQ(exit_status("demo"), 0);
  expect_terminal_restored("demo");
  // The last screen stays in the terminal after the end.
  EXPECT_EQ(row("demo", 1), kTopBorder);
  EXPECT_EQ(row("demo", 20), "Line 30");
  EXPECT_EQ(row("demo", 22), boxed("Key: x"));
}

TEST_F(FrameTerminalTest, ShowsBrightBackgroundsWhereTheTerminalHasThem) {
  struct Case {
    const char* term;
    const char* background;  // of "Bright" on row 3, as capture-pane -e reports it
  };
  const Case cases[] = {
      {"xterm-256color", "\x1b[34m\x1b[103m"},  // blue on bright yellow
      {"screen", "\x1b[34m\x1b[43m"},           // eight colours: brightness is lost, the hue kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    term = c.term;
    const std::string session = c.term[0] == 'x' ? "xterm" : "screen";
    start(session, 100, 30);
    ASSERT_TRUE(shows_demo(session));
    const std::string coloured =
        tmux({"capture-pane", "-e", "-p", "-t", session, "-S", "2", "-E", "2"}).output;
    EXPECT_NE(coloured.find(std::string(c.background) + "Bright"), std::string::npos) << coloured;
  }
}

TEST_F(FrameTerminalTest, RestoresTheTerminalWhenInterruptedKilledOrCrashed) {
  struct Case {
    const char* session;
    int signal_number;
    bool by_keyboard;  // Ctrl-C typed rather than a signal sent
  };
  const Case cases[] = {
      {"interrupt", SIGINT, true},
      {"terminate", SIGTERM, false},
      {"crash", SIGSEGV, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.session);
    start(c.session, 100, 30);
    ASSERT_TRUE(shows_demo(c.session));
    if (c.by_keyboard) {
      send_keys(c.session, "C-c");
    } else {
      ASSERT_EQ(kill(demo_pid(c.session), c.signal_number), 0);
    }
    ASSERT_TRUE(ended(c.session));
    EXPECT_EQ(exit_status(c.session), 128 + c.signal_number);  // ended by the signal itself
    expect_terminal_restored(c.session);
  }
}

TEST_F(FrameTerminalTest, KeepsASignalItWasStartedWithIgnored) {
  prelude = "trap '' HUP";  // as nohup starts a program
  start("nohup", 100, 30);
  ASSERT_TRUE(shows_demo("nohup"));
  ASSERT_EQ(kill(demo_pid("nohup"), SIGHUP), 0);
  send_keys("nohup", "x");
  EXPECT_TRUE(eventually([&] { return row("nohup", 22) == boxed("Key: x"); }));
}

TEST_F(FrameTerminalTest, SmallTerminalGetsANoteAndTheScreenOnceEnlarged) {
  start("small", 60, 20);
  const std::string note = "The terminal is 60x20; this program needs 80x25. Please enlarge it.";
  ASSERT_TRUE(eventually([&] { return row("small", 1) + row("small", 2) == note; }))
      << row("small", 1);
  send_keys("small", "x");  // not answered blind
  ASSERT_EQ(tmux({"resize-window", "-t", "small", "-x", "90", "-y", "26"}).status, 0);
  ASSERT_TRUE(shows_demo("small")) << row("small", 1);
  EXPECT_EQ(row("small", 1), kTopBorder);
  EXPECT_EQ(row("small", 22), boxed("Press a key"));
  send_keys("small", "y");
  EXPECT_TRUE(eventually([&] { return row("small", 22) == boxed("Key: y"); }));
}

}  // namespace
