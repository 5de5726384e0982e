// A real terminal for tests: a tmux server of our own on a private socket, keys sent with
// send-keys and the pane read back with capture-pane.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/process.h"

namespace qvb::test {

// How a session starts: its pane's size, directory, environment and program.
struct NewSession {
  int columns = 80;
  int rows = 25;
  std::filesystem::path directory;   // empty: ours
  std::vector<std::string> env;      // NAME=value, each passed with -e
  std::vector<std::string> command;  // empty: the default shell
  // tmux leaves its server behind; a server that kept standard output open would hold the pipe.
  bool capture = false;
};

// What the pane showed when a wait ended, and whether what was waited for came.
struct Pane {
  bool found = false;
  std::string text;
};

class Tmux {
 public:
  // A server on the socket `<name>-<pid>` whose session `session` the helpers below act on (a
  // test with several sessions names them in its own run() calls); `global` goes before every
  // command (such as -f /dev/null, to read no configuration).
  Tmux(std::string_view name, std::string session, std::vector<std::string> global = {})
      : socket_(std::string(name) + "-" + std::to_string(getpid())),
        session_(std::move(session)),
        global_(std::move(global)) {}
  // Kills the server with everything in it. A server that ended with its last session, or was
  // killed, leaves its socket file behind.
  ~Tmux() {
    run({"kill-server"}, /*capture=*/false);
    const char* base = std::getenv("TMUX_TMPDIR");
    std::error_code ignored;
    std::filesystem::remove(
        std::filesystem::path(base != nullptr && *base != '\0' ? base : "/tmp") /
            ("tmux-" + std::to_string(getuid())) / socket_,
        ignored);
  }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  static bool installed() { return run_process({"tmux", "-V"}).status == 0; }

  const std::string& session() const { return session_; }

  // Commands that start or stop the server must not capture: the server keeps the pipe open.
  ProcessResult run(std::vector<std::string> args, bool capture = true) const {
    std::vector<std::string> words = {"tmux", "-L", socket_};
    words.insert(words.end(), global_.begin(), global_.end());
    words.insert(words.end(), args.begin(), args.end());
    return run_process(words, capture);
  }

  ProcessResult new_session(const NewSession& start) const {
    std::vector<std::string> args = {"new-session", "-d",
                                     "-s",          session_,
                                     "-x",          std::to_string(start.columns),
                                     "-y",          std::to_string(start.rows)};
    if (!start.directory.empty()) {
      args.insert(args.end(), {"-c", start.directory.string()});
    }
    for (const std::string& variable : start.env) {
      args.insert(args.end(), {"-e", variable});
    }
    args.insert(args.end(), start.command.begin(), start.command.end());
    return run(args, start.capture);
  }

  std::string capture() const { return run({"capture-pane", "-p", "-t", session_}).output; }
  // A display-message format expanded for the pane, without its line end.
  std::string format(const std::string& spec) const {
    std::string text = run({"display-message", "-p", "-t", session_, spec}).output;
    while (!text.empty() && text.back() == '\n') {
      text.pop_back();
    }
    return text;
  }
  // Keys by tmux's names (Enter, M-b, ...).
  void keys(const std::vector<std::string>& names) const {
    std::vector<std::string> args = {"send-keys", "-t", session_};
    args.insert(args.end(), names.begin(), names.end());
    run(args);
  }
  void key(const std::string& name) const { keys({name}); }
  // Text typed as it stands.
  void literal(const std::string& text) const { run({"send-keys", "-t", session_, "-l", text}); }

  // Polls every 50 ms until `check` holds; false when it does not within `patience`.
  static bool wait_until(const std::function<bool()>& check,
                         std::chrono::milliseconds patience = kPatience) {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < give_up) {
      if (check()) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return check();  // a last look, for a poll that a busy machine delayed past the end
  }
  // The pane once `check` holds for it, or as it last was after `patience`.
  Pane pane_when(const std::function<bool(const std::string&)>& check,
                 std::chrono::milliseconds patience = kPatience) const {
    Pane pane;
    pane.found = wait_until(
        [&] {
          pane.text = capture();
          return check(pane.text);
        },
        patience);
    return pane;
  }
  bool wait_for(std::string_view text, std::chrono::milliseconds patience = kPatience) const {
    return wait_until([&] { return capture().find(text) != std::string::npos; }, patience);
  }
  bool wait_until_gone(std::string_view text,
                       std::chrono::milliseconds patience = kPatience) const {
    return wait_until([&] { return capture().find(text) == std::string::npos; }, patience);
  }

 private:
  std::string socket_;
  std::string session_;
  std::vector<std::string> global_;
};

}  // namespace qvb::test
