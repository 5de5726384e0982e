// The main form's screen and menus: the layout of each frame, the drop-downs and the help items,
// on the cell screen and a temporary drive C: (started in C:\TOOLS).
#include <gtest/gtest.h>

#include "frontend/help.h"
#include "tests/frontend/fixture.h"

namespace qvb::frontend {
namespace {

using testing::alt;
using testing::cells;
using testing::Fixture;
using testing::kEnter;
using testing::message_boxes;

// The background comes first and the foreground second, the reverse of the field order in the
// initialiser, so attr(1, 15) is colour 15 on background 1. Both parameters are int, so swapped
// arguments still compile. The casts are needed because braces reject an implicit narrowing of a
// parameter.
constexpr console::Attr attr(int bg, int fg) {
  return console::Attr{.fg = static_cast<std::uint8_t>(fg), .bg = static_cast<std::uint8_t>(bg)};
}

// Screen rows and columns from 0: the form's outer rows are 1-22 and columns 7-73, the title row
// is 1, the menu bar 2, the client area rows 3-21 and columns 8-72.
TEST(MainFormScreen, StartShowsTitleMenuBarAndEmptyClientAreaOnYellowDesktop) {
  Fixture f;
  f.run();
  const console::Screen& s = f.screen();
  EXPECT_EQ(s.cell(0, 0).ch, 176);
  EXPECT_EQ(s.cell(0, 0).attr, attr(14, 7));
  // Column 6 is the last one left of the form, as row 23 below is the first one under it. With the
  // two screen corners these samples show that the desktop reaches right up to the form.
  EXPECT_EQ(s.cell(12, 6).attr, attr(14, 7));
  EXPECT_EQ(s.cell(24, 79).ch, 176);
  EXPECT_EQ(s.cell(23, 40).ch, 176);

  EXPECT_EQ(cells(s, 1, 27, 24), "Tessaly from Corvane 5.0");
  EXPECT_EQ(s.cell(1, 27).attr, attr(1, 15));
  EXPECT_EQ(s.cell(1, 7).ch, 201);
  EXPECT_EQ(s.cell(1, 73).ch, 187);
  EXPECT_EQ(s.cell(22, 7).ch, 200);

  EXPECT_EQ(cells(s, 2, 8, 16), " Backup  Help   ");
  // The bar's text starts with a blank at column 8, which puts B at 9 and, after "Backup" and two
  // blanks, H at 17. An access letter differs from its neighbours only in its foreground, 15
  // instead of 7.
  EXPECT_EQ(s.cell(2, 9).attr, attr(8, 15)) << "B marked";
  EXPECT_EQ(s.cell(2, 10).attr, attr(8, 7));
  EXPECT_EQ(s.cell(2, 17).attr, attr(8, 15)) << "H marked";
  EXPECT_EQ(s.cell(2, 18).attr, attr(8, 7));
  EXPECT_EQ(s.cell(2, 72).attr, attr(8, 7));

  // An assertion rather than an expectation, so that a wrongly drawn area reports one cell and not
  // all 19 x 65. The parentheses around the Cell keep the comma inside its braces from splitting
  // the macro's arguments.
  for (int y = 3; y <= 21; ++y) {
    for (int x = 8; x <= 72; ++x) {
      ASSERT_EQ(s.cell(y, x), (console::Cell{' ', attr(7, 0)})) << y << "," << x;
    }
  }
  EXPECT_FALSE(s.cursor_visible);
  EXPECT_EQ(f.form().focus(), "");
  EXPECT_EQ(f.form().default_button(), "");
  // These settings are the backgrounds read from the cells above: 8 in the menu bar and 1 in the
  // title.
  EXPECT_EQ(f.front_end.appearance.get(forms::kMenuBg), 8);
  EXPECT_EQ(f.front_end.appearance.get(forms::kActiveTitleBg), 1);
}

// Text expected from row y, column x on. The strings hold one byte per cell, box-drawing
// characters included, so the length of the text is also its width on the screen.
struct Placed {
  int y;
  int x;
  std::string text;
};

// Compares exactly as many cells as the text has characters: trailing blanks count, and whatever
// stands to the right of the text goes unnoticed. A mismatch doesn't stop the loop, so one run
// lists every misplaced text.
void expect_placed(const console::Screen& s, const std::vector<Placed>& expected) {
  for (const Placed& p : expected) {
    EXPECT_EQ(cells(s, p.y, p.x, static_cast<int>(p.text.size())), p.text)
        << "at " << p.y << "," << p.x;
  }
}

TEST(MainFormScreen, EachFrameShowsItsControlsAtTheirCells) {
  Fixture f;
  // Brings up Frame1 with the focus in Text1. The other two frames are switched on by hand further
  // down, and each change needs another run() before the cells are read.
  f.command("comp");
  f.run();
  const console::Screen& s = f.screen();
  // Frame1: rows 4-15, columns 20-59, border in blue on grey.
  EXPECT_EQ(s.cell(4, 20).ch, 218);
  EXPECT_EQ(s.cell(4, 20).attr, attr(7, 1));
  EXPECT_EQ(s.cell(15, 59).ch, 217);
  expect_placed(s, {
                       {5, 31, "Backup compressed  "},
                       {7, 24, "Date from which to start search?"},
                       {8, 31, "Example:   01/30/94"},
                       {9, 34, "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF"},  // Text1
                       {10, 35, "         "},
                       {12, 26, "\xC9"},  // Command1, the default: double border
                       {13, 27, "    OK    "},
                       {12, 42, "\xDA"},
                       {13, 43, "  Cancel  "},
                   });
  EXPECT_EQ(s.cell(7, 24).attr, attr(7, 0));
  EXPECT_TRUE(s.cursor_visible) << "the focus is in Text1";
  // The cursor position counts from 1 while cells count from 0: the first cell inside Text1 is
  // (10, 35), so the cursor reports 11 and 36.
  EXPECT_EQ(s.cursor_row(), 11);
  EXPECT_EQ(s.cursor_column(), 36);

  // Frame1 stays up here. It ends at row 15 and Frame2 begins at row 16, so the two don't overlap.
  f.form().set_visible("Frame2", true);
  f.run();
  // Frame2: rows 16-21, columns 22-57.
  EXPECT_EQ(f.screen().cell(16, 22).ch, 218);
  EXPECT_EQ(f.screen().cell(21, 57).ch, 217);
  expect_placed(f.screen(), {
                                {17, 31, "Exclude .ini files?"},
                                {18, 28, "\xDA"},
                                {19, 29, "  Yes  "},
                                {18, 42, "\xDA"},
                                {19, 43, "  No   "},
                            });

  // Frame3 covers rows 6-16 and would share cells with both other frames, so they are hidden
  // first.
  f.form().set_visible("Frame1", false);
  f.form().set_visible("Frame2", false);
  f.form().set_visible("Frame3", true);
  f.run();
  // Frame3: rows 6-16, columns 17-61.
  EXPECT_EQ(f.screen().cell(6, 17).ch, 218);
  EXPECT_EQ(f.screen().cell(16, 61).ch, 217);
  expect_placed(f.screen(), {
                                {8, 25, "Backup from current drive to.. "},
                                {10, 31, "Drive:"},
                                {9, 39, "\xDA\xC4\xC4\xBF"},  // text2
                                {10, 40, "A "},
                                {12, 25, "\xDA"},
                                {13, 26, "   OK   "},
                                {12, 42, "\xDA"},
                                {13, 43, " Change "},
                            });
}

TEST(MainFormScreen, BackupMenuOpensWithAccessLettersAndSeparator) {
  Fixture f;
  f.keys({alt('b')});
  f.run();
  EXPECT_EQ(f.front_end.app.open_menu(), "backup");
  const console::Screen& s = f.screen();
  // Drop-down rows 3-9, columns 8-30; items from column 10.
  expect_placed(s, {
                       {4, 9, " Backup uncompressed "},
                       {5, 9, " Backup compressed   "},
                       {6, 9, " Restore             "},
                       {7, 8, "\xC3" + std::string(21, '\xC4') + "\xB4"},
                       {8, 9, " Exit                "},
                   });
  EXPECT_EQ(s.cell(4, 10).attr, attr(0, 7)) << "first item selected";
  // The item's text starts at column 10 and "Backup " takes seven cells, which puts the u at 17.
  // Selection changes the background from 8 to 0 but leaves the access letter its foreground of
  // 15.
  EXPECT_EQ(s.cell(4, 17).attr, attr(0, 15)) << "its access letter u";
  EXPECT_EQ(s.cell(5, 10).attr, attr(8, 7));
  EXPECT_EQ(s.cell(5, 17).attr, attr(8, 15)) << "c";
  EXPECT_EQ(s.cell(6, 10).attr, attr(8, 15)) << "R";
  EXPECT_EQ(s.cell(8, 11).attr, attr(8, 15)) << "x";
  EXPECT_EQ(s.cell(2, 9).attr, attr(0, 15)) << "Backup shown as the open menu";

  // Down from Restore passes over the separator to Exit.
  f.keys({testing::key(console::KeyCode::Down), testing::key(console::KeyCode::Down),
          testing::key(console::KeyCode::Down)});
  f.run();
  // The first item is selected on opening, so three Downs go to compressed, Restore and Exit.
  // Stopping at the separator would leave the selection one short.
  EXPECT_EQ(f.front_end.app.selected_menu_item(), "xt");
}

TEST(MainFormScreen, HelpMenuItemsHaveNoAccessLetters) {
  Fixture f;
  f.keys({alt('h')});
  f.run();
  EXPECT_EQ(f.front_end.app.open_menu(), "he");
  const console::Screen& s = f.screen();
  expect_placed(s, {
                       {4, 17, " General help    "},
                       {5, 17, " a certain dos 6 "},
                       {6, 17, " .INI files      "},
                       {7, 17, " Duplicate files "},
                   });
  // Starts at row 5 because row 4 holds the selected item, which has other colours. The columns
  // span the 17 characters of an item, and a marked letter would show as foreground 15.
  for (int y = 5; y <= 7; ++y) {
    for (int x = 17; x < 34; ++x) {
      EXPECT_EQ(s.cell(y, x).attr, attr(8, 7)) << y << "," << x;
    }
  }
  // The first letter of "Duplicate files", the likeliest one to choose an item by mistake.
  f.keys({console::KeyEvent{.code = console::KeyCode::Char, .ch = 'd'}});
  f.run();
  EXPECT_EQ(f.front_end.app.open_menu(), "he") << "a letter chooses nothing";
}

// A help item's control name and the full text of each box it shows, in order.
struct HelpCase {
  std::string item;
  std::vector<std::string> boxes;
};

TEST(Help, EachItemShowsItsBoxesInOrderAndChangesNothing) {
  const std::vector<HelpCase> cases = {
      {"genhel",
       {"   This program backs up all files since any given date. You can choose whether or not "
        "to compress them first.",
        "   You have 3 options on how to backup these files which are copied into a directory "
        "called QVBACKUP. Copy simply copies them.",
        "   Backup uses a dos program 'backup' (see a certain dos 6 in help) which works with "
        "restore. Exit lets you use your own backup program."}},
      {"d6",
       {"   If you have some DOS 6's or later, their original backup program is no longer "
        "supported. Choose either copy or exit when prompted.",
        "   If files won't fit on a single disk, exit and backup the directory QVBACKUP then erase "
        "that directory."}},
      {"ini",
       {"   Files which end in .ini are changed for the most part every time you run that program "
        "to get preferences.",
        "   Since these hardly ever change and are almost never needed to be backed up, you have "
        "the option of excluding them first."}},
      {"dup",
       {"   Many times you end up with more than one file with the same name, backup programs are "
        "forced to choose which to save but I wanted the choice.",
        "   You are taken to each and asked which you wish to keep and which to erase, or you "
        "could "
        "ignore duplicates (highly not advised)."}},
  };
  // A new fixture for each item, so that the recorded boxes and leftover keys of one case can't
  // count towards the next.
  for (const HelpCase& c : cases) {
    Fixture f;
    f.command("comp");
    // A half-typed date gives the form a state that help could disturb; the checks after the
    // command expect it unchanged.
    f.form().set_text("Text1", "01/3");
    // One Enter per box; the key after the last box reaches the form again.
    for (std::size_t i = 0; i < c.boxes.size(); ++i) {
      // Queued before the command is given, because the boxes take their keys while it runs.
      f.keys({kEnter});
    }
    f.command(c.item);
    EXPECT_EQ(message_boxes(f.backend), c.boxes) << c.item;
    // No key left over means that each box took exactly one Enter: three for genhel, two for the
    // others.
    EXPECT_EQ(f.backend.remaining(), 0U) << c.item;
    EXPECT_TRUE(f.form().visible("Frame1"));
    EXPECT_FALSE(f.form().visible("Frame2"));
    EXPECT_EQ(f.form().text("Text1"), "01/3");
    EXPECT_EQ(f.form().focus(), "Text1");
    EXPECT_EQ(f.form().default_button(), "Command1");
    EXPECT_EQ(f.ending(), Ending::Running);
  }
}

TEST(Help, MenuChoosesItemsBySelectionOnly) {
  Fixture f;
  const auto down = testing::key(console::KeyCode::Down);
  // Alt+H selects General help and three Downs reach Duplicate files. The first Enter chooses it
  // and the other two close its two boxes.
  f.keys({alt('h'), down, down, down, kEnter, kEnter, kEnter});
  f.run();
  const std::vector<std::string> boxes = message_boxes(f.backend);
  // Must stop the test on failure, since the next line indexes into the list.
  ASSERT_EQ(boxes.size(), 2U);
  EXPECT_EQ(boxes[0], help_boxes("dup")[0]);
  EXPECT_EQ(f.front_end.app.open_menu(), "");
}

}  // namespace
}  // namespace qvb::frontend
