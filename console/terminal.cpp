// TerminalBackend: ncursesw draws the cell screen, raw input bytes go through KeyDecoder, and
// signal handlers give the terminal back however the program ends.
#include "console/terminal.h"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#define NCURSES_NOMACROS 1
#include <curses.h>

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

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

#include "console/cp437.h"
#include "console/signal_restore.h"

namespace qvb::console {
namespace {

using Clock = std::chrono::steady_clock;

// A lone ESC is the Escape key when nothing follows it within this time.
constexpr std::chrono::milliseconds kEscapeWait{25};
constexpr std::array<int, 2> kCursesSignals = {SIGTSTP, SIGWINCH};
// Standard text-mode colour order (blue first) to curses order (red first).
constexpr std::array<short, 8> kDosToCurses = {COLOR_BLACK,  COLOR_BLUE, COLOR_GREEN,
                                               COLOR_CYAN,   COLOR_RED,  COLOR_MAGENTA,
                                               COLOR_YELLOW, COLOR_WHITE};
constexpr std::uint8_t kDefaultFg = 7;
constexpr std::uint8_t kDefaultBg = 0;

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

// The terminal must take UTF-8 for the box characters; a C locale is widened to C.UTF-8.
// Numbers stay in the C format: a locale's decimal comma would garble every number shown.
void set_utf8_locale() {
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  if (!locale_is_utf8()) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
}

void write_all(int fd, const std::string& text) {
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

bool cell_is_blank(const Cell& cell) {
  return (cell.ch == ' ' || cell.ch == 0 || cell.ch == 255) && cell.attr.bg == kDefaultBg;
}

}  // namespace

struct TerminalBackend::State {
  TerminalOptions options;
  SCREEN* term = nullptr;
  FILE* out = nullptr;
  FILE* in = nullptr;
  termios saved{};
  KeyDecoder decoder;
  Clock::time_point pending_since{};
  bool input_closed = false;
  bool released = false;

  int colours = 0;
  bool default_colours = false;
  std::array<short, 256> pairs{};  // by fg * 16 + bg; 0 = not allocated yet
  short next_pair = 1;
  bool pairs_exhausted = false;

  int known_rows = 0;
  int known_columns = 0;
  bool too_small = false;
  bool needs_redraw = true;
  int cursor_mode = -1;  // last curs_set value

  Screen drawn;       // what the terminal shows now (valid unless needs_redraw)
  Screen last_model;  // the last screen handed to present, reprinted at the end
  bool have_model = false;

  std::string exit_ca_mode;
  std::string mouse_off;
  std::string reset_attributes;
  std::array<std::string, 16> set_foreground;
  std::array<std::string, 16> set_background;
  std::string bold;

