// Rows of the console's cell screen as text, for tests that check what the screen model shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen.h"

namespace qvb::test {

inline std::string repeat(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += piece;
  }
  return out;
}

// Row `row` (1-based) as text, padded to 80 columns.
inline std::string row_of(const console::Screen& screen, int row) {
  return screen.row_text(row - 1);
}

inline std::string padded(std::string_view text) {
  std::string out(text);
  out.resize(console::kColumns, ' ');
  return out;
}

inline std::vector<std::string> rows_of(const console::Screen& screen, int first, int last) {
  std::vector<std::string> rows;
  for (int row = first; row <= last; ++row) {
    rows.push_back(row_of(screen, row));
  }
  return rows;
}

// Fills every row with its own letter, so that any move or clear shows.
inline void fill_with_row_letters(console::Screen& screen) {
  for (int y = 0; y < console::kRows; ++y) {
    screen.fill(y, 0, 1, console::kColumns, static_cast<std::uint8_t>('a' + y), console::Attr{});
  }
}

}  // namespace qvb::test
