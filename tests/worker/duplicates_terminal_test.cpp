// The resolution walk in a real terminal: qvbutil in a private tmux server, driven by keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "duplicates_fixture.h"
#include "tests/support/tmux.h"

namespace qvb::worker {
namespace {

using dups_test::run_process;
using dups_test::TempDrive;

// A tmux server of our own, killed with everything in it when the test ends.
class Tmux : public test::Tmux {
 public:
  Tmux() : test::Tmux("dups", "walk", {"-f", "/dev/null"}) {}

  void keys(const std::string& keys) const { literal(keys); }
  // The pane once it shows all of `texts`; what it last showed when it never did. A screen is
  // drawn piece by piece: name what comes last on it.
  std::string wait_for_all(const std::vector<std::string>& texts) const {
    const test::Pane pane = pane_when([&](const std::string& shown) {
      return std::ranges::all_of(
          texts, [&](const std::string& text) { return shown.find(text) != std::string::npos; });
    });
    if (!pane.found) {
      ADD_FAILURE() << "no \"" << texts.back() << "\" in:\n" << pane.text;
    }
    return pane.text;
  }
  std::string wait_for(const std::string& text) const { return wait_for_all({text}); }
};

std::vector<std::string> lines_of(const std::string& text) {
  return dups_test::rows_of(text);
}

// The index of the first line at or after `from` that starts with `prefix`; lines.size() if none.
std::size_t find_line(const std::vector<std::string>& lines,
                      const std::string& prefix,
                      std::size_t from = 0) {
  for (std::size_t k = from; k < lines.size(); ++k) {
    if (lines[k].starts_with(prefix)) {
      return k;
    }
  }
  return lines.size();
}

TEST(DuplicateWalkTerminal, ShowsEachDuplicateWithBothCopiesListed) {
  const std::filesystem::path program = std::filesystem::path(QVB_BINARY_DIR) / "apps/qvbutil";
  ASSERT_TRUE(std::filesystem::exists(program)) << "qvbutil is not built";
  ASSERT_EQ(run_process({"tmux", "-V"}).status, 0)
      << "tmux is not installed (scripts/setup.sh installs it)";
  TempDrive drive;
  drive.write("DUP.TXT", "dup root");
  drive.write("SOLO.TXT", "solo");
  drive.write("SUB/DUP.TXT", "dup sub, longer");
  drive.write("SUB/TRI.TXT", "tri sub");
  drive.write("SUB/DEEP/TRI.TXT", "tri deep");
  drive.write("SUB/DEEP/MORE/TRI.TXT", "tri more");
  drive.write_handoff(handoff::Record{94, 1, 1, 0, 0, "A"});

  const Tmux tmux;
  const std::string root = drive.root().string();
  ASSERT_EQ(tmux.new_session({.directory = drive.root(),
                              .env = {"QVB_DRIVE_C=" + root, "XDG_DATA_HOME=" + root + "/.xdg",
                                      "TERM=xterm-256color", "LC_ALL=C.UTF-8"},
                              .command = {program.string()}})
                .status,
            0);

  const std::string opening = tmux.wait_for("(p = proceed anyway)");
  EXPECT_NE(opening.find(" 2  duplicates found (triplicates and so on not counted)."),
            std::string::npos)
      << opening;
  tmux.keys("r");

  const std::string first = tmux.wait_for("Selection:  (e = erase)  (r = rename)  (c = continue)");
  const std::vector<std::string> lines = lines_of(first);
  ASSERT_GE(lines.size(), 22U) << first;
  EXPECT_TRUE(lines[1].starts_with("║Duplicate number  1 ")) << first;
  EXPECT_TRUE(lines[2].starts_with("║ 2 duplicates total")) << first;
  // The label "2" on a row of its own, with the second copy's listing below it and the first
  // copy's entry above it: both dates and times are on the screen together. (The two listings
  // take 18 rows, so the top of the first one, with the label "1", has scrolled away.)
  const std::size_t two = find_line(lines, "2", 4);
  ASSERT_LT(two, 20U) << first;
  EXPECT_EQ(lines[two], "2") << first;
  const std::size_t one_entry = find_line(lines, "DUP      TXT", 4);
  const std::size_t two_heading = find_line(lines, "Directory of C:\\SUB", two);
  const std::size_t two_entry = find_line(lines, "DUP      TXT", two);
  EXPECT_LT(one_entry, two) << first;
  EXPECT_LT(two_heading, 20U) << first;
  ASSERT_LT(two_entry, 20U) << first;
  EXPECT_TRUE(lines[one_entry].starts_with("DUP      TXT         8 ")) << first;
  EXPECT_TRUE(lines[two_entry].starts_with("DUP      TXT        15 ")) << first;
  EXPECT_EQ(lines[21],
            "║           Selection:  (e = erase)  (r = rename)  (c = continue)              ║")
      << first;

  tmux.keys("c");
  // Only the rows that change are sent, and the selection box is the same on both screens: the
  // second screen is whole once no row of the first duplicate is left.
  const test::Pane second = tmux.pane_when([](const std::string& shown) {
    return shown.find("Duplicate number  2 ") != std::string::npos &&
           shown.find("TRI      TXT         8 ") != std::string::npos &&
           shown.find("DUP      TXT") == std::string::npos;
  });
  ASSERT_TRUE(second.found) << second.text;
  EXPECT_NE(second.text.find(" 2 duplicates total"), std::string::npos) << second.text;
  EXPECT_NE(second.text.find("Directory of C:\\SUB\\DEEP"), std::string::npos) << second.text;
  EXPECT_EQ(second.text.find("MORE"), std::string::npos) << "the third copy is never shown";
  tmux.keys("c");
  tmux.wait_for("You may now restart the program. Press any key to continue");
  tmux.keys("x");
  EXPECT_TRUE(test::Tmux::wait_until([&] {
    return tmux.run({"has-session", "-t", "walk"}).status != 0;
  })) << "the worker has ended";
  EXPECT_EQ(drive.read("DUP.TXT"), "dup root");
  EXPECT_EQ(drive.read("SUB/DUP.TXT"), "dup sub, longer");
}

}  // namespace
}  // namespace qvb::worker
