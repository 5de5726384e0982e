// The terminal backend's private state, and the few helpers that its set-up (terminal.cpp, with
// the type's check in terminal_type.cpp) and its drawing (terminal_draw.cpp) share. Only those
// files include it.
#pragma once

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#define NCURSES_NOMACROS 1
#include <curses.h>

#include <termios.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>

#include "console/keys.h"
#include "console/screen.h"
#include "console/signal_restore.h"
#include "console/terminal.h"

namespace qvb::console {
namespace terminal_detail {

using Clock = std::chrono::steady_clock;

constexpr std::array<int, 2> kCursesSignals = {SIGTSTP, SIGWINCH};
constexpr std::uint8_t kDefaultFg = 7;
constexpr std::uint8_t kDefaultBg = 0;

}  // namespace terminal_detail

struct TerminalBackend::State {
  TerminalOptions options;
  SCREEN* term = nullptr;
  FILE* out = nullptr;
  FILE* in = nullptr;
  termios saved{};
  KeyDecoder decoder;
  terminal_detail::Clock::time_point pending_since{};
  bool input_closed = false;
  bool released = false;

  bool utf8 = true;  // the locale's character set is UTF-8; else the terminal's line drawing
  int colours = 0;   // 0 also under NO_COLOR: attributes stand in for colours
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
  std::string reverse;

  SignalRestore signal_restore;  // records the actions from before curses set its own
  std::array<struct sigaction, terminal_detail::kCursesSignals.size()> old_curses_actions{};
};

namespace terminal_detail {

using State = TerminalBackend::State;

// Writes all of `text` to `fd`, going on after a signal; a failed write is left.
void write_all(int fd, const std::string& text);
// The curses colour number for a standard text-mode colour (0-15).
short curses_colour(const State& state, int dos_colour);
// Follows the terminal's size; a change means everything is drawn again.
void check_size(State& state);
// Leaves the final screen on the normal screen once curses has ended.
void reprint_final_screen(const State& state);

// What terminfo says of a terminal type, asked before curses takes the terminal over (so that a
// refusal leaves nothing of curses behind).
enum class TypeProbe { Usable, Unknown, NoCursorAddressing };
TypeProbe probe_terminal_type(const char* type, int fd);

}  // namespace terminal_detail
}  // namespace qvb::console
