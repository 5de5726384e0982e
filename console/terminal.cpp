// TerminalBackend: takes the terminal over through ncursesw and gives it back, raw input bytes go
// through KeyDecoder, and signal handlers give the terminal back however the program ends.
#include "console/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "console/terminal_state.h"

namespace qvb::console {

using terminal_detail::check_size;
using terminal_detail::Clock;
using terminal_detail::curses_colour;
using terminal_detail::kCursesSignals;
using terminal_detail::reprint_final_screen;
using terminal_detail::State;
using terminal_detail::write_all;

namespace {

// A lone ESC is the Escape key when nothing follows it within this time.
constexpr std::chrono::milliseconds kEscapeWait{25};

// The backend that the exit hook gives back when the program exits without destroying it.
struct ExitRelease {
  TerminalBackend* live = nullptr;
  bool registered = false;
};

ExitRelease exit_release;  // NOLINT: reached from the exit hook

extern "C" void release_on_exit() {
  if (exit_release.live != nullptr) {
    exit_release.live->release();
  }
}

std::string capability(const char* name) {
  char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) {  // NOLINT: terminfo's marker
    return {};
  }
  return value;
}

std::string with_parameter(const std::string& format, int parameter) {
  if (format.empty()) {
    return {};
  }
  const char* result = tiparm(format.c_str(), parameter);
  return result == nullptr ? std::string() : std::string(result);
}

bool locale_is_utf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr &&
         (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

// The user's locale says what the terminal shows: UTF-8, or another character set, in which the
// box characters are drawn with the terminal's line-drawing set. Numbers stay in the C format: a
// locale's decimal comma would garble every number shown.
bool set_locale() {
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  return locale_is_utf8();
}

// NO_COLOR set to any text asks for no colours (https://no-color.org).
bool colour_refused() {
  const char* value = std::getenv("NO_COLOR");
  return value != nullptr && *value != '\0';
}

// "TERM=TYPE" and what is said of the type, or that there is none.
std::string terminal_type(const std::string& said_of_type = "") {
  const char* type = std::getenv("TERM");
  return type == nullptr || *type == '\0' ? std::string("TERM is not set")
                                          : std::string("TERM=") + type + said_of_type;
}

// The one refusal for every terminal that cannot show the screen, a line of at most 80 columns
// after the program's name for the usual types.
std::runtime_error unusable_terminal(const std::string& why) {
  return std::runtime_error(why + "; it needs a terminal with cursor addressing and 80x25");
}

}  // namespace

void terminal_detail::write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

namespace {

// Prepares what release() and a signal write; returns the sequence that gives the terminal back.
std::string prepare_restore_strings(State& state) {
  state.exit_ca_mode = capability("rmcup");
  state.reset_attributes = capability("sgr0");
  state.bold = capability("bold");
  state.reverse = capability("rev");
  const std::string xm = capability("XM");
  state.mouse_off = xm.empty() ? std::string("\x1b[?1006l\x1b[?1000l") : with_parameter(xm, 0);
  const std::string setaf = capability("setaf");
  const std::string setab = capability("setab");
  for (int colour = 0; colour < 16; ++colour) {
    const int curses = curses_colour(state, colour);
    state.set_foreground[static_cast<std::size_t>(colour)] = with_parameter(setaf, curses);
    state.set_background[static_cast<std::size_t>(colour)] = with_parameter(setab, curses);
  }
  std::string sequence = state.reset_attributes;
  if (state.options.mouse) {
    sequence += state.mouse_off;
  }
  sequence += capability("cnorm");
  sequence += state.exit_ca_mode;
  return sequence;
}

void save_signals(State& state) {
  for (std::size_t i = 0; i < kCursesSignals.size(); ++i) {
    sigaction(kCursesSignals[i], nullptr, &state.old_curses_actions[i]);
  }
}

void restore_signals(State& state) {
  state.signal_restore.disarm();
  for (std::size_t i = 0; i < kCursesSignals.size(); ++i) {
    sigaction(kCursesSignals[i], &state.old_curses_actions[i], nullptr);
  }
}

void enable_mouse(State& state) {
  mousemask(BUTTON1_PRESSED | BUTTON1_RELEASED, nullptr);
  const std::string xm = capability("XM");
  // Ask for SGR reports (mode 1006) whatever curses chose: they carry any column.
  const std::string on = xm.empty() || xm.find("1006") == std::string::npos
                             ? std::string("\x1b[?1000h\x1b[?1006h")
                             : with_parameter(xm, 1);
  std::fflush(state.out);
  write_all(state.options.output_fd, on);
}

FILE* open_stream(int fd, const char* mode, int standard_fd, FILE* standard) {
  if (fd == standard_fd) {
    return standard;
  }
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) {
    return nullptr;
  }
  FILE* stream = fdopen(copy, mode);
  if (stream == nullptr) {
    close(copy);
  }
  return stream;
}

void close_streams(State& state) {
  if (state.out != nullptr && state.out != stdout) {
    std::fclose(state.out);
  }
  if (state.in != nullptr && state.in != stdin) {
    std::fclose(state.in);
  }
  state.out = nullptr;
  state.in = nullptr;
}

}  // namespace

