#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "duplicates_fixture.h"
#include "worker/duplicate_scan.h"
#include "worker/duplicates.h"

namespace qvb::worker {
namespace {

using dups_test::TempDrive;

// Detection on its own, over a selection filled by hand, on a screen left as the header left it.
class Detection : public ::testing::Test {
 protected:
  Detection()
      : interpreter_(drive_.interpreter()), console_(backend_), host_(interpreter_, console_) {
    console::Screen& screen = console_.screen();
    screen.locate(2, 2);
    screen.print_line("Searching all directories and subdirectories...");
    screen.set_window(5, 20);
  }

  Stage detect(const std::vector<std::pair<std::string, std::string>>& files, int ini = 0) {
    Selection& selection = worker_.state.selection;
    selection = Selection{};
    for (const auto& [directory, name] : files) {
      EXPECT_TRUE(selection.files.add(directory, name));
    }
    selection.ini_excluded = ini;
    return run_duplicate_detection(worker_);
  }

  // `count` distinct names in the root.
  static std::vector<std::pair<std::string, std::string>> distinct(int count) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int k = 1; k <= count; ++k) {
      files.emplace_back("C:\\", "F" + std::to_string(k) + ".TXT");
    }
    return files;
  }

  // Row `row` (1-based) as code page 437 bytes, so that columns are string positions.
  std::string row(int row) const {
    std::string text;
    for (int x = 0; x < console::kColumns; ++x) {
      text += static_cast<char>(console_.screen().cell(row - 1, x).ch);
    }
    return text;
  }
  // The bar's 50 cells, '.' empty and '#' filled.
  std::string bar() const {
    std::string cells;
    for (int column = 15; column <= 64; ++column) {
      const auto ch = static_cast<std::uint8_t>(row(22)[static_cast<std::size_t>(column - 1)]);
      cells += ch == 219 ? '#' : ch == 176 ? '.' : '?';
    }
    return cells;
  }

  TempDrive drive_;
  dos::Interpreter interpreter_;
  console::ScriptedBackend backend_;
  console::Console console_;
  host::CommandHost host_;
  Worker worker_{console_, host_};
};

TEST_F(Detection, ShowsCountsTitleAndBarAndHandsOverByTheDuplicateCount) {
  struct TestCase {
    int count;
    bool with_duplicate;
    std::string bar;
  };
  const std::string empty(50, '.');
  const std::string full(50, '#');
  const std::vector<TestCase> cases = {
      {1, false, empty}, {49, false, empty}, {49, true, empty},
      {50, false, full}, {75, true, full},   {100, false, full},
  };
  for (const TestCase& test : cases) {
    auto files = distinct(test.count);
    if (test.with_duplicate) {
      files.back() = {"C:\\SUB", files.front().second};
    }
    const Stage next = detect(files, 3);
    const console::Screen& screen = console_.screen();
    SCOPED_TRACE(test.count);
    EXPECT_EQ(next, test.with_duplicate ? Stage::DuplicateDialogue : Stage::Staging);
    EXPECT_EQ(worker_.state.selection.duplicates.size(), test.with_duplicate ? 1U : 0U);
    const std::string counts =
        " " + std::to_string(test.count) + " files to backup.   3 .ini files excluded.";
    EXPECT_EQ(row(3).substr(1, counts.size()), counts);
    // The title covers the longer header line that stood on row 2.
    EXPECT_EQ(row(2).substr(1, 48), "Scanning backup files for duplicates...         ");
    EXPECT_EQ(row(22).substr(11, 3), "0% ");
    EXPECT_EQ(bar(), test.bar);
    EXPECT_EQ(row(22).substr(64, 5), " 100%");
    EXPECT_EQ(screen.window_first(), 5);
    EXPECT_EQ(screen.window_last(), 20);
    EXPECT_EQ(screen.cursor_row(), 5);
    EXPECT_EQ(screen.cursor_column(), 1);
    if (test.with_duplicate) {
      const std::string report = "F1.TXT found in directories C:\\ and C:\\SUB";
      EXPECT_EQ(row(5), report + std::string(80 - report.size(), ' '));
    }
  }
}

TEST_F(Detection, EachReportReplacesTheLastOneEvenWhenThatWrappedOntoRowSix) {
  const std::string deep = "C:\\" + std::string(30, 'D');
  const std::string deeper = deep + "\\" + std::string(30, 'E');
  const std::string long_report = "LONG.TXT found in directories " + deep + " and " + deeper;
  ASSERT_GT(long_report.size(), 80U);

  // The long report first, then a short one. The last directory did not fit on row 5 and went
  // to row 6 whole; the blanks reach column 57 only, so its last seven characters stay.
  detect({{deep, "LONG.TXT"}, {"C:\\A", "B.TXT"}, {deeper, "LONG.TXT"}, {"C:\\B", "B.TXT"}});
  const std::string short_report = "B.TXT found in directories C:\\A and C:\\B";
  EXPECT_EQ(row(5), short_report + std::string(80 - short_report.size(), ' '));
  EXPECT_EQ(row(6), std::string(57, ' ') + deeper.substr(57) + std::string(16, ' '));

  // The long report last: it wraps onto row 6 and stays there.
  detect({{"C:\\A", "B.TXT"}, {deep, "LONG.TXT"}, {"C:\\B", "B.TXT"}, {deeper, "LONG.TXT"}});
  const SelectedFiles& files = worker_.state.selection.files;
  ASSERT_EQ(worker_.state.selection.duplicates.size(), 2U);
  EXPECT_EQ(files.name(worker_.state.selection.duplicates[0]), "B.TXT");
  EXPECT_EQ(files.name(worker_.state.selection.duplicates[1]), "LONG.TXT");
  const std::string shown = row(5) + row(6);
  EXPECT_NE(shown.find(deeper), std::string::npos) << shown;
  EXPECT_EQ(shown.find("B.TXT"), std::string::npos) << shown;
}

// Counts the filled cells of the bar each time the screen is shown.
class BarRecorder : public console::Backend {
 public:
  void present(console::Screen& screen) override {
    int cells = 0;
    for (int x = 14; x < 64; ++x) {
      cells += screen.cell(21, x).ch == ProgressBar::kFullCell ? 1 : 0;
    }
    if (shown.empty() || shown.back() != cells) {
      shown.push_back(cells);
    }
    screen.dirty = false;
  }
  std::vector<int> shown;
};

TEST(DetectionProgress, TheBarIsShownAsItFillsAtTheConsolesFrameRate) {
  TempDrive drive;
  dos::Interpreter interpreter = drive.interpreter();
  BarRecorder recorder;
  // No interval between frames: every cell is due to be shown when it is filled.
  console::Console console(recorder, std::chrono::milliseconds(0));
  host::CommandHost host(interpreter, console);
  Worker worker{console, host};
  for (int k = 1; k <= 100; ++k) {
    ASSERT_TRUE(worker.state.selection.files.add("C:\\", "F" + std::to_string(k) + ".TXT"));
  }
  run_duplicate_detection(worker);
  std::vector<int> growing;
  for (int cells = 0; cells <= ProgressBar::kCells; ++cells) {
    growing.push_back(cells);
  }
  EXPECT_EQ(recorder.shown, growing);
}

}  // namespace
}  // namespace qvb::worker
