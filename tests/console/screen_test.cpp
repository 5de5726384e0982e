// The cell screen's console operations, checked on the model's cells.
#include "console/screen.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/screen_rows.h"

namespace qvb::console {
namespace {

using test::fill_with_row_letters;
using test::padded;
using test::row_of;

TEST(Screen, FullWindowScrollsRowsOneToTwentyFourAndNeverRowTwentyFive) {
  Screen screen;
  fill_with_row_letters(screen);
  screen.set_window(1, 24);
  screen.locate(24, 1);
  screen.print_line("new");
  EXPECT_EQ(row_of(screen, 1), std::string(80, 'b'));
  EXPECT_EQ(row_of(screen, 23), "new" + std::string(77, 'x'));
  EXPECT_EQ(row_of(screen, 24), padded(""));
  EXPECT_EQ(row_of(screen, 25), std::string(80, 'y'));
}

TEST(Screen, ClearBlanksOnlyTheCurrentWindow) {
  struct Case {
    int first;
    int last;
  };
  for (const Case window : {Case{5, 20}, Case{1, 24}}) {
    Screen screen;
    fill_with_row_letters(screen);
    screen.set_window(window.first, window.last);
    screen.locate(window.last, 40);
    screen.clear();
    for (int row = 1; row <= kRows; ++row) {
      const bool inside = row >= window.first && row <= window.last;
      const std::string expected =
          inside ? padded("") : std::string(80, static_cast<char>('a' + row - 1));
      EXPECT_EQ(row_of(screen, row), expected) << "window " << window.first << " row " << row;
    }
    EXPECT_EQ(screen.cursor_row(), window.first);
    EXPECT_EQ(screen.cursor_column(), 1);
  }
}

TEST(Screen, LocateOutsideTheWindowFailsAndKeepsTheCursor) {
  struct Case {
    int row;
    int column;
    bool moves;
  };
  const Case cases[] = {
      {5, 1, true},    {20, 80, true}, {4, 1, false},   {21, 1, false},
      {22, 35, false}, {10, 0, false}, {10, 81, false}, {25, 1, false},
  };
  for (const Case& c : cases) {
    Screen screen;
    screen.set_window(5, 20);
    screen.locate(12, 7);
    EXPECT_EQ(screen.locate(c.row, c.column), c.moves) << c.row << "," << c.column;
    EXPECT_EQ(screen.cursor_row(), c.moves ? c.row : 12);
    EXPECT_EQ(screen.cursor_column(), c.moves ? c.column : 7);
  }
}

TEST(Screen, FillIsClippedToTheScreen) {
  struct Case {
    int y, x, height, width;
    int changed;  // cells that get the fill character
  };
  const Case cases[] = {
      {24, 78, 5, 5, 2},  // runs off the bottom right corner
      {-2, -3, 3, 4, 1},  // runs off the top left corner
      {0, 90, 1, 5, 0},   // wholly right of the screen
      {0, -9, 1, 3, 0},   // wholly left of it
      {30, 0, 2, 80, 0},  // wholly below it
  };
  for (const Case& c : cases) {
    Screen screen;
    screen.fill(c.y, c.x, c.height, c.width, 'x', Attr{});
    int changed = 0;
    for (int y = 0; y < kRows; ++y) {
      for (int x = 0; x < kColumns; ++x) {
        changed += screen.cell(y, x).ch == 'x' ? 1 : 0;
      }
    }
    EXPECT_EQ(changed, c.changed) << c.y << "," << c.x;
  }
}

TEST(Screen, SetWindowPutsTheCursorAtItsFirstRow) {
  Screen screen;
  screen.locate(10, 10);
  screen.set_window(5, 20);
  EXPECT_EQ(screen.cursor_row(), 5);
  EXPECT_EQ(screen.cursor_column(), 1);
  screen.set_window(1, 24);
  EXPECT_EQ(screen.cursor_row(), 1);
}

// The row-fit rule: text that does not fit in the columns left starts on the next row, unless
// the cursor is in column 1; longer text wraps at column 80.
TEST(Screen, PrintFollowsTheRowFitRuleAndWrapsAtColumnEighty) {
  struct Case {
    int column;     // where the cursor stands on row 10
    int length;     // characters printed ('x')
    int first_row;  // where the first one lands
    int first_column;
    int end_row;  // cursor afterwards (column 81: the row is full)
    int end_column;
  };
  const Case cases[] = {
      {1, 80, 10, 1, 10, 81},    // exactly one row
      {71, 10, 10, 71, 10, 81},  // exactly the columns left
      {71, 11, 11, 1, 11, 12},   // one too many: next row
      {1, 100, 10, 1, 11, 21},   // longer than a row from column 1: wraps
      {41, 100, 11, 1, 12, 21},  // longer than a row elsewhere: next row, then wraps
      {80, 1, 10, 80, 10, 81},   // last column
      {80, 2, 11, 1, 11, 3},    {5, 0, 10, 5, 10, 5},  // nothing printed, nothing moves
  };
  for (const Case& c : cases) {
    Screen screen;
    screen.set_window(5, 20);
    screen.locate(10, c.column);
    screen.print(std::string(static_cast<std::size_t>(c.length), 'x'));
    const std::string where = std::to_string(c.column) + "+" + std::to_string(c.length);
    if (c.length > 0) {
      EXPECT_EQ(screen.cell(c.first_row - 1, c.first_column - 1).ch, 'x') << where;
    }
    if (c.first_row != 10) {
      EXPECT_EQ(row_of(screen, 10), padded("")) << where;
    }
    EXPECT_EQ(screen.cursor_row(), c.end_row) << where;
    EXPECT_EQ(screen.cursor_column(), c.end_column) << where;
  }
}

TEST(Screen, FullRowThenLineEndAddsNoEmptyRow) {
  Screen screen;
  screen.set_window(5, 20);
  screen.print_line(std::string(80, 'x'));
  screen.print_line("next");
  EXPECT_EQ(row_of(screen, 6), padded("next"));
  EXPECT_EQ(screen.cursor_row(), 7);
}

TEST(Screen, TextPushedPastTheLastRowScrollsTheWindow) {
  Screen screen;
  screen.set_window(5, 20);
  screen.locate(20, 75);
  screen.print("0123456789");
  EXPECT_EQ(row_of(screen, 19), padded(""));
  EXPECT_EQ(row_of(screen, 20), padded("0123456789"));
  EXPECT_EQ(row_of(screen, 21), padded(""));
}

TEST(Screen, NumbersAreShownAsBasicShowsSingles) {
  struct Case {
    float value;
    const char* shown;
  };
  const Case cases[] = {
      {12.0F, " 12 "},
      {-3.0F, "-3 "},
      {0.0F, " 0 "},
      {-0.0F, " 0 "},
      {310.0F, " 310 "},
      {101.0F, " 101 "},
      {1.5F, " 1.5 "},
      {0.25F, " .25 "},
      {-0.5F, "-.5 "},
      {1.0F / 3.0F, " .3333333 "},
      {1.0F / 70.0F, " 1.428571E-02 "},  // fixed point would need 8 digits
      {1e-7F, " .0000001 "},
      {1e-8F, " 1E-08 "},
      {9999999.0F, " 9999999 "},
      {10000000.0F, " 1E+07 "},
      {12345678.0F, " 1.234568E+07 "},
      {16777216.0F, " 1.677722E+07 "},
      {-2.5e20F, "-2.5E+20 "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(number_group(c.value), c.shown) << c.value;
  }
}

TEST(Screen, NumberGroupFollowsTheRowFitRule) {
  struct Case {
    int column;
    int landed_row;
    int landed_column;
  };
  // " 12 " is four characters: it fits from column 77, not from 78.
  for (const Case c : {Case{77, 10, 77}, Case{78, 11, 1}, Case{1, 10, 1}}) {
    Screen screen;
    screen.set_window(5, 20);
    screen.locate(10, c.column);
    screen.print_number(12.0F);
    EXPECT_EQ(screen.cell(c.landed_row - 1, c.landed_column).ch, '1') << c.column;
    EXPECT_EQ(screen.cell(c.landed_row - 1, c.landed_column + 1).ch, '2') << c.column;
  }
}

TEST(Screen, CharactersByCodeShowAsTheirUnicodeGlyphs) {
  Screen screen;
  screen.set_window(5, 20);
  screen.locate(10, 79);
  for (const int code : {176, 219, 186}) {
    screen.print_char(static_cast<std::uint8_t>(code));
  }
  EXPECT_EQ(row_of(screen, 10), std::string(78, ' ') + "░█");
  EXPECT_EQ(row_of(screen, 11), "║" + std::string(79, ' '));
}

}  // namespace
}  // namespace qvb::console
