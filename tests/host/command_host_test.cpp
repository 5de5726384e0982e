// CommandHost: command output lands on the console screen at the cursor, questions are answered
// from the console's keys.
#include "host/command_host.h"

#include <gtest/gtest.h>

#include "console/backend.h"
#include "tests/dos/drive_fixture.h"

namespace qvb::host {
namespace {

class CommandHostTest : public dos::testing::DriveTest {
 protected:
  console::ScriptedBackend backend_;
  console::Console console_{backend_};

  std::string row(int y) const {
    std::string text = console_.screen().row_text(y);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
};

TEST_F(CommandHostTest, OutputGoesOnTheScreenAtTheCursor) {
  CommandHost host(*interpreter_, console_);
  console_.screen().set_window(5, 20);
  host.run("ver");
  EXPECT_EQ(row(4), "");
  EXPECT_EQ(row(5), "QVB-DOS Version 5.00");
  EXPECT_EQ(console_.screen().cursor_row(), 7);
  EXPECT_EQ(console_.screen().cursor_column(), 1);
  host.run("nonsense");
  EXPECT_EQ(row(6), "Bad command or file name");
}

TEST_F(CommandHostTest, AnswersComeFromTheConsoleKeys) {
  CommandHost host(*interpreter_, console_);
  write_file(c_ / "a.txt", "a");
  backend_.push_text("xn");
  host.run("erase *.*");
  EXPECT_EQ(row(0), "All files in directory will be deleted!");
  EXPECT_EQ(row(1), "Are you sure (Y/N)?n");
  EXPECT_TRUE(exists(c_ / "a.txt"));
  backend_.push_text("y");
  host.run("erase *.*");
  EXPECT_EQ(row(3), "Are you sure (Y/N)?y");
  EXPECT_FALSE(exists(c_ / "a.txt"));
  EXPECT_EQ(backend_.remaining(), 0U);
}

TEST_F(CommandHostTest, DirectoryChangesStayForTheNextCommand) {
  CommandHost host(*interpreter_, console_);
  std::filesystem::create_directory(c_ / "DOCS");
  host.run("cd\\DOCS");
  EXPECT_EQ(host.interpreter().current_directory(), "C:\\DOCS");
  host.run("ver >v.dat");
  EXPECT_TRUE(exists(c_ / "DOCS" / "V.DAT"));
}

}  // namespace
}  // namespace qvb::host
