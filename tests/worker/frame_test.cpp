// The worker's status frame and its fixed lines, drawn on the console's cell screen.
#include "worker/frame.h"

#include <gtest/gtest.h>

#include <string>

#include "console/screen.h"
#include "tests/support/screen_rows.h"

namespace qvb::worker {
namespace {

using console::kColumns;
using console::kRows;
using console::Screen;
using test::fill_with_row_letters;
using test::padded;
using test::repeat;
using test::row_of;
using test::rows_of;

// A stage's opening as the stages write it: full window, clear, title and status, frame.
Screen framed_screen() {
  // The texts go in before the frame because draw_frame leaves the window at rows 5 to 20 with the
  // cursor in it. The wide window also lets print_line on row 22 step down to row 23 without
  // scrolling.
  Screen screen;
  screen.set_window(1, 24);
  screen.clear();
  screen.locate(2, 2);
  screen.print_line("Searching all directories and subdirectories...");
  screen.locate(22, 35);
  screen.print_line("please wait");
  draw_frame(screen);
  return screen;
}

TEST(Frame, DrawsTheTwoBoxesAndLeavesTheInnerWindow) {
  const Screen screen = framed_screen();
  const std::string rule = repeat("═", 78);
  const std::string blank_inner(78, ' ');
  EXPECT_EQ(row_of(screen, 1), "╔" + rule + "╗");
  // Column 1 is the border, so text located at column 2 starts right after it, and 78 columns
  // remain inside. In the same way "please wait" at column 35 has 33 blanks before it (columns 2
  // to 34).
  EXPECT_EQ(row_of(screen, 2),
            "║" + padded("Searching all directories and subdirectories...").substr(0, 78) + "║");
  EXPECT_EQ(row_of(screen, 3), "║" + blank_inner + "║");
  EXPECT_EQ(row_of(screen, 4), "╚" + rule + "╝");
  for (int row = 5; row <= 20; ++row) {
    EXPECT_EQ(row_of(screen, row), padded("")) << "row " << row;
  }
  EXPECT_EQ(row_of(screen, 21), "╔" + rule + "╗");
  EXPECT_EQ(row_of(screen, 22),
            "║" + padded(std::string(33, ' ') + "please wait").substr(0, 78) + "║");
  EXPECT_EQ(row_of(screen, 23), "╚" + rule + "╝");
  EXPECT_EQ(row_of(screen, 24), padded(""));
  EXPECT_EQ(row_of(screen, 25), padded(""));
  // cell() counts from 0 and takes row then column, while row_of counts rows from 1: these are the
  // top left corner of row 1 and the bottom right corner of row 23. The cells hold character
  // codes, which row_of turns into the box characters compared above.
  EXPECT_EQ(screen.cell(0, 0).ch, 201);
  EXPECT_EQ(screen.cell(22, 79).ch, 188);
  EXPECT_EQ(screen.window_first(), 5);
  EXPECT_EQ(screen.window_last(), 20);
  EXPECT_EQ(screen.cursor_row(), 5);
  EXPECT_EQ(screen.cursor_column(), 1);
}

TEST(Frame, DrawnTwiceGivesTheSameScreen) {
  Screen screen = framed_screen();
  const Screen once = screen;
  // The first drawing left the inner window set; the second starts from rows 1 to 24 again, as the
  // first did.
  screen.set_window(1, 24);
  draw_frame(screen);
  for (int y = 0; y < kRows; ++y) {
    for (int x = 0; x < kColumns; ++x) {
      // ASSERT ends the test at the first differing cell instead of reporting each one.
      ASSERT_EQ(screen.cell(y, x), once.cell(y, x)) << "cell " << y << "," << x;
    }
  }
  EXPECT_EQ(screen.cursor_row(), 5);
  EXPECT_EQ(screen.window_first(), 5);
}

TEST(Frame, OutputScrollsOnlyTheInnerWindow) {
  Screen screen = framed_screen();
  const auto top = rows_of(screen, 1, 4);
  const auto bottom = rows_of(screen, 21, 25);
  for (int line = 1; line <= 30; ++line) {
    screen.print_line("Line " + std::to_string(line));
  }
  EXPECT_EQ(rows_of(screen, 1, 4), top);
  EXPECT_EQ(rows_of(screen, 21, 25), bottom);
  // 30 line ends from row 5: the first 15 scrolled out, and the last one left row 20 empty.
  for (int row = 5; row <= 19; ++row) {
    EXPECT_EQ(row_of(screen, row), padded("Line " + std::to_string(row + 11))) << "row " << row;
  }
  EXPECT_EQ(row_of(screen, 20), padded(""));
  EXPECT_EQ(screen.cursor_row(), 20);
  EXPECT_EQ(screen.cursor_column(), 1);
}

TEST(Frame, ClearInTheInnerWindowKeepsTheFrameAndFixedLines) {
  Screen screen = framed_screen();
  const auto top = rows_of(screen, 1, 4);
  const auto bottom = rows_of(screen, 21, 23);
  // Puts text on row 5, so that finding it blank afterwards shows the clear took effect.
  screen.print_line("output");
  screen.clear();
  EXPECT_EQ(rows_of(screen, 1, 4), top);
  EXPECT_EQ(rows_of(screen, 21, 23), bottom);
  EXPECT_EQ(row_of(screen, 5), padded(""));
}

// Row 22 is filled with "v", the 22nd letter, so untouched columns stay visible: 1 kept, 70
// blanked, 9 kept, 80 in all. The border columns 1 and 80 therefore survive. The cursor ends on
// row 23, so a caller that wants to write on the cleared line has to locate there again.
TEST(StatusLine, ClearBlanksColumnsTwoToSeventyOne) {
  Screen screen;
  fill_with_row_letters(screen);
  screen.set_window(1, 24);
  clear_status_line(screen);
  EXPECT_EQ(row_of(screen, 22), "v" + std::string(70, ' ') + std::string(9, 'v'));
  EXPECT_EQ(row_of(screen, 21), std::string(80, 'u'));
  EXPECT_EQ(row_of(screen, 23), std::string(80, 'w'));
  EXPECT_EQ(screen.cursor_row(), 23);
  EXPECT_EQ(screen.cursor_column(), 1);
}

// Row 5 goes blank over all 80 columns, row 6 over its first 57, leaving 23 letters "f".
TEST(ReportLines, ClearBlanksRowFiveAndHalfOfRowSix) {
  Screen screen;
  fill_with_row_letters(screen);
  screen.set_window(5, 20);
  // Starts the cursor far from the cleared rows, so its end at row 7, column 1 can only come from
  // the call.
  screen.locate(20, 10);
  clear_report_lines(screen);
  EXPECT_EQ(row_of(screen, 5), padded(""));
  EXPECT_EQ(row_of(screen, 6), std::string(57, ' ') + std::string(23, 'f'));
  EXPECT_EQ(row_of(screen, 7), std::string(80, 'g'));
  EXPECT_EQ(screen.cursor_row(), 7);
  EXPECT_EQ(screen.cursor_column(), 1);
}

}  // namespace
}  // namespace qvb::worker
