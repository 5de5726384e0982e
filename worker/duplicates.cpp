#include "worker/duplicates.h"

#include <string_view>

#include "console/screen.h"
#include "worker/duplicate_scan.h"
#include "worker/frame.h"

namespace qvb::worker {

namespace {

void show_counts_and_title(console::Screen& screen, const Selection& selection) {
  print_selection_counts(screen, selection.files.count(), selection.ini_excluded);
  // The trailing blanks cover the longer title the header left on this row.
  screen.locate(2, 2);
  screen.print_line("Scanning backup files for duplicates...         ");
}

void show_empty_bar(console::Screen& screen) {
  screen.locate(22, 12);
  screen.print("0% ");
  for (int cell = 0; cell < ProgressBar::kCells; ++cell) {
    screen.print_char(ProgressBar::kEmptyCell);
  }
  screen.print_line(" 100%");
}

// Each report replaces the previous one, which may have wrapped onto row 6.
void show_report(console::Screen& screen, const Selection& selection, const DuplicatePair& pair) {
  clear_report_lines(screen);
  screen.locate(5, 1);
  screen.print(selection.files.name(pair.first));
  screen.print(" found in directories ");
  screen.print(selection.files.directory(pair.first));
  screen.print(" and ");
  screen.print(selection.files.directory(pair.second));
  screen.line_end();
}

void fill_cell(console::Screen& screen, int filled) {
  screen.locate(22, ProgressBar::kColumnBase + filled);
  screen.print_char(ProgressBar::kFullCell);
  screen.line_end();
}

}  // namespace

Stage run_duplicate_detection(Worker& worker) {
  console::Screen& screen = worker.console.screen();
  Selection& selection = worker.state.selection;

  // The inner window is current: only rows 5 to 20 are blanked.
  screen.clear();
  screen.set_window(1, 24);
  show_counts_and_title(screen, selection);
  show_empty_bar(screen);
  draw_frame(screen);
  worker.console.present_if_due();

  forget_duplicates(selection);
  ProgressBar bar(selection.files.count());
  // Rows 5 and 22 must stay addressable for the whole scan.
  screen.set_window(1, 24);
  scan_duplicates(
      selection, [&](const DuplicatePair& pair) { show_report(screen, selection, pair); },
      [&](int /*row*/) {
        if (const auto filled = bar.finish_row()) {
          fill_cell(screen, *filled);
          // A long scan shows its bar moving, at the console's frame rate.
          worker.console.present_if_due();
        }
      });
  draw_frame(screen);

  return selection.duplicates.empty() ? Stage::Staging : Stage::DuplicateDialogue;
}

}  // namespace qvb::worker