TerminalBackend::TerminalBackend() : TerminalBackend(TerminalOptions{}) {}

TerminalBackend::TerminalBackend(const TerminalOptions& options)
    : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.options = options;
  state.utf8 = set_locale();
  if (tcgetattr(options.input_fd, &state.saved) != 0) {
    throw unusable_terminal("the input is not a terminal");
  }
  const char* type = std::getenv("TERM");
  if (type == nullptr || *type == '\0') {
    throw unusable_terminal(terminal_type());
  }
  switch (terminal_detail::probe_terminal_type(type, options.output_fd)) {
    case terminal_detail::TypeProbe::Unknown:
      throw unusable_terminal(terminal_type(" is unknown"));
    case terminal_detail::TypeProbe::NoCursorAddressing:  // TERM=dumb: rows over each other
      throw unusable_terminal(terminal_type());
    case terminal_detail::TypeProbe::Usable:
      break;
  }
  state.out = open_stream(options.output_fd, "w", STDOUT_FILENO, stdout);
  state.in = open_stream(options.input_fd, "r", STDIN_FILENO, stdin);
  save_signals(state);
  state.term =
      state.out != nullptr && state.in != nullptr ? newterm(nullptr, state.out, state.in) : nullptr;
  if (state.term == nullptr) {
    close_streams(state);
    throw unusable_terminal(terminal_type(" cannot be opened"));
  }
  set_term(state.term);
  cbreak();  // Ctrl-C still raises SIGINT
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, FALSE);  // raw bytes go through KeyDecoder
  leaveok(stdscr, FALSE);
  if (has_colors() && !colour_refused()) {
    start_color();
    state.default_colours = use_default_colors() == OK;
    state.colours = COLORS;
  }
  const std::string restore_sequence = prepare_restore_strings(state);
  check_size(state);
  wrefresh(stdscr);
  if (options.mouse) {
    enable_mouse(state);
  }
  exit_release.live = this;
  if (!exit_release.registered) {
    exit_release.registered = std::atexit(release_on_exit) == 0;
  }
  state.signal_restore.arm(options.input_fd, state.saved, options.output_fd, restore_sequence);
}

TerminalBackend::~TerminalBackend() {
  release();
}

void TerminalBackend::release() {
  if (!state_ || state_->released) {
    return;
  }
  State& state = *state_;
  state.released = true;
  restore_signals(state);
  if (exit_release.live == this) {
    exit_release.live = nullptr;
  }
  if (state.options.mouse) {
    mousemask(0, nullptr);
    std::fflush(state.out);
    write_all(state.options.output_fd, state.mouse_off);
  }
  curs_set(1);
  endwin();
  std::fflush(state.out);
  reprint_final_screen(state);
  delscreen(state.term);
  state.term = nullptr;
  tcsetattr(state.options.input_fd, TCSANOW, &state.saved);
  close_streams(state);
}

std::optional<KeyEvent> TerminalBackend::read_event(int timeout_ms) {
  State& state = *state_;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    while (const auto event = state.decoder.next()) {
      if (!state.too_small || event->code == KeyCode::Interrupt) {
        return event;
      }
    }
    const Clock::time_point now = Clock::now();
    Clock::time_point wake = deadline;
    if (state.decoder.has_pending()) {
      if (now >= state.pending_since + kEscapeWait) {
        state.decoder.flush();
        continue;
      }
      wake = std::min(wake, state.pending_since + kEscapeWait);
    }
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(std::max(wake - now, Clock::duration{}));
    pollfd input{state.options.input_fd, POLLIN, 0};
    const int ready = poll(&input, state.input_closed ? 0 : 1, static_cast<int>(wait.count()));
    if (ready < 0) {
      if (errno != EINTR) {
        state.input_closed = true;
      }
      check_size(state);
      if (state.needs_redraw) {
        return std::nullopt;  // let the caller present the screen at its new size
      }
      continue;
    }
    if (ready > 0) {
      std::array<char, 256> bytes{};
      const ssize_t n = read(state.options.input_fd, bytes.data(), bytes.size());
      if (n > 0) {
        const bool was_pending = state.decoder.has_pending();
        state.decoder.feed(std::string_view(bytes.data(), static_cast<std::size_t>(n)));
        if (!was_pending && state.decoder.has_pending()) {
          state.pending_since = Clock::now();
        }
        continue;
      }
      if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        state.input_closed = true;  // from now on reads just wait out their time
      }
      continue;
    }
    const Clock::time_point after = Clock::now();
    if (after >= deadline &&
        (!state.decoder.has_pending() || after < state.pending_since + kEscapeWait)) {
      return std::nullopt;
    }
  }
}

}  // namespace qvb::console
