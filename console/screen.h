// The 80x25 cell screen that both programs draw on: code page 437 characters, 16-colour
// attributes, a cursor and a scroll window, with the console operations the worker relies on.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qvb::console {

inline constexpr int kRows = 25;
inline constexpr int kColumns = 80;

// Colours of the standard 16-colour text-mode palette (0 black ... 15 bright white).
struct Attr {
  std::uint8_t fg = 7;
  std::uint8_t bg = 0;
  friend bool operator==(const Attr&, const Attr&) = default;
};

struct Cell {
  std::uint8_t ch = ' ';  // code page 437 code
  Attr attr{};
  friend bool operator==(const Cell&, const Cell&) = default;
};

// The group that print_number writes: a blank or "-", the digits as BASIC shows a single-precision
// number (" 12 ", "-3 ", " .5 ", " 1E+07 "), a trailing blank.
std::string number_group(float value);

// Rows and columns of the console operations are numbered from 1, as the worker numbers them;
// the raw cell access (`cell`, `put`) counts from 0, as the forms facility does.
class Screen {
 public:
  // Raw cells, 0-based.
  const Cell& cell(int y, int x) const;
  void put(int y, int x, std::uint8_t ch, Attr attr);
  void fill(int y, int x, int height, int width, std::uint8_t ch, Attr attr);
  // The characters of row `y` (0-based) as UTF-8, trailing blanks kept; for tests and dumps.
  std::string row_text(int y) const;

  // Console operations, 1-based.
  void clear();                          // blanks the scroll window's rows, cursor to its first row
  void set_window(int first, int last);  // cursor to (first, 1)
  bool locate(int row, int column);      // false, cursor unchanged, when row is outside the window
  // Text is code page 437, one byte a character.
  void print(std::string_view text);  // row-fit rule, wraps at column 80
  void print_line(std::string_view text);
  void print_number(float value);  // " 12 ", "-3 ", same row-fit rule
  void print_char(std::uint8_t code);
  void line_end();  // column 1 of the next row, scrolling the window at its end
  // Writes command output as a teletype does: character by character, wrapping at column 80,
  // '\n' as a line end, '\r' ignored. No row-fit rule.
  void write_tty(std::string_view text);

  // After a character in column 80 the column is 81: the row is full and the next character goes
  // to column 1 of the next row, while a line end just moves there (it adds no empty row).
  int cursor_row() const { return cursor_row_; }
  int cursor_column() const { return cursor_column_; }
  int window_first() const { return window_first_; }
  int window_last() const { return window_last_; }

  // Attribute used by the console operations for the cells they write.
  Attr text_attr{};
  // Raised by every change; a backend clears it once it has shown the screen.
  bool dirty = true;
  // Cursor shown by the backend (the forms facility hides it except in a text box).
  bool cursor_visible = true;
  // When set, receives each line of text that the console operations print (code page 437, as
  // printed), once it ends: at a line end, a wrap, or a move, window change or clear. A run
  // without a terminal logs its screen through it. Raw cell writes (`put`, `fill`) are no text.
  std::function<void(std::string_view)> on_line;

 private:
  void scroll_window_up();
  void put_at_cursor(std::uint8_t ch);
  void end_logged_line();

  std::string logged_line_;  // text printed since the last line ended, for on_line

  std::array<std::array<Cell, kColumns>, kRows> cells_{};
  int cursor_row_ = 1;
  int cursor_column_ = 1;
  int window_first_ = 1;
  int window_last_ = 24;
};

}  // namespace qvb::console
