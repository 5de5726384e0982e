// The forms facility's drawing: the appearance settings, the form and its frames, drop-down
// menus, the window states and message boxes, checked on the cells; and the text helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/forms/harness.h"

namespace qvb::forms {
namespace {

using console::KeyCode;
using testing::alt;
using testing::cells;
using testing::ch;
using testing::click;
using testing::fn;
using testing::Harness;
using testing::key;

TEST(Appearance, DefaultsAreTheFacilitysOwn) {
  const Appearance appearance;
  // Each pair is a setting number and the value that a freshly built Appearance returns for it.
  // Tests below that set only some colours rely on the rest staying at these defaults.
  const std::vector<std::pair<int, int>> expected = {{0, 15}, {5, 0},  {6, 7},  {7, 176},
                                                     {8, 8},  {9, 7},  {10, 0}, {11, 0},
                                                     {12, 7}, {16, 0}, {17, 15}};
  for (const auto& [setting, value] : expected) {
    EXPECT_EQ(appearance.get(setting), value) << "setting " << setting;
  }
}

TEST(Drawing, StartScreenShowsDesktopTitleBarMenuBarAndEmptyClientArea) {
  Harness h;
  h.appearance.set(kDesktopBg, 14);
  h.appearance.set(kActiveTitleBg, 1);
  // A run without events still draws, so the screen can be checked as the form first appears.
  h.run({});
  const console::Screen& s = h.screen();
  // Desktop: fill character in the desktop colours, outside the form only.
  EXPECT_EQ(s.cell(0, 0).ch, 176);
  // Only the background was set above; the foreground 7 is a default that must survive the change.
  EXPECT_EQ(s.cell(0, 0).attr, (console::Attr{.fg = 7, .bg = 14}));
  EXPECT_EQ(s.cell(24, 79).ch, 176);
  // Columns 9 and 10 pin the form's left edge: the last desktop cell and the first border cell.
  EXPECT_EQ(s.cell(2, 9).ch, 176);
  EXPECT_NE(s.cell(2, 10).ch, 176);
  // Title row: border corner, control box, caption centred in the highlight, minimise, maximise.
  EXPECT_EQ(s.cell(2, 10).ch, 201);
  EXPECT_EQ(cells(s, 2, 11, 3), std::string("[\xF0]"));
  EXPECT_EQ(cells(s, 2, 53, 6), std::string("[\x1F][\x1E]"));
  EXPECT_EQ(s.cell(2, 59).ch, 187);
  // The caption may use columns 14 to 52, the 39 cells between the control box (11-13) and the
  // minimise button (53-55).
  const std::string title = cells(s, 2, 14, 39);
  const auto at = title.find("Demo form");
  ASSERT_NE(at, std::string::npos);
  // Blanks right of the nine-letter caption minus blanks left of it. At 15 this is 39 - 24 - 15 =
  // 0. The arithmetic is unsigned, so a caption too far right wraps to a huge number and fails
  // too.
  EXPECT_LE(title.size() - (at + 9) - at, 1U) << "centred";
  EXPECT_EQ(s.cell(2, 14 + static_cast<int>(at)).attr, (console::Attr{.fg = 15, .bg = 1}));
  // Menu bar in the menu colours, access letters in their own foreground.
  EXPECT_EQ(cells(s, 3, 11, 14), " File  Help   ");
  // The text starts at column 11 with a blank, so F is at 12, i at 13 and H at 18.
  EXPECT_EQ(s.cell(3, 12).attr, (console::Attr{.fg = 15, .bg = 7}));
  EXPECT_EQ(s.cell(3, 13).attr, (console::Attr{.fg = 0, .bg = 7}));
  EXPECT_EQ(s.cell(3, 18).attr, (console::Attr{.fg = 15, .bg = 7}));
  // Client area: blank in the form's colours; the hidden frames draw nothing; border below.
  for (int y = 4; y < 14; ++y) {
    EXPECT_EQ(cells(s, y, 11, 48), std::string(48, ' ')) << "row " << y;
  }
  EXPECT_EQ(s.cell(17, 10).ch, 200);
  EXPECT_FALSE(s.cursor_visible);
}

// With the setting off, F must look like the plain i beside it. The second run continues with the
// same application, where F10 activates the menu bar and the letters stand out again.
TEST(Drawing, SettingFifteenOffMarksAccessLettersOnlyWhileTheMenuIsActive) {
  Harness h;
  h.appearance.set(kAccessKeysShown, 0);
  h.run({});
  EXPECT_EQ(h.screen().cell(3, 12).attr, h.screen().cell(3, 13).attr);
  h.run({fn(10)});
  EXPECT_EQ(h.screen().cell(3, 18).attr.fg, 15);
}

TEST(Drawing, ShownFrameDrawsItsControlsInsideItsBorder) {
  Harness h;
  // The frame starts hidden, so it has to be shown before the run that draws it.
  h.form.set_visible("FrameA", true);
  h.form.set_default_button("ButtonA");
  h.run({});
  const console::Screen& s = h.screen();
  // Client area from (4, 11); FrameA at (5, 13), its inside from (6, 14).
  EXPECT_EQ(s.cell(5, 13).ch, 218);
  EXPECT_EQ(s.cell(5, 13).attr, (console::Attr{.fg = 1, .bg = 7}));
  EXPECT_EQ(s.cell(13, 42).ch, 217);
  EXPECT_EQ(cells(s, 6, 15, 5), "Name:");
  EXPECT_EQ(s.cell(7, 15).ch, 218) << "text box border";
  EXPECT_EQ(s.cell(10, 15).ch, 201) << "the default button has a double border";
  EXPECT_EQ(cells(s, 11, 16, 8), "   OK   ");
  EXPECT_EQ(s.cell(10, 28).ch, 218) << "any other button a single one";
  EXPECT_EQ(cells(s, 11, 29, 8), " Cancel ");
  // This button stands outside FrameA, directly in the client area, so it is there even while the
  // frames are hidden.
  EXPECT_EQ(cells(s, 15, 16, 4), " Go ");
  EXPECT_EQ(s.cell(15, 17).attr.fg, 15) << "access letter of a button";
}

TEST(Menus, OpenDropDownIsDrawnWithSeparatorAndSelection) {
  Harness h;
  // Alt+F opens the menu with Open selected. One Down must reach Exit, stepping over the separator
  // between them.
  h.run({alt('f'), key(KeyCode::Down)});
  EXPECT_EQ(h.app.open_menu(), "file");
  EXPECT_EQ(h.app.selected_menu_item(), "exit");
  const console::Screen& s = h.screen();
  const Rect r = h.app.drop_down_rect();
  // The fixed rows and columns below hold only if the menu hangs directly under its title, hence
  // the assertions. Row 4 is its border, 5 Open, 6 the separator and 7 Exit.
  ASSERT_EQ(r.top, 4);
  ASSERT_EQ(r.left, 11);
  EXPECT_EQ(cells(s, 5, 12, r.width - 2), " Open ");
  EXPECT_EQ(s.cell(6, 11).ch, 195);
  EXPECT_EQ(cells(s, 6, 12, r.width - 2),
            std::string(static_cast<std::size_t>(r.width - 2), '\xC4'));
  EXPECT_EQ(s.cell(6, 11 + r.width - 1).ch, 180);
  EXPECT_EQ(cells(s, 7, 12, r.width - 2), " Exit ");
  EXPECT_EQ(s.cell(7, 13).attr, (console::Attr{.fg = 7, .bg = 0})) << "selected item";
  // The marked letter of Exit is its x, so column 14 differs from the E at 13.
  EXPECT_EQ(s.cell(7, 14).attr, (console::Attr{.fg = 15, .bg = 0})) << "its access letter";
  EXPECT_EQ(s.cell(5, 13).attr, (console::Attr{.fg = 15, .bg = 7}));
  EXPECT_EQ(cells(s, 3, 11, 6), " File ");
  EXPECT_EQ(s.cell(3, 11).attr, (console::Attr{.fg = 7, .bg = 0})) << "open menu title";
}

TEST(Window, MaximiseFillsTheScreenAndRestoreBringsTheLayoutBack) {
  Harness h;
  h.form.set_visible("FrameA", true);
  // The maximise button of the normal form is at row 2, columns 56-58.
  h.run({click(2, 57)});
  EXPECT_EQ(h.form.window_state(), WindowState::Maximised);
  const console::Screen& s = h.screen();
  // The border stays when maximised and now runs along the screen's edges. Everything inside moves
  // by the same step, two rows up and ten columns left: LabelA goes from (6, 15) to (4, 5).
  EXPECT_EQ(s.cell(0, 0).ch, 201);
  EXPECT_EQ(s.cell(24, 79).ch, 188);
  EXPECT_EQ(s.cell(0, 77).ch, 18) << "the button now restores";
  EXPECT_EQ(cells(s, 1, 1, 6), " File ");
  // The client area starts at (2, 1): FrameA at (3, 3), LabelA at (4, 5).
  EXPECT_EQ(s.cell(3, 3).ch, 218);
  EXPECT_EQ(cells(s, 4, 5, 5), "Name:");
  h.run({click(0, 77)});
  EXPECT_EQ(h.form.window_state(), WindowState::Normal);
  EXPECT_EQ(cells(h.screen(), 6, 15, 5), "Name:");
}

TEST(Window, MinimisedFormIsAnIconThatTakesOnlyItsWindowMenu) {
  Harness h;
  h.form.set_visible("FrameA", true);
  h.form.set_default_button("ButtonA");
  h.run({click(2, 54)});
  EXPECT_EQ(h.form.window_state(), WindowState::Minimised);
  const console::Screen& s = h.screen();
  EXPECT_EQ(s.cell(2, 10).ch, 176) << "the desktop where the form was";
  EXPECT_EQ(s.cell(6, 15).ch, 176);
  EXPECT_EQ(cells(s, 24, 0, 11), " Demo form ");
  EXPECT_EQ(s.cell(24, 11).ch, 176);
  // Each of these would act on a normal form: Enter presses the default button, Alt+F and o choose
  // Open, and the click hits the button at row 15.
  h.run({key(KeyCode::Enter), alt('f'), ch('o'), click(15, 15)});
  EXPECT_TRUE(h.log.empty()) << "neither the default button nor the menus while an icon";
  EXPECT_EQ(h.app.open_menu(), "");

  // Its window menu opens above it; Minimize is disabled there, Restore is not.
  h.run({click(24, 3)});
  EXPECT_EQ(h.app.open_menu(), "*");
  const Rect r = h.app.drop_down_rect();
  // The menu's last row is 23, directly above the icon on the bottom row.
  EXPECT_EQ(r.top + r.height, 24);
  EXPECT_EQ(h.app.selected_menu_item(), "*restore");
  EXPECT_EQ(h.screen().cell(r.top + 2, 2).attr.fg, 8) << "Minimize in the disabled colour";
  // The letter of the disabled Minimize must leave the menu open, or the r after it would not
  // reach Restore.
  h.run({ch('n'), ch('r')});
  EXPECT_EQ(h.form.window_state(), WindowState::Normal);
  // The default button works again after restoring. A single log entry also shows that the keys
  // sent to the icon were dropped, not kept for later.
  h.run({key(KeyCode::Enter)});
  EXPECT_EQ(h.log, std::vector<std::string>{"ButtonA"});
}

TEST(Window, WindowMenuDisablesWhatWouldChangeNothing) {
  Harness h;
  h.run({alt(' ')});
  EXPECT_EQ(h.app.selected_menu_item(), "*minimise") << "Restore is disabled at normal size";
  h.run({ch('r')});
  EXPECT_EQ(h.app.open_menu(), "*");
  EXPECT_EQ(h.form.window_state(), WindowState::Normal);
  h.run({ch('x')});
  EXPECT_EQ(h.form.window_state(), WindowState::Maximised);
  // Maximised, x is the disabled choice. It must neither act nor close the menu, so that r still
  // restores.
  h.run({alt(' '), ch('x'), ch('r')});
  EXPECT_EQ(h.form.window_state(), WindowState::Normal);
  // Window menu choices are carried out without being logged as commands.
  EXPECT_TRUE(h.log.empty());
}

TEST(MessageBox, IsModalCentredWrappedWithOneOkButton) {
  Harness h;
  const std::string text =
      "   This text is long enough to be wrapped over more than one line of the box.";
  std::vector<std::string> box_rows;
  // The harness logs the command's name before calling this handler. "returned" follows only once
  // message_box ends, which shows that the call waits for OK.
  h.on_command = [&](std::string_view name) {
    if (name == "open") {
      h.app.message_box(text);
      h.log.emplace_back("returned");
    }
  };
  // Alt+F and Enter open the box; Tab and Alt+H go to the box, which ignores them; Enter is OK.
  h.run({alt('f'), key(KeyCode::Enter), key(KeyCode::Tab), alt('h'), key(KeyCode::Enter)});
  EXPECT_EQ(h.log, (std::vector<std::string>{"open", "returned"}));
  EXPECT_EQ(h.app.open_menu(), "");
  EXPECT_EQ(h.form.focus(), "");

  // The box as it stands while waiting for OK.
  Harness shown;
  shown.on_command = [&](std::string_view name) {
    if (name == "open") {
      shown.app.message_box(text);
    }
  };
  // The events end before any OK, so the box is still on the screen to be examined.
  shown.run({alt('f'), key(KeyCode::Enter)});
  const console::Screen& s = shown.screen();
  int top = -1;
  int bottom = -1;
  for (int y = 0; y < console::kRows; ++y) {
    // The form's own corners are in column 10, so a corner in column 15 belongs to the box, which
    // spans columns 15 to 64.
    if (s.cell(y, 15).ch == 201) {
      top = y;
    }
    if (s.cell(y, 15).ch == 200) {
      bottom = y;
    }
  }
  ASSERT_GE(top, 0);
  EXPECT_EQ(s.cell(top, 64).ch, 187);
  // Compares the free rows above and below. An odd remainder cannot be split evenly: a box of 8
  // rows at rows 8-15 leaves 8 above and 9 below.
  EXPECT_LE(std::abs(top - (console::kRows - 1 - bottom)), 1) << "centred vertically";
  // The 46 columns are the box's 50 less a border and a blank on each side, so text starts at
  // column 17.
  const std::vector<std::string> lines = wrap_text(text, 46);
  ASSERT_GT(lines.size(), 1U);
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    EXPECT_EQ(cells(s, top + 2 + i, 17, static_cast<int>(lines[i].size())), lines[i]);
  }
  EXPECT_EQ(cells(s, top + 2, 17, 7), "   This") << "leading blanks kept";
  int ok_count = 0;
  for (int y = top; y <= bottom; ++y) {
    const std::string row = cells(s, y, 15, 50);
    // The text itself has no capital OK, so each match comes from a button.
    for (auto at = row.find("OK"); at != std::string::npos; at = row.find("OK", at + 1)) {
      ++ok_count;
    }
  }
  EXPECT_EQ(ok_count, 1);
}

TEST(MessageBox, MouseOnOkClosesItAndOneHandlerRunsAtATime) {
  Harness h;
  int depth = 0;
  int max_depth = 0;
  h.on_command = [&](std::string_view name) {
    // The count stays raised while message_box waits, so a second handler started from inside the
    // box would make the maximum 2.
    ++depth;
    max_depth = std::max(max_depth, depth);
    if (name == "ButtonC") {
      h.app.message_box("   Hello.");
    }
    --depth;
  };
  // Box of 8 rows at rows 8-15; OK button at rows 12-14, columns 35-44.
  h.run({click(15, 15), click(3, 12), click(13, 30), click(13, 38), click(15, 15), ch(' ')});
  EXPECT_EQ(h.log, (std::vector<std::string>{"ButtonC", "ButtonC"}));
  EXPECT_EQ(max_depth, 1);
}

TEST(WrapText, BreaksAtBlanksAndKeepsOtherBlanks) {
  struct Case {
    std::string text;
    int width;
    std::vector<std::string> lines;
  };
  // A break swallows the whole run of blanks where it falls, while blanks inside a line or leading
  // the text stay. A word longer than the width is cut: at width 6 the 16 letters give two full
  // lines, and the remaining "mnop" still shares its line with "x". Empty text gives one empty
  // line, not none.
  const std::vector<Case> cases = {
      {"", 10, {""}},
      {"short", 10, {"short"}},
      {"   lead blanks", 10, {"   lead", "blanks"}},
      {"one two three", 7, {"one two", "three"}},
      {"one  two", 20, {"one  two"}},
      {"one  two", 4, {"one", "two"}},
      {"exactly10c next", 10, {"exactly10c", "next"}},
      {"abcdefghijklmnop x", 6, {"abcdef", "ghijkl", "mnop x"}},
      {"   ", 10, {"   "}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wrap_text(c.text, c.width), c.lines) << '"' << c.text << '"';
  }
}

TEST(AccessText, AmpersandMarksTheLetter) {
  EXPECT_EQ(parse_access("&Backup").text, "Backup");
  EXPECT_EQ(parse_access("&Backup").key(), 'B');
  EXPECT_EQ(parse_access("E&xit").key(), 'X');
  // The index counts in the text without its ampersand: x is at 1 in "Exit".
  EXPECT_EQ(parse_access("E&xit").key_index, 1);
  EXPECT_EQ(parse_access("General help").key(), 0);
  // A doubled ampersand stands for one literal ampersand and marks no letter, so the key is 0, as
  // for text without any.
  EXPECT_EQ(parse_access("A && B").text, "A & B");
  EXPECT_EQ(parse_access("A && B").key(), 0);
  EXPECT_EQ(parse_access("-").key(), 0);
}

}  // namespace
}  // namespace qvb::forms
