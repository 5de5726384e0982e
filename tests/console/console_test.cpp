// The console's frame rate: the screen model takes every print, the backend is drawn at most once
// per interval, and a wait for a key shows the latest screen exactly.
#include "console/console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "console/backend.h"

namespace qvb::console {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Counts the showings and keeps the last screen shown.
class CountingBackend : public Backend {
 public:
  void present(Screen& screen) override {
    ++presents;
    shown = screen;
    screen.dirty = false;
  }
  int presents = 0;
  Screen shown;
};

::testing::AssertionResult same_screen(const Screen& shown, const Screen& model) {
  for (int y = 0; y < kRows; ++y) {
    for (int x = 0; x < kColumns; ++x) {
      if (!(shown.cell(y, x) == model.cell(y, x))) {
        return ::testing::AssertionFailure() << "row " << y + 1 << " shows \"" << shown.row_text(y)
                                             << "\" for \"" << model.row_text(y) << "\"";
      }
    }
  }
  if (shown.cursor_row() != model.cursor_row() || shown.cursor_column() != model.cursor_column()) {
    return ::testing::AssertionFailure() << "the cursor differs";
  }
  return ::testing::AssertionSuccess();
}

TEST(ConsoleFrames, ShowsPrintsAtMostOncePerIntervalAndTheLatestBeforeAKeyRead) {
  constexpr milliseconds kInterval{20};
  CountingBackend backend;
  Console console(backend, kInterval);
  console.screen().set_window(5, 20);
  const auto start = steady_clock::now();
  for (int line = 0; line < 20000; ++line) {
    console.screen().print_line("FILE" + std::to_string(line) + ".TXT");
    console.present_if_due();
  }
  const auto elapsed = steady_clock::now() - start;
  // The first showing is due at once; each later one waits a whole interval.
  EXPECT_GE(backend.presents, 1);
  EXPECT_LE(backend.presents, 1 + elapsed / kInterval);
  EXPECT_EQ(console.read_key(), "");
  EXPECT_TRUE(same_screen(backend.shown, console.screen()));
  const int shown = backend.presents;
  console.present_if_due();  // nothing changed: nothing to show
  EXPECT_EQ(backend.presents, shown);
}

}  // namespace
}  // namespace qvb::console
