// qvbcmd: the DOS command interpreter on its own. `qvbcmd /c LINE` runs one line on the current
// drive; `qvbcmd` alone is an interactive prompt. Output goes to standard output; questions are
// answered from standard input (single raw keys on a terminal).
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "dos/interpreter.h"
#include "dos/names.h"

namespace {

// The terminal settings to put back when a signal ends the program in the middle of a key read.
struct SavedTerminal {
  termios settings{};
  volatile std::sig_atomic_t raw = 0;
};
SavedTerminal saved_terminal;  // NOLINT: a signal handler can reach nothing else

void restore_and_reraise(int signal) {
  if (saved_terminal.raw != 0) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal.settings);
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

class StdoutSink : public qvb::dos::OutputSink {
 public:
  void write(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
};

// Raw mode for one key: no echo (the interpreter echoes the answer), no line buffering.
class RawKey {
 public:
  RawKey() {
    if (::tcgetattr(STDIN_FILENO, &saved_terminal.settings) != 0) {
      return;
    }
    termios raw = saved_terminal.settings;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    saved_terminal.raw = 1;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  RawKey(const RawKey&) = delete;
  RawKey& operator=(const RawKey&) = delete;
  ~RawKey() {
    if (saved_terminal.raw != 0) {
      ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal.settings);
      saved_terminal.raw = 0;
    }
  }
};

std::optional<char> read_byte() {
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 1) {
      return c;
    }
    if (n == 0 || errno != EINTR) {
      return std::nullopt;
    }
  }
}

class StdinKeys : public qvb::dos::KeySource {
 public:
  std::optional<char> read_key() override {
    std::fflush(stdout);
    if (::isatty(STDIN_FILENO) == 0) {
      return read_byte();
    }
    const RawKey raw;
    const std::optional<char> key = read_byte();
    return key == '\n' ? std::optional<char>('\r') : key;
  }
};

// One line from standard input without its line end; nullopt at the end of input.
std::optional<std::string> read_line() {
  std::string line;
  for (;;) {
    const std::optional<char> c = read_byte();
    if (!c) {
      return line.empty() ? std::nullopt : std::optional<std::string>(line);
    }
    if (*c == '\n') {
      return line;
    }
    if (*c != '\r') {
      line.push_back(*c);
    }
  }
}

bool is_exit(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    line.remove_prefix(1);
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  return qvb::dos::ascii_upper(line) == "EXIT";
}

int interactive(qvb::dos::Interpreter& interpreter, StdoutSink& out, StdinKeys& keys) {
  for (;;) {
    out.write(interpreter.current_directory() + ">");
    const std::optional<std::string> line = read_line();
    if (!line) {
      out.write("\n");
      return 0;
    }
    if (is_exit(*line)) {
      return 0;
    }
    interpreter.run(*line, out, keys);
    out.write("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGINT, restore_and_reraise);
  std::signal(SIGTERM, restore_and_reraise);
  std::signal(SIGHUP, restore_and_reraise);
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (argc > 1 && first != "/c" && first != "/C") {
    std::fprintf(stderr, "usage: qvbcmd [/c LINE]\n");
    return 2;
  }
  auto interpreter = qvb::dos::Interpreter::from_environment();
  if (!interpreter.ok()) {
    std::fprintf(stderr, "%s\n", qvb::dos::describe(interpreter.status()).c_str());
    return 1;
  }
  StdoutSink out;
  StdinKeys keys;
  if (argc == 1) {
    return interactive(interpreter.value(), out, keys);
  }
  std::string line;
  for (int i = 2; i < argc; ++i) {
    if (i > 2) {
      line += ' ';
    }
    line += argv[i];
  }
  interpreter.value().run(line, out, keys);
  return 0;
}
