// The cell screen and the worker's console operations on it.
#include "console/screen.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "console/cp437.h"

namespace qvb::console {
namespace {

// Column 81 marks a row that is full: the next character goes to column 1 of the next row.
constexpr int kPendingColumn = kColumns + 1;

bool inside(int y, int x) {
  return y >= 0 && y < kRows && x >= 0 && x < kColumns;
}

// Significant digits a single-precision number is shown with.
constexpr int kSingleDigits = 7;

// The digits of a magnitude as BASIC shows a single-precision number: rounded to 7 significant
// digits, fixed point when that takes no more than 7 digits ("12", "1.5", ".25", ".0000001"),
// else scaled ("1E+07", "1.234568E+07", "1.428571E-02").
std::string number_digits(float magnitude) {
  if (magnitude == 0.0F) {
    return "0";
  }
  if (!std::isfinite(magnitude)) {  // no worker value gets here; shown rather than garbled
    return std::isnan(magnitude) ? "NaN" : "INF";
  }
  char scaled[32] = {};
  // Printing in scaled form does the rounding, so the exponent read back below already includes
  // any carry. 12.5 gives "1.250000e+01", from which come the digits "125" and exponent 1.
  std::snprintf(scaled, sizeof scaled, "%.*e", kSingleDigits - 1, static_cast<double>(magnitude));
  const std::string_view text(scaled);
  const std::size_t e = text.find('e');
  std::string digits;
  for (const char c : text.substr(0, e)) {
    if (c != '.') {
      digits.push_back(c);
    }
  }
  // Trailing zeros go so that `count` holds only digits worth showing; one digit always stays.
  while (digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
  }
  int exponent = 0;
  const std::string_view exponent_text = text.substr(e + 1);
  // from_chars accepts a minus but not a plus, so a plus is stepped over.
  std::from_chars(exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0),
                  exponent_text.data() + exponent_text.size(), exponent);
  const auto count = static_cast<int>(digits.size());
  if (exponent >= 0 && exponent < kSingleDigits) {
    const int whole = exponent + 1;  // digits before the point
    std::string fixed = digits;
    // 1200 has digits "12" and exponent 3, so `whole` is 4 and two zeros are appended. 12.5 has
    // `whole` 2 and gets its point after the second digit.
    if (count <= whole) {
      fixed.append(static_cast<std::size_t>(whole - count), '0');
      return fixed;
    }
    fixed.insert(static_cast<std::size_t>(whole), 1, '.');
    return fixed;
  }
  // Zeros after the point count towards the 7 digits. 0.05 needs one zero and one digit and gives
  // ".05"; 1/70 would need one zero and seven digits, so it is scaled to "1.428571E-02".
  if (exponent < 0 && -exponent - 1 + count <= kSingleDigits) {
    return "." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  }
  std::string out = digits.substr(0, 1);
  if (count > 1) {
    out += '.';
    out += digits.substr(1);
  }
  char tail[16] = {};
  std::snprintf(tail, sizeof tail, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  return out + tail;
}

}  // namespace

// The position must be on the screen, unlike in `put`, which ignores one outside. The reference is
// to the live cell, so later writes show through it.
const Cell& Screen::cell(int y, int x) const {
  assert(inside(y, x));
  return cells_[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
}

void Screen::put(int y, int x, std::uint8_t ch, Attr attr) {
  if (!inside(y, x)) {
    return;
  }
  cells_[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = Cell{ch, attr};
  dirty = true;
}

void Screen::fill(int y, int x, int height, int width, std::uint8_t ch, Attr attr) {
  const int top = std::max(y, 0);
  const int left = std::max(x, 0);
  const int bottom = std::min(y + height, kRows);
  const int right = std::min(x + width, kColumns);
  // Without this test std::fill could get a start past its end, for example 85 and 80 when x is
  // 85. Rows need no such test, since the loop then does not run.
  if (left >= right) {  // wholly left or right of the screen
    return;
  }
  for (int row = top; row < bottom; ++row) {
    auto& cells = cells_[static_cast<std::size_t>(row)];
    std::fill(cells.begin() + left, cells.begin() + right, Cell{ch, attr});
  }
  dirty = true;
}

std::string Screen::row_text(int y) const {
  std::string text;
  if (y < 0 || y >= kRows) {
    return text;
  }
  text.reserve(kColumns);
  for (const Cell& c : cells_[static_cast<std::size_t>(y)]) {
    append_utf8(text, cp437_to_unicode(c.ch));
  }
  return text;
}

void Screen::clear() {
  // The unfinished line is reported before its cells are blanked and the cursor moves.
  end_logged_line();
  // Window rows count from 1 and `fill` from 0: a window of 1 to 24 gives y 0 and height 24.
  fill(window_first_ - 1, 0, window_last_ - window_first_ + 1, kColumns, ' ', text_attr);
  cursor_row_ = window_first_;
  cursor_column_ = 1;
}

void Screen::set_window(int first, int last) {
  assert(first >= 1 && first <= last && last <= kRows);
  if (first < 1 || first > last || last > kRows) {
    return;
  }
  end_logged_line();
  window_first_ = first;
  window_last_ = last;
  cursor_row_ = first;
  cursor_column_ = 1;
  dirty = true;
}

bool Screen::locate(int row, int column) {
  if (row < window_first_ || row > window_last_ || column < 1 || column > kColumns) {
    return false;
  }
  // Comes after the range check, so a refused move leaves the line being collected open.
  end_logged_line();
  cursor_row_ = row;
  cursor_column_ = column;
  dirty = true;
  return true;
}

void Screen::print(std::string_view text) {
  // At column 75 there is room for 6 characters, and a seventh sends the whole text to the next
  // row. Text starting in column 1 is exempt: a fresh row would give it no more room, so it wraps
  // in put_at_cursor.
  const int room = kPendingColumn - cursor_column_;
  if (cursor_column_ != 1 && static_cast<int>(text.size()) > room) {
    line_end();
  }
  for (const char ch : text) {
    put_at_cursor(static_cast<std::uint8_t>(ch));
  }
}

void Screen::print_line(std::string_view text) {
  print(text);
  line_end();
}

std::string number_group(float value) {
  std::string group(value < 0.0F ? "-" : " ");
  group += number_digits(std::fabs(value));
  group.push_back(' ');
  return group;
}

void Screen::print_number(float value) {
  // The group goes out as one text, so its sign place and trailing blank count for the row fit: "
  // 12 " at column 78 has room for only 3 and moves to the next row.
  print(number_group(value));
}

void Screen::print_char(std::uint8_t code) {
  put_at_cursor(code);
}

void Screen::line_end() {
  end_logged_line();
  cursor_column_ = 1;
  // On the window's last row the cursor stays and the contents move up instead; rows outside the
  // window keep theirs.
  if (cursor_row_ >= window_last_) {
    cursor_row_ = window_last_;
    scroll_window_up();
  } else {
    ++cursor_row_;
  }
  dirty = true;
}

void Screen::write_tty(std::string_view text) {
  for (const char byte : text) {
    switch (byte) {
      case '\n':
        line_end();
        break;
      case '\r':
      case '\a':
        break;
      case '\t':
        // At least one blank is written, then more up to the next 8-column stop: from column 3,
        // six blanks leave the cursor at column 9.
        do {
          put_at_cursor(' ');
        } while (cursor_column_ != kPendingColumn && (cursor_column_ - 1) % 8 != 0);
        break;
      case '\b':
        // Moves back without erasing the cell and stops at column 1. The logged text loses its
        // last character too, so a character printed over the old one replaces it in the log.
        if (cursor_column_ > 1) {
          --cursor_column_;
          dirty = true;
          if (!logged_line_.empty()) {
            logged_line_.pop_back();
          }
        }
        break;
      default:
        put_at_cursor(static_cast<std::uint8_t>(byte));
        break;
    }
  }
}

void Screen::scroll_window_up() {
  const auto first = static_cast<std::size_t>(window_first_ - 1);
  const auto last = static_cast<std::size_t>(window_last_ - 1);
  // Copying forward is right for this overlap, because each row is read before it is overwritten.
  // In a one-row window nothing is copied and the row is only blanked.
  std::copy(cells_.begin() + static_cast<std::ptrdiff_t>(first) + 1,
            cells_.begin() + static_cast<std::ptrdiff_t>(last) + 1,
            cells_.begin() + static_cast<std::ptrdiff_t>(first));
  cells_[last].fill(Cell{' ', text_attr});
  dirty = true;
}

void Screen::put_at_cursor(std::uint8_t ch) {
  // The wrap waits until a character needs the next row, so text that exactly fills a row on the
  // window's last line does not scroll it yet.
  if (cursor_column_ > kColumns) {
    line_end();
  }
  cells_[static_cast<std::size_t>(cursor_row_ - 1)][static_cast<std::size_t>(cursor_column_ - 1)] =
      Cell{ch, text_attr};
  ++cursor_column_;
  dirty = true;
  // Logged after any wrap, so the character belongs to the new line and not to the one line_end
  // has just reported.
  if (on_line) {
    logged_line_.push_back(static_cast<char>(ch));
  }
}

void Screen::end_logged_line() {
  // Empty lines are not reported: a line end with no text since the last one makes no call.
  if (logged_line_.empty()) {
    return;
  }
  // The text is taken out and the member cleared before the call, so printing from inside
  // `on_line` starts a new line instead of changing the one being reported.
  const std::string line = std::move(logged_line_);
  logged_line_.clear();
  if (on_line) {
    on_line(line);
  }
}

}  // namespace qvb::console
