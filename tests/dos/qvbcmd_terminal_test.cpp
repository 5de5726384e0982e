// qvbcmd at a real terminal (a private tmux server): questions take single raw keys, and the
// terminal's line mode comes back after each answer, at exit and on Ctrl-C.
#include <chrono>
#include <string>

#include "tests/dos/drive_fixture.h"
#include "tests/support/tmux.h"

namespace qvb::dos::testing {
namespace {

// A tmux server of our own for the session "t", reading no configuration.
class Tmux : public test::Tmux {
 public:
  Tmux() : test::Tmux("dos", "t", {"-f", "/dev/null"}) {}

  void keys(const std::string& text) const { literal(text); }
  // The pane once its last non-empty line ends with `text`.
  std::string wait_for_end(const std::string& text) const {
    const test::Pane pane = pane_when([&](const std::string& shown) {
      std::string trimmed = shown;
      trimmed.erase(trimmed.find_last_not_of(" \n") + 1);
      return trimmed.ends_with(text);
    });
    if (!pane.found) {
      ADD_FAILURE() << "the pane does not end in \"" << text << "\":\n" << pane.text;
    }
    return pane.text;
  }
};

class QvbcmdTerminal : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    program_ = std::filesystem::path(QVB_BINARY_DIR) / "apps" / "qvbcmd";
    ASSERT_TRUE(exists(program_)) << "qvbcmd is not built";
    ASSERT_TRUE(test::Tmux::installed()) << "tmux is not installed (scripts/setup.sh installs it)";
    // The shell starts with its prompt set, so that no key is typed before its first prompt (keys
    // typed earlier are echoed ahead of it). PS1 goes through env: tmux starts a one-word command
    // through the default shell, and bash drops a PS1 it was given when not interactive.
    ASSERT_EQ(tmux_
                  .new_session({.directory = c_,
                                .env = {"QVB_DRIVE_C=" + c_.string()},
                                .command = {"env", "PS1=sh> ", "sh"}})
                  .status,
              0);
    tmux_.wait_for_end("sh>");
  }

  // The shell's terminal is in line mode with echo again.
  void expect_line_mode() {
    tmux_.keys("stty -a | tr ' ' '\\n' | grep -x -e icanon -e echo | tr '\\n' +; echo");
    tmux_.key("Enter");
    tmux_.wait_for_end("icanon+echo+\nsh>");
  }

  std::filesystem::path program_;
  Tmux tmux_;
};

TEST_F(QvbcmdTerminal, APromptAnswersWithSingleKeys) {
  write_file(c_ / "a.txt", "a");
  tmux_.keys(program_.string());
  tmux_.key("Enter");
  tmux_.wait_for_end("C:\\>");
  tmux_.keys("erase *.*");
  tmux_.key("Enter");
  tmux_.wait_for_end("Are you sure (Y/N)?");
  tmux_.keys("qn");  // q is no answer; n is, without Enter
  tmux_.wait_for_end("Are you sure (Y/N)?n\n\nC:\\>");
  EXPECT_TRUE(exists(c_ / "a.txt"));
  tmux_.keys("erase *.*");
  tmux_.key("Enter");
  tmux_.wait_for_end("Are you sure (Y/N)?");
  tmux_.keys("y");
  tmux_.wait_for_end("Are you sure (Y/N)?y\n\nC:\\>");
  EXPECT_FALSE(exists(c_ / "a.txt"));
  tmux_.keys("exit");
  tmux_.key("Enter");
  tmux_.wait_for_end("\nsh>");
  expect_line_mode();
}

TEST_F(QvbcmdTerminal, CtrlCDuringAQuestionGivesTheTerminalBack) {
  write_file(c_ / "a.txt", "a");
  tmux_.keys(program_.string() + " /c erase '*.*'");
  tmux_.key("Enter");
  tmux_.wait_for_end("Are you sure (Y/N)?");
  tmux_.key("C-c");
  tmux_.wait_for_end("\nsh>");
  EXPECT_TRUE(exists(c_ / "a.txt"));
  expect_line_mode();
}

}  // namespace
}  // namespace qvb::dos::testing
