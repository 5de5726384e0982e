// The focus and the stacking of the main form's frames as handlers show and hide them: a frame
// that is shown comes to the top, and the focus lands on a shown control, so typed keys reach
// what the user sees.
#include "tests/frontend/fixture.h"

namespace qvb::frontend::testing {
namespace {

// Text1's box on the screen: rows 9-11, columns 34-44, its text on row 10 from column 35.
constexpr int kText1Top = 9;
constexpr int kText1Left = 34;
// Frame3's top left corner, which Frame1 does not cover.
constexpr int kFrame3Top = 6;
constexpr int kFrame3Left = 17;

TEST(FrameOrder, AFrameShownLaterIsDrawnOverTheOthersAndTakesTheKeys) {
  Fixture f;
  f.keys({alt('b'), console::KeyEvent{.code = console::KeyCode::Char, .ch = 'r'}});
  f.run();
  EXPECT_EQ(f.screen().cell(kText1Top, kText1Left).ch, ' ') << "only Frame3 is shown";
  // Backup after Restore: the date frame comes over the drive frame, with the focus in Text1.
  f.keys({alt('b'), console::KeyEvent{.code = console::KeyCode::Char, .ch = 'c'}});
  f.type("01/30/94");
  f.run();
  EXPECT_EQ(f.form().focus(), "Text1");
  EXPECT_EQ(f.form().text("Text1"), "01/30/94");
  EXPECT_EQ(cells(f.screen(), kText1Top, kText1Left, 2), "\xDA\xC4") << "Text1's border";
  EXPECT_EQ(cells(f.screen(), kText1Top + 1, kText1Left + 1, 8), "01/30/94");
  EXPECT_TRUE(f.screen().cursor_visible) << "the cursor is not hidden under Frame3";
  EXPECT_EQ(f.screen().cell(kFrame3Top, kFrame3Left).ch, 218) << "Frame3 stays shown beneath";
  // Restore brings the drive frame back over it, Backup the date frame again.
  f.command("rest");
  f.run();
  EXPECT_EQ(f.screen().cell(kText1Top, kText1Left).ch, ' ');
  f.command("uncom");
  f.run();
  EXPECT_EQ(cells(f.screen(), kText1Top + 1, kText1Left + 1, 8), "01/30/94");
}

struct FocusCase {
  std::string name;
  std::vector<std::string> commands;
  std::string focus;  // after the commands
};

TEST(Focus, LandsOnAShownControlWhenItsFrameIsHiddenOrNoneHadIt) {
  const std::vector<FocusCase> cases = {
      // Yes hides the frames with the focus; the drive frame's text box takes it.
      {"ini answer", {"comp", "Command1", "Command3"}, "text2"},
      {"restore at start", {"rest"}, "text2"},
      // Cancel in restore mode hides the date frame; the drive frame is still shown.
      {"cancel over restore", {"rest", "uncom", "Command2"}, "text2"},
      {"cancel", {"uncom", "Command2"}, ""},  // nothing shown can take it
      // Restore leaves the focus where it was while that stays shown.
      {"restore after backup", {"uncom", "rest"}, "Text1"},
  };
  for (const FocusCase& c : cases) {
    Fixture f;
    f.form().set_text("Text1", "01/30/94");
    for (const std::string& command : c.commands) {
      f.command(command);
    }
    EXPECT_EQ(f.form().focus(), c.focus) << c.name;
  }
}

TEST(Focus, AfterTheIniAnswerTypedKeysGoIntoTheDriveBox) {
  Fixture f;
  f.keys({alt('b'), console::KeyEvent{.code = console::KeyCode::Char, .ch = 'c'}});
  f.type("01/30/94");
  f.keys({kEnter, kEnter});  // OK, then Yes
  f.type("\bB");
  f.keys({kEnter});  // OK in Frame3
  f.run();
  EXPECT_EQ(f.ending(), Ending::WorkerStarted);
  EXPECT_EQ(testing::read_file(f.handoff_path()), " 94 \r\n 1 \r\n 30 \r\n 1 \r\n 1 \r\nB\r\n");
}

}  // namespace
}  // namespace qvb::frontend::testing
