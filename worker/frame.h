// The status screen's three shared operations: the double-line frame, and the two line clears.
#pragma once

#include "console/screen.h"

namespace qvb::worker {

// Draws the title and status boxes cell by cell, then sets the inner window (rows 5 to 20).
// Needs the full window (rows 1 to 24) current.
void draw_frame(console::Screen& screen);
// 70 blanks from row 22, column 2 and a line end: columns 2 to 71; cursor at row 23, column 1.
void clear_status_line(console::Screen& screen);
// 137 blanks from row 5, column 1 and a line end: row 5 and columns 1 to 57 of row 6.
void clear_report_lines(console::Screen& screen);

}  // namespace qvb::worker
