// TerminalBackend's drawing: standard text-mode colours as curses pairs, the cells that changed,
// the note while the terminal is too small, and the final screen printed again on release.
#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cwchar>
#include <string>
#include <vector>

#include "console/cp437.h"
#include "console/terminal_state.h"

namespace qvb::console {
namespace terminal_detail {
namespace {

// Standard text-mode colour order (blue first) to curses order (red first).
constexpr std::array<short, 8> kDosToCurses = {COLOR_BLACK,  COLOR_BLUE, COLOR_GREEN,
                                               COLOR_CYAN,   COLOR_RED,  COLOR_MAGENTA,
                                               COLOR_YELLOW, COLOR_WHITE};

bool cell_is_blank(const Cell& cell) {
  return (cell.ch == ' ' || cell.ch == 0 || cell.ch == 255) && cell.attr.bg == kDefaultBg;
}

}  // namespace

short curses_colour(const State& state, int dos_colour) {
  const short base = kDosToCurses[static_cast<std::size_t>(dos_colour & 7)];
  return static_cast<short>(state.colours >= 16 ? base + (dos_colour & 8) : base);
}

namespace {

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

// Without colours (the terminal has none, or NO_COLOR), light gray and bright backgrounds show
// in reverse video and bright foregrounds in bold: windows stand apart from their title bars and
// focused buttons, and the menu bar from its selected item.
bool reversed_without_colours(Attr attr) {
  return (attr.bg & 15) >= 7;
}
bool bold_without_colours(Attr attr) {
  return (attr.fg & 15) >= 8;
}

CursesLook look_of(State& state, Attr attr) {
  CursesLook look;
  int fg = attr.fg & 15;
  int bg = attr.bg & 15;
  if (state.colours == 0) {
    look.attrs |= reversed_without_colours(attr) ? A_REVERSE : A_NORMAL;
    look.attrs |= bold_without_colours(attr) ? A_BOLD : A_NORMAL;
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

// `ch` in the locale's character set; empty when the set has no such character.
std::string in_locale(char32_t ch) {
  std::array<char, MB_LEN_MAX> bytes{};
  std::mbstate_t shift{};
  const std::size_t length = std::wcrtomb(bytes.data(), static_cast<wchar_t>(ch), &shift);
  return length == static_cast<std::size_t>(-1) ? std::string() : std::string(bytes.data(), length);
}

void draw_cell(State& state, int y, int x, const Cell& cell) {
  const CursesLook look = look_of(state, cell.attr);
  const char32_t glyph = cp437_to_unicode(cell.ch);
  attr_t attrs = look.attrs;
  auto shown_char = static_cast<wchar_t>(glyph);
  if (!state.utf8 && glyph >= 0x80 && in_locale(glyph).empty()) {
    const Fallback fallback = cp437_fallback(cell.ch);
    if (fallback.line_drawing != 0) {
      // ncurses fills its table with ASCII stand-ins where the terminal has no such character.
      const chtype line = NCURSES_ACS(fallback.line_drawing);
      shown_char = static_cast<wchar_t>(line & A_CHARTEXT);
      attrs |= line & A_ATTRIBUTES;
    } else {
      shown_char = static_cast<wchar_t>(fallback.ascii);
    }
  }
  const std::array<wchar_t, 2> text = {shown_char, L'\0'};
  cchar_t shown{};
  setcchar(&shown, text.data(), attrs, look.pair, nullptr);
  // The bottom right cell of the terminal cannot advance the cursor; the cell is drawn anyway.
  mvwadd_wch(stdscr, y, x, &shown);
}

// `text` cut into lines of at most `width` columns at its blanks; a word longer than a whole
// line is cut where the line ends.
std::vector<std::string> wrap_words(const std::string& text, std::size_t width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    std::string word =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    while (word.size() > width) {
      if (!line.empty()) {
        lines.push_back(line);
        line.clear();
      }
      lines.push_back(word.substr(0, width));
      word.erase(0, width);
    }
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) {
    lines.push_back(line);
  }
  return lines;
}

void draw_note(State& state) {
  werase(stdscr);
  const std::string note = "The terminal is " + std::to_string(state.known_columns) + "x" +
                           std::to_string(state.known_rows) +
                           "; this program needs 80x25. Please enlarge it.";
  const auto lines = wrap_words(note, static_cast<std::size_t>(std::max(state.known_columns, 1)));
  for (int row = 0; row < state.known_rows && row < static_cast<int>(lines.size()); ++row) {
    const std::string& line = lines[static_cast<std::size_t>(row)];
    mvwaddnstr(stdscr, row, 0, line.c_str(), static_cast<int>(line.size()));
  }
  wmove(stdscr, 0, 0);
  wrefresh(stdscr);
}

}  // namespace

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

namespace {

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

// A glyph as the locale writes it; where it has none, the plain ASCII stand-in (the terminal's
// line-drawing set is curses's to switch, and curses has ended).
void append_glyph(const State& state, std::string& text, std::uint8_t code) {
  const char32_t glyph = cp437_to_unicode(code);
  if (state.utf8 || glyph < 0x80) {
    append_utf8(text, glyph);
    return;
  }
  const std::string bytes = in_locale(glyph);
  text += bytes.empty() ? std::string(1, cp437_fallback(code).ascii) : bytes;
}

// The sequence that shows `attr` after a reset, as drawing showed it: colours, or without them
// reverse video and bold.
std::string attribute_sequence(const State& state, Attr attr) {
  if (state.colours == 0) {
    return (reversed_without_colours(attr) ? state.reverse : std::string()) +
           (bold_without_colours(attr) ? state.bold : std::string());
  }
  const std::size_t fg = attr.fg & 15U;
  const std::size_t bg = attr.bg & 15U;
  std::string sequence;
  if (fg != kDefaultFg) {
    sequence += state.set_foreground[fg];
  }
  if (fg >= 8 && state.colours < 16) {
    sequence += state.bold;
  }
  if (bg != kDefaultBg) {
    sequence += state.set_background[bg];
  }
  return sequence;
}

}  // namespace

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
        text += state.reset_attributes + attribute_sequence(state, cell.attr);
        current = cell.attr;
      }
      append_glyph(state, text, cell.ch);
    }
    if (!(current == Attr{kDefaultFg, kDefaultBg})) {
      text += state.reset_attributes;
    }
    text += "\r\n";
  }
  write_all(state.options.output_fd, text);
}

}  // namespace terminal_detail

using terminal_detail::check_size;
using terminal_detail::draw_note;
using terminal_detail::draw_screen;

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

}  // namespace qvb::console
