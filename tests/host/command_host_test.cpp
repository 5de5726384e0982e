// CommandHost: command output lands on the console screen at the cursor, questions are answered
// from the console's keys, and the screen is shown at the console's frame rate.
#include "host/command_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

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

// Counts the showings and keeps the rows last shown.
class CountingBackend : public console::Backend {
 public:
  void present(console::Screen& screen) override {
    ++presents;
    shown.clear();
    for (int y = 0; y < console::kRows; ++y) {
      shown += screen.row_text(y) + "\n";
    }
    screen.dirty = false;
  }
  int presents = 0;
  std::string shown;
};

TEST_F(CommandHostTest, CommandsAreShownAtTheFrameRateAndAKeyReadShowsTheLastOutput) {
  constexpr std::chrono::milliseconds kInterval{20};
  CountingBackend backend;
  console::Console console(backend, kInterval);
  CommandHost host(*interpreter_, console);
  console.screen().set_window(5, 20);
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < 2000; ++k) {
    host.run("ver");
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // A showing is due once per interval, and after a command that took an interval or longer:
  // at most two per interval of the loop's time.
  EXPECT_LE(backend.presents, 1 + 2 * (elapsed / kInterval));
  host.run("nonsense");
  EXPECT_EQ(console.read_key(), "");
  std::string model;
  for (int y = 0; y < console::kRows; ++y) {
    model += console.screen().row_text(y) + "\n";
  }
  EXPECT_EQ(backend.shown, model);
  EXPECT_NE(model.find("Bad command or file name"), std::string::npos);
}

}  // namespace
}  // namespace qvb::host
