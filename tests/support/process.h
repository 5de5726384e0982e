// Runs a program found on PATH as a child process, without a shell, for tests and benchmarks.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qvb::test {

// How long a test waits for what it needs (a file, a screen text, a process's end) before it takes
// the program for hung. A wait ends as soon as what it waits for is there, so only a machine under
// load comes near this: one figure for every wait, long enough for a suite run three times at once.
inline constexpr std::chrono::seconds kPatience{60};

struct ProcessResult {
  int status = -1;  // exit status; -1 when it could not run or did not exit
  std::string output;
};

// For a child process that a test must catch mid-way (to kill it while it writes): the lowest
// priority, so that on a busy machine the test watching it is run first and the moment it waits
// for lasts until it has been seen.
inline void run_behind_the_test() {
  (void)::setpriority(PRIO_PROCESS, 0, 19);
}

// Waits for the end of `child` and gives its wait status; nullopt when it had not ended within
// `patience`, and it is then killed and reaped.
inline std::optional<int> wait_for_end(pid_t child,
                                       std::chrono::milliseconds patience = kPatience) {
  const auto give_up = std::chrono::steady_clock::now() + patience;
  int status = 0;
  for (;;) {
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) {
      return status;
    }
    if (ended < 0 || std::chrono::steady_clock::now() > give_up) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Where one of the child's output streams goes.
enum class Sink {
  kCapture,  // into ProcessResult::output
  kDiscard,  // /dev/null
  kInherit,  // wherever ours goes
};

struct Streams {
  Sink out = Sink::kCapture;
  Sink err = Sink::kCapture;
};

namespace detail {

inline void route(posix_spawn_file_actions_t& actions, Sink sink, int stream, int pipe_end) {
  if (sink == Sink::kCapture) {
    posix_spawn_file_actions_adddup2(&actions, pipe_end, stream);
  } else if (sink == Sink::kDiscard) {
    posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", O_WRONLY, 0);
  }
}

}  // namespace detail

// Runs `args` and waits for it, reading what it writes to a captured stream to the end. A program
// that leaves a daemon behind (tmux starting its server) must not capture: the daemon would keep
// the pipe open.
inline ProcessResult run_process(const std::vector<std::string>& args, Streams streams) {
  ProcessResult result;
  int pipe_fds[2] = {-1, -1};
  // Close-on-exec, so that no other child started meanwhile holds the pipe open.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  detail::route(actions, streams.out, STDOUT_FILENO, pipe_fds[1]);
  detail::route(actions, streams.err, STDERR_FILENO, pipe_fds[1]);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (spawned == 0) {
    char buffer[65536];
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

// With `capture` standard output and error both go into the result; without, to /dev/null.
inline ProcessResult run_process(const std::vector<std::string>& args, bool capture = true) {
  return run_process(args, capture ? Streams{} : Streams{Sink::kDiscard, Sink::kDiscard});
}

// Runs `body` in a child process whose files may grow to at most `bytes`, as on a disk that fills
// there (writes past it fail with EFBIG; SIGXFSZ is ignored), and says whether it returned true.
// The child ends with _exit, so nothing of the test's own state is torn down twice.
inline bool holds_under_file_limit(rlim_t bytes, const std::function<bool()>& body) {
  const pid_t child = ::fork();
  if (child < 0) {
    return false;
  }
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace qvb::test
