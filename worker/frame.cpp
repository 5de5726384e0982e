// The status screen's frame and line clears, written cell by cell in the order the screen has
// always been built in, so that what a stage sees between the steps stays the same.
#include "worker/frame.h"

#include <array>
#include <string>

namespace qvb::worker {
namespace {

using console::Screen;

constexpr std::uint8_t kDownRight = 201;
constexpr std::uint8_t kDownLeft = 187;
constexpr std::uint8_t kUpRight = 200;
constexpr std::uint8_t kUpLeft = 188;
constexpr std::uint8_t kHorizontal = 205;
constexpr std::uint8_t kVertical = 186;

constexpr int kInnerFirst = 5;
constexpr int kInnerLast = 20;

struct FrameCell {
  int row = 0;
  int column = 0;
  std::uint8_t code = 0;
};

constexpr std::array<FrameCell, 8> kCorners = {{
    {1, 1, kDownRight},
    {1, 80, kDownLeft},
    {4, 1, kUpRight},
    {4, 80, kUpLeft},
    {21, 1, kDownRight},
    {21, 80, kDownLeft},
    {23, 1, kUpRight},
    {23, 80, kUpLeft},
}};

constexpr std::array<int, 4> kRuleRows = {1, 4, 21, 23};
constexpr std::array<int, 3> kVerticalRows = {22, 2, 3};

// One frame character: move there, print it, end the line (rows 1 to 23 never scroll). A row
// outside the current window is a failed step: only the move is skipped, as every failed step is.
void frame_char(Screen& screen, int row, int column, std::uint8_t code) {
  screen.locate(row, column);
  screen.print_char(code);
  screen.line_end();
}

void blanks_from(Screen& screen, int row, int column, std::size_t count) {
  screen.locate(row, column);
  screen.print(std::string(count, ' '));
  screen.line_end();
}

}  // namespace

void draw_frame(Screen& screen) {
  for (const FrameCell& corner : kCorners) {
    frame_char(screen, corner.row, corner.column, corner.code);
  }
  for (int column = 2; column <= 79; ++column) {
    for (const int row : kRuleRows) {
      frame_char(screen, row, column, kHorizontal);
    }
  }
  for (int column = 1; column <= 80; column += 79) {
    for (const int row : kVerticalRows) {
      frame_char(screen, row, column, kVertical);
    }
  }
  screen.set_window(kInnerFirst, kInnerLast);
}

void clear_status_line(Screen& screen) {
  blanks_from(screen, 22, 2, 70);
}

void clear_report_lines(Screen& screen) {
  blanks_from(screen, 5, 1, 137);
}

void print_selection_counts(Screen& screen, int selected, int ini_excluded) {
  screen.locate(3, 2);
  screen.print_number(static_cast<float>(selected));
  screen.print("files to backup.  ");
  screen.print_number(static_cast<float>(ini_excluded));
  screen.print_line(".ini files excluded.");
}

void print_start_date(Screen& screen, const handoff::Record& start) {
  screen.print_number(start.start_month);
  screen.print("/");
  screen.print_number(start.start_day);
  screen.print("/");
  screen.print_number(start.start_year);
}

}  // namespace qvb::worker
