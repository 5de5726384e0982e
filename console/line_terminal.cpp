// Line terminal reads: a raw mode held for one key by an RAII guard, with SignalRestore armed for
// as long as it is held.
#include "console/line_terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "console/signal_restore.h"

namespace qvb::console {
namespace {

// Raw mode for one key: no echo (the caller echoes the answer), no line buffering.
class RawMode {
 public:
  explicit RawMode(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0) {
      return;
    }
    termios raw = saved_;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    restore_.arm(fd_, saved_, fd_, std::string_view());
    active_ = tcsetattr(fd_, TCSANOW, &raw) == 0;
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  ~RawMode() {
    if (active_) {
      tcsetattr(fd_, TCSANOW, &saved_);
    }
    restore_.disarm();
  }

 private:
  int fd_;
  termios saved_{};
  SignalRestore restore_;
  bool active_ = false;
};

}  // namespace

std::optional<char> read_byte(int fd) {
  char c = 0;
  for (;;) {
    const ssize_t n = read(fd, &c, 1);
    if (n == 1) {
      return c;
    }
    if (n == 0 || errno != EINTR) {
      return std::nullopt;
    }
  }
}

std::optional<std::string> read_line(int fd) {
  std::string line;
  for (;;) {
    const std::optional<char> c = read_byte(fd);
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

std::optional<char> read_key(int fd) {
  if (isatty(fd) == 0) {
    return read_byte(fd);
  }
  const RawMode raw(fd);
  const std::optional<char> key = read_byte(fd);
  return key == '\n' ? std::optional<char>('\r') : key;
}

}  // namespace qvb::console