  SignalRestore signal_restore;  // records the actions from before curses set its own
  std::array<struct sigaction, kCursesSignals.size()> old_curses_actions{};
};

namespace {

using State = TerminalBackend::State;

short curses_colour(const State& state, int dos_colour) {
  const short base = kDosToCurses[static_cast<std::size_t>(dos_colour & 7)];
  return static_cast<short>(state.colours >= 16 ? base + (dos_colour & 8) : base);
}

short pair_for(State& state, int fg, int bg) {
  const int index = fg * 16 + bg;
  short& pair = state.pairs[static_cast<std::size_t>(index)];
  if (pair != 0 || state.pairs_exhausted) {
    return pair;
  }
  if (state.next_pair >= COLOR_PAIRS || state.next_pair > 256) {
    state.pairs_exhausted = true;
    return 0;
  }
  const bool keep_fg = state.default_colours && fg == kDefaultFg;
  const bool keep_bg = state.default_colours && bg == kDefaultBg;
  const short curses_fg = keep_fg ? static_cast<short>(-1) : curses_colour(state, fg);
  const short curses_bg = keep_bg ? static_cast<short>(-1) : curses_colour(state, bg);
  if (init_pair(state.next_pair, curses_fg, curses_bg) == ERR) {
    state.pairs_exhausted = true;
    return 0;
  }
  pair = state.next_pair++;
  return pair;
}

struct CursesLook {
  attr_t attrs = A_NORMAL;
  short pair = 0;
};

CursesLook look_of(State& state, Attr attr) {
  CursesLook look;
  int fg = attr.fg & 15;
  int bg = attr.bg & 15;
  if (state.colours == 0) {
    if (bg != kDefaultBg) {
      look.attrs |= A_REVERSE;
    }
    if (fg >= 8) {
      look.attrs |= A_BOLD;
    }
    return look;
  }
  if (state.colours < 16) {
    if (fg >= 8) {
      look.attrs |= A_BOLD;
      fg -= 8;
    }
    bg &= 7;
  }
  // The terminal's own default colours need no pair.
  const bool terminal_default = state.default_colours && fg == kDefaultFg && bg == kDefaultBg;
  if (!terminal_default) {
    look.pair = pair_for(state, fg, bg);
  }
  return look;
}

void draw_cell(State& state, int y, int x, const Cell& cell) {
  const CursesLook look = look_of(state, cell.attr);
  const std::array<wchar_t, 2> text = {static_cast<wchar_t>(cp437_to_unicode(cell.ch)), L'\0'};
  cchar_t shown{};
  setcchar(&shown, text.data(), look.attrs, look.pair, nullptr);
  // The bottom right cell of the terminal cannot advance the cursor; the cell is drawn anyway.
  mvwadd_wch(stdscr, y, x, &shown);
}

void draw_note(State& state) {
  werase(stdscr);
  const std::string note = "The terminal is " + std::to_string(state.known_columns) + "x" +
                           std::to_string(state.known_rows) +
                           "; this program needs 80x25. Please enlarge it.";
  const int width = std::max(state.known_columns, 1);
  int row = 0;
  for (std::size_t start = 0; start < note.size() && row < state.known_rows; ++row) {
    const std::size_t count = std::min(note.size() - start, static_cast<std::size_t>(width));
    mvwaddnstr(stdscr, row, 0, note.c_str() + start, static_cast<int>(count));
    start += count;
  }
  wmove(stdscr, 0, 0);
  wrefresh(stdscr);
}

// Follows the terminal's size; a change means everything is drawn again.
void check_size(State& state) {
  winsize size{};
  if (ioctl(state.options.output_fd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 ||
      size.ws_col == 0) {
    return;
  }
  if (size.ws_row == state.known_rows && size.ws_col == state.known_columns) {
    return;
  }
  state.known_rows = size.ws_row;
  state.known_columns = size.ws_col;
  if (LINES != size.ws_row || COLS != size.ws_col) {
    resize_term(size.ws_row, size.ws_col);
  }
  state.too_small = state.known_rows < kRows || state.known_columns < kColumns;
  state.needs_redraw = true;
}

void draw_screen(State& state, const Screen& screen) {
  const bool full = state.needs_redraw;
  if (full) {
    werase(stdscr);
    clearok(curscr, TRUE);
  }
  for (int y = 0; y < kRows; ++y) {
    for (int x = 0; x < kColumns; ++x) {
      const Cell& cell = screen.cell(y, x);
      if (full || !(cell == state.drawn.cell(y, x))) {
        draw_cell(state, y, x, cell);
        state.drawn.put(y, x, cell.ch, cell.attr);
      }
    }
  }
  const int mode = screen.cursor_visible ? 1 : 0;
  if (mode != state.cursor_mode) {
    curs_set(mode);
    state.cursor_mode = mode;
  }
  const int row = std::clamp(screen.cursor_row(), 1, kRows) - 1;
  const int column = std::clamp(screen.cursor_column(), 1, kColumns) - 1;
  wmove(stdscr, row, column);
  wrefresh(stdscr);
  state.needs_redraw = false;
}

// Prepares what release() and a signal write; returns the sequence that gives the terminal back.
std::string prepare_restore_strings(State& state) {
  state.exit_ca_mode = capability("rmcup");
  state.reset_attributes = capability("sgr0");
  state.bold = capability("bold");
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

// Leaves the final screen on the normal screen: the alternate screen curses used is gone after
// endwin, so its rows are printed again, with their colours, up to the last row that shows
// anything.
void reprint_final_screen(const State& state) {
  if (!state.have_model || state.exit_ca_mode.empty()) {
    return;
  }
  const Screen& screen = state.last_model;
  int last_row = -1;
  for (int y = 0; y < kRows; ++y) {
    for (int x = 0; x < kColumns; ++x) {
      if (!cell_is_blank(screen.cell(y, x))) {
        last_row = y;
        break;
      }
    }
  }
  std::string text;
  for (int y = 0; y <= last_row; ++y) {
    int last_column = -1;
    for (int x = 0; x < kColumns; ++x) {
      if (!cell_is_blank(screen.cell(y, x))) {
        last_column = x;
      }
    }
    Attr current{kDefaultFg, kDefaultBg};
    for (int x = 0; x <= last_column; ++x) {
      const Cell& cell = screen.cell(y, x);
      if (!(cell.attr == current)) {
        text += state.reset_attributes;
        const std::size_t fg = cell.attr.fg & 15U;
        const std::size_t bg = cell.attr.bg & 15U;
        if (fg != kDefaultFg) {
          text += state.set_foreground[fg];
        }
        if (fg >= 8 && state.colours < 16) {
          text += state.bold;
        }
        if (bg != kDefaultBg) {
          text += state.set_background[bg];
        }
        current = cell.attr;
      }
      append_utf8(text, cp437_to_unicode(cell.ch));
    }
    if (!(current == Attr{kDefaultFg, kDefaultBg})) {
      text += state.reset_attributes;
    }
    text += "\r\n";
  }
  write_all(state.options.output_fd, text);
}

}  // namespace

TerminalBackend::TerminalBackend() : TerminalBackend(TerminalOptions{}) {}

TerminalBackend::TerminalBackend(const TerminalOptions& options)
    : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.options = options;
  set_utf8_locale();
  if (tcgetattr(options.input_fd, &state.saved) != 0) {
    throw std::runtime_error("The input is not a terminal.");
  }
  state.out = open_stream(options.output_fd, "w", STDOUT_FILENO, stdout);
  state.in = open_stream(options.input_fd, "r", STDIN_FILENO, stdin);
  save_signals(state);
  state.term =
      state.out != nullptr && state.in != nullptr ? newterm(nullptr, state.out, state.in) : nullptr;
  if (state.term == nullptr) {
    close_streams(state);
    const char* type = std::getenv("TERM");
    throw std::runtime_error(std::string("Cannot use the terminal (TERM=") +
                             (type != nullptr ? type : "") + ").");
  }
  set_term(state.term);
  cbreak();  // Ctrl-C still raises SIGINT
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, FALSE);  // raw bytes go through KeyDecoder
  leaveok(stdscr, FALSE);
  if (has_colors()) {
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

void TerminalBackend::present(Screen& screen) {
  State& state = *state_;
  if (state.released) {
    return;
  }
  check_size(state);
  if (screen.dirty) {
    state.last_model = screen;
    state.have_model = true;
    screen.dirty = false;
  } else if (!state.needs_redraw) {
    return;
  }
  if (state.too_small) {
    if (state.needs_redraw) {
      draw_note(state);
      state.needs_redraw = false;
      state.cursor_mode = -1;
    }
    return;  // drawn in full once the terminal is large enough again
  }
  draw_screen(state, state.last_model);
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
