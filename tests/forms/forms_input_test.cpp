// The forms facility's input: menus chosen by keys, clicks on menus, buttons and frames, focus
// moving by Tab, buttons pressed by keys and text box editing, checked on the form's state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/forms/harness.h"

namespace qvb::forms {
namespace {

using console::KeyCode;
using console::KeyEvent;
using testing::alt;
using testing::cells;
using testing::ch;
using testing::click;
using testing::fn;
using testing::Harness;
using testing::key;

// Each script is judged by the commands it logs and by the menu being closed at its end. The Enter
// after Esc, or after a letter that opens nothing, shows that no item is left for it to choose.
TEST(Menus, KeyboardChoosesItems) {
  struct Case {
    const char* name;
    std::vector<KeyEvent> script;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {"Alt+letter opens on the first item", {alt('f'), key(KeyCode::Enter)}, {"open"}},
      {"upper-case Alt letter", {alt('F'), key(KeyCode::Enter)}, {"open"}},
      {"Down skips the separator", {alt('f'), key(KeyCode::Down), key(KeyCode::Enter)}, {"exit"}},
      {"Up wraps to the last item", {alt('f'), key(KeyCode::Up), key(KeyCode::Enter)}, {"exit"}},
      {"access letter in the open menu", {alt('f'), ch('x')}, {"exit"}},
      {"Right moves to the next menu",
       {alt('f'), key(KeyCode::Right), key(KeyCode::Enter)},
       {"about"}},
      {"F10 then a letter", {fn(10), ch('h'), key(KeyCode::Enter)}, {"about"}},
      {"F10, Right, Enter opens",
       {fn(10), key(KeyCode::Right), key(KeyCode::Enter), key(KeyCode::Enter)},
       {"about"}},
      {"an item without access key is not chosen by a letter",
       {alt('h'), ch('a'), key(KeyCode::Escape)},
       {}},
      {"Esc closes without choosing", {alt('f'), key(KeyCode::Escape), key(KeyCode::Enter)}, {}},
      {"a letter that is no access key does nothing", {alt('q'), key(KeyCode::Enter)}, {}},
      {"Alt+Space opens the window menu, C closes", {alt(' '), ch('c')}, {"close"}},
      {"window menu: Up from the first item skips the separator to Close",
       {alt(' '), key(KeyCode::Up), key(KeyCode::Enter)},
       {"close"}},
      {"Alt+F4 closes", {fn(4, true)}, {"close"}},
  };
  for (const Case& c : cases) {
    Harness h;
    h.run(c.script);
    EXPECT_EQ(h.log, c.log) << c.name;
    // The case with the unmatched letter needs its closing Esc for this check: About has no access
    // key, so its menu would still be open.
    EXPECT_EQ(h.app.open_menu(), "") << c.name;
  }
}

// Clicks give row, then column, counted from 0. The client area starts at (4, 11), so ButtonC,
// placed at (10, 2) with 3 rows and 10 columns, covers rows 14-16 and columns 13-22, and the click
// at (15, 15) hits it. The click at (11, 18) falls on ButtonA's place while FrameA is hidden.
TEST(Mouse, ClicksReachMenusButtonsAndTheControlBox) {
  struct Case {
    const char* name;
    std::vector<KeyEvent> script;
    std::vector<std::string> log;
    std::string open_menu;
  };
  // Menu bar row 3: File at columns 11-16, Help at 17-22. Drop-down rows from 5.
  const std::vector<Case> cases = {
      {"menu title opens its menu", {click(3, 12)}, {}, "file"},
      {"a second click on it closes it", {click(3, 12), click(3, 12)}, {}, ""},
      {"an item is chosen", {click(3, 12), click(5, 14)}, {"open"}, ""},
      {"the separator is not chosen", {click(3, 12), click(6, 14)}, {}, "file"},
      {"a click elsewhere closes the menu", {click(3, 12), click(15, 40)}, {}, ""},
      {"another title switches menus", {click(3, 12), click(3, 19)}, {}, "help"},
      {"a button is clicked", {click(15, 15)}, {"ButtonC"}, ""},
      {"the client area takes no click", {click(10, 40)}, {}, ""},
      {"a hidden frame's button takes no click", {click(11, 18)}, {}, ""},
      {"the control box opens the window menu", {click(2, 12), click(8, 12)}, {"close"}, ""},
  };
  for (const Case& c : cases) {
    Harness h;
    h.run(c.script);
    EXPECT_EQ(h.log, c.log) << c.name;
    EXPECT_EQ(h.app.open_menu(), c.open_menu) << c.name;
  }
}

TEST(Mouse, TopmostFrameTakesTheClickAndTextBoxTakesTheFocus) {
  Harness h;
  h.form.set_visible("FrameA", true);
  h.form.set_text("TextA", "abc");
  // TextA's text line at row 8, columns 16-21.
  h.run({click(8, 17)});
  EXPECT_EQ(h.form.focus(), "TextA");
  // Column 17 is one cell right of the text's first column 16, so the cursor goes to offset 1 in
  // "abc".
  EXPECT_EQ(h.form.state(h.form.index_of("TextA")).cursor, 1);
  h.form.set_visible("FrameB", true);  // covers TextA and ButtonA
  // FrameB spans rows 6-11 and columns 17-46, ButtonA rows 10-12 and columns 15-24. The click lies
  // in both, so an empty log shows that the upper frame keeps it from the button.
  h.run({click(11, 18)});
  EXPECT_TRUE(h.log.empty());
  EXPECT_EQ(h.form.focus(), "TextA");
  EXPECT_FALSE(h.screen().cursor_visible) << "no cursor through a covering frame";
}

TEST(Focus, TabMovesThroughShownStopsByTabIndex) {
  Harness h;
  h.run({key(KeyCode::Tab)});
  EXPECT_EQ(h.form.focus(), "ButtonC") << "hidden frame: its controls are no stops";
  h.form.set_visible("FrameA", true);
  const std::vector<std::string> forward = {"TextA", "ButtonA", "ButtonB", "ButtonC", "TextA"};
  // The walk starts on ButtonC, the last stop, so the first Tab already wraps to TextA. LabelA has
  // a lower tab index but takes no focus.
  for (const std::string& expected : forward) {
    h.run({key(KeyCode::Tab)});
    EXPECT_EQ(h.form.focus(), expected);
  }
  h.run({key(KeyCode::BackTab)});
  EXPECT_EQ(h.form.focus(), "ButtonC");
  h.form.set_visible("FrameA", false);
  EXPECT_EQ(h.form.focus(), "ButtonC");
  h.form.set_focus("TextA");
  EXPECT_EQ(h.form.focus(), "") << "a hidden control shows no focus";
}

TEST(Buttons, EnterClicksTheDefaultAndSpaceTheFocusedOne) {
  Harness h;
  h.form.set_visible("FrameA", true);
  h.run({key(KeyCode::Enter)});
  EXPECT_TRUE(h.log.empty()) << "no default button at start";
  h.form.set_default_button("ButtonA");
  h.form.set_default_button("ButtonB");  // takes the role from ButtonA
  EXPECT_EQ(h.form.default_button(), "ButtonB");
  h.form.set_focus("ButtonC");
  // Focus and default role sit on different buttons here: Enter goes to ButtonB, Space to ButtonC.
  h.run({key(KeyCode::Enter), ch(' ')});
  EXPECT_EQ(h.log, (std::vector<std::string>{"ButtonB", "ButtonC"}));
  EXPECT_EQ(h.screen().cell(10, 15).ch, 218) << "ButtonA lost its double border";
  EXPECT_EQ(h.screen().cell(10, 28).ch, 201);
  h.log.clear();
  h.form.set_visible("FrameA", false);
  // ButtonB is hidden through its parent frame. The focus is still on ButtonC, and Enter does not
  // fall back to that one.
  h.run({key(KeyCode::Enter)});
  EXPECT_TRUE(h.log.empty()) << "a hidden default button is not clicked";
}

TEST(TextBox, EditsAndScrollsHorizontally) {
  Harness h;
  h.form.set_visible("FrameA", true);
  h.form.set_focus("TextA");
  // Inside its border TextA shows 6 characters at row 8, columns 16-21.
  h.run({ch(' '), ch('a'), ch('b'), ch('c'), ch('d'), ch('e'), ch('f'), ch('g'), ch('h')});
  EXPECT_EQ(h.form.text("TextA"), " abcdefgh");
  // Nine characters and the cursor's place after them need ten cells; with six shown, the view
  // starts at offset 4, the 'd'.
  EXPECT_EQ(cells(h.screen(), 8, 16, 6), "defgh ") << "the end in view, cursor after it";
  EXPECT_TRUE(h.screen().cursor_visible);
  // Cursor positions count from 1, cells from 0: the cell at (8, 21) is reported as row 9, column
  // 22.
  EXPECT_EQ(h.screen().cursor_row(), 9);
  EXPECT_EQ(h.screen().cursor_column(), 22);
  h.run({key(KeyCode::Home)});
  EXPECT_EQ(cells(h.screen(), 8, 16, 6), " abcde");
  EXPECT_EQ(h.screen().cursor_column(), 17);
  h.run({key(KeyCode::Delete), key(KeyCode::Right), key(KeyCode::Backspace), key(KeyCode::End),
         key(KeyCode::Backspace), key(KeyCode::Left), ch('X')});
  // Delete takes the blank, Right and Backspace take 'a', End and Backspace take 'h', leaving
  // "bcdefg"; Left then puts the cursor before 'g', where 'X' goes in.
  EXPECT_EQ(h.form.text("TextA"), "bcdefXg");
  h.run({key(KeyCode::Home), key(KeyCode::Backspace), key(KeyCode::Left)});
  EXPECT_EQ(h.form.text("TextA"), "bcdefXg") << "nothing before the start";
  h.form.set_text("TextA", "");
  // An empty script still draws the form before the read that ends the run, which brings the
  // changed text to the screen.
  h.run({});
  EXPECT_EQ(cells(h.screen(), 8, 16, 6), "      ");
}

}  // namespace
}  // namespace qvb::forms
