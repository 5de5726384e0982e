// What the status screen's stages draw alike: the double-line frame, the two line clears, the
// count header and the start date.
#pragma once

#include "console/screen.h"
#include "handoff/record.h"

namespace qvb::worker {

// Draws the title and status boxes cell by cell, then sets the inner window (rows 5 to 20).
// Needs the full window (rows 1 to 24) current.
void draw_frame(console::Screen& screen);
// 70 blanks from row 22, column 2 and a line end: columns 2 to 71; cursor at row 23, column 1.
void clear_status_line(console::Screen& screen);
// 137 blanks from row 5, column 1 and a line end: row 5 and columns 1 to 57 of row 6.
void clear_report_lines(console::Screen& screen);

// The count header from row 3, column 2: "N files to backup.  M .ini files excluded.", each number
// as print_number writes it; cursor at the start of row 4.
void print_selection_counts(console::Screen& screen, int selected, int ini_excluded);
// The start date at the cursor as month/day/year, each number as print_number writes it.
void print_start_date(console::Screen& screen, const handoff::Record& start);

}  // namespace qvb::worker
