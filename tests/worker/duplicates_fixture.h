// A temporary drive C: and a worker run over it with scripted keys, for the duplicate tests.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "console/backend.h"
#include "console/console.h"
#include "dos/drives.h"
#include "dos/interpreter.h"
#include "handoff/record.h"
#include "host/command_host.h"
#include "worker/run.h"

extern char** environ;

namespace qvb::worker::dups_test {

// A directory made by mkdtemp that is the root of drive C: while the object lives.
class TempDrive {
 public:
  TempDrive() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qvb-dups-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp failed";
    }
    root_ = std::filesystem::canonical(pattern);
  }
  ~TempDrive() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TempDrive(const TempDrive&) = delete;
  TempDrive& operator=(const TempDrive&) = delete;

  const std::filesystem::path& root() const { return root_; }

  // Writes `contents` to the host file `relative` below the root, making its directories.
  void write(const std::filesystem::path& relative, std::string_view contents) const {
    const std::filesystem::path path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  }
  // The contents of `relative`, or nullopt when there is no such file.
  std::optional<std::string> read(const std::filesystem::path& relative) const {
    if (!std::filesystem::is_regular_file(root_ / relative)) {
      return std::nullopt;
    }
    std::ifstream in(root_ / relative, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
  }
  // The hand-off file as the front end leaves it in the root.
  void write_handoff(const handoff::Record& record) const {
    write("QVDATE.DAT", handoff::format(record));
  }

  dos::Interpreter interpreter() const {
    dos::DriveEnvironment env;
    env.mapped[static_cast<std::size_t>('C' - 'A')] = root_.string();
    env.xdg_data_home = (root_ / ".xdg").string();
    env.cwd = root_;
    dos::Result<dos::DriveTable> table = dos::DriveTable::create(env);
    EXPECT_TRUE(table.ok());
    return dos::Interpreter(std::make_unique<dos::DriveTable>(std::move(table.value())));
  }

 private:
  std::filesystem::path root_;
};

// A key script that can act on the drive just before a chosen key is handed out, and keeps the
// screen as it was shown at every key read.
class RecordingBackend : public console::ScriptedBackend {
 public:
  std::optional<console::KeyEvent> read_event(int timeout_ms) override {
    std::optional<console::KeyEvent> event = ScriptedBackend::read_event(timeout_ms);
    if (event && before_key && event->code == console::KeyCode::Char && event->ch == trigger) {
      before_key();
      before_key = nullptr;
    }
    return event;
  }
  void present(console::Screen& screen) override {
    std::string text;
    for (int y = 0; y < console::kRows; ++y) {
      text += screen.row_text(y);
      text += '\n';
    }
    if (shown.empty() || shown.back() != text) {
      shown.push_back(text);
    }
    screen.dirty = false;
  }

  std::uint8_t trigger = 0;
  std::function<void()> before_key;  // runs once, before the first `trigger` key is handed out
  std::vector<std::string> shown;    // distinct screens, in the order they were shown
};

// One whole worker run over `drive`, answering with `keys`; false when the run waited for a key
// that the script did not hold.
inline bool run_with_keys(const TempDrive& drive,
                          std::string_view keys,
                          RecordingBackend& backend) {
  dos::Interpreter interpreter = drive.interpreter();
  backend.push_text(keys);
  backend.idle_limit = 200;
  console::Console console(backend);
  host::CommandHost host(interpreter, console);
  try {
    run_worker(console, host);
  } catch (const console::ScriptExhausted&) {
    return false;
  }
  return true;
}

// The lines of one shown screen.
inline std::vector<std::string> rows_of(const std::string& screen) {
  std::vector<std::string> rows;
  std::istringstream in(screen);
  for (std::string row; std::getline(in, row);) {
    rows.push_back(row);
  }
  return rows;
}

struct ProcessResult {
  int status = -1;  // exit status; -1 when it could not run or did not exit
  std::string output;
};

// Runs a program found on PATH, without a shell. With `capture` its standard output and error
// are read to their end; without, they go to /dev/null (a program that leaves a daemon behind,
// such as tmux starting its server, would otherwise keep the pipe open).
inline ProcessResult run_process(const std::vector<std::string>& args, bool capture = true) {
  ProcessResult result;
  int pipe_fds[2] = {-1, -1};
  if (pipe(pipe_fds) != 0) {
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (capture) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  std::vector<char*> argv;
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (spawned == 0) {
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
      result.output.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  close(pipe_fds[0]);
  return result;
}

}  // namespace qvb::worker::dups_test
