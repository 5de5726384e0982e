// qvbcmd at a real terminal (a private tmux server): questions take single raw keys, and the
// terminal's line mode comes back after each answer, at exit and on Ctrl-C.
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "tests/dos/drive_fixture.h"

namespace qvb::dos::testing {
namespace {

// Runs a program found on PATH; its standard output and error when `capture`.
struct Ran {
  int status = -1;
  std::string output;
};

Ran run_process(const std::vector<std::string>& args, bool capture = true) {
  Ran ran;
  int fds[2] = {-1, -1};
  if (::pipe(fds) != 0) {
    return ran;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const char* sink = "/dev/null";
  if (capture) {
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, sink, O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, sink, O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  for (std::string& arg : copies) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned == 0) {
    char buffer[4096];
    for (ssize_t got = 0; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
      ran.output.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ::close(fds[0]);
  return ran;
}

class Tmux {
 public:
  Tmux() : socket_("dos-" + std::to_string(::getpid())) {}
  ~Tmux() {
    run({"kill-server"}, false);
    // A server that ended with its last session leaves its socket file behind.
    const char* base = std::getenv("TMUX_TMPDIR");
    std::error_code ignored;
    std::filesystem::remove(
        std::filesystem::path(base != nullptr && *base != '\0' ? base : "/tmp") /
            ("tmux-" + std::to_string(::getuid())) / socket_,
        ignored);
  }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  Ran run(std::vector<std::string> args, bool capture = true) const {
    args.insert(args.begin(), {"tmux", "-L", socket_, "-f", "/dev/null"});
    return run_process(args, capture);
  }
  void keys(const std::string& text) const { run({"send-keys", "-t", "t", "-l", text}); }
  void key(const std::string& name) const { run({"send-keys", "-t", "t", name}); }
  // The pane once its last non-empty line ends with `text`.
  std::string wait_for_end(const std::string& text) const {
    std::string shown;
    for (int attempt = 0; attempt < 300; ++attempt) {
      shown = run({"capture-pane", "-p", "-t", "t"}).output;
      std::string trimmed = shown;
      trimmed.erase(trimmed.find_last_not_of(" \n") + 1);
      if (trimmed.size() >= text.size() &&
          trimmed.compare(trimmed.size() - text.size(), text.size(), text) == 0) {
        return shown;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the pane does not end in \"" << text << "\":\n" << shown;
    return shown;
  }

 private:
  std::string socket_;
};

class QvbcmdTerminal : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    program_ = std::filesystem::path(QVB_BINARY_DIR) / "apps" / "qvbcmd";
    if (!exists(program_)) {
      GTEST_SKIP() << "qvbcmd is not built";
    }
    if (run_process({"tmux", "-V"}).status != 0) {
      GTEST_SKIP() << "tmux is not installed";
    }
    ASSERT_EQ(tmux_
                  .run({"new-session", "-d", "-s", "t", "-x", "80", "-y", "25", "-c", c_.string(),
                        "-e", "QVB_DRIVE_C=" + c_.string(), "sh"},
                       false)
                  .status,
              0);
    tmux_.keys("PS1='sh> '");
    tmux_.key("Enter");
    tmux_.wait_for_end("\nsh>");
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
