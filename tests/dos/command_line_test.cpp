/*
 * Checks how a typed DOS line is split into a name, arguments, switches and a redirection, and how
 * the result is then held against the command table. The table test parses each line first, looks
 * up the upper-case name with find_command and hands that row's rules to argument_error, where an
 * empty string means no error. No command is run here.
 */
#include "dos/command_line.h"

#include <gtest/gtest.h>

#include "dos/command_table.h"

namespace qvb::dos {
namespace {

// An absent redirection and an empty one differ: "dir" leaves redirect at nullopt, while "dir >"
// sets it to "". Switches hold upper-case letters without their slash, so "dir/s" gives "S".
struct LineCase {
  std::string_view line;
  std::string_view name;
  std::vector<std::string> args;
  std::string_view switches;
  std::optional<std::string> redirect;
};

TEST(CommandLine, ReadsNamesArgumentsSwitchesAndRedirection) {
  const std::vector<LineCase> cases = {
      {"md\\qvbackup", "MD", {"\\qvbackup"}, "", std::nullopt},
      {"cd\\", "CD", {"\\"}, "", std::nullopt},
      {"dir/s >shzlwpkv.xqw", "DIR", {}, "S", "shzlwpkv.xqw"},
      {"ver >ver.dat", "VER", {}, "", "ver.dat"},
      {"ERASE qvdate.dat", "ERASE", {"qvdate.dat"}, "", std::nullopt},
      // The worker's names keep their blank-padded extension field: blanks only separate.
      {"erase NAME.   ", "ERASE", {"NAME."}, "", std::nullopt},
      {"copy C:\\DOCS\\NAME.    \\qvbackup",
       "COPY",
       {"C:\\DOCS\\NAME.", "\\qvbackup"},
       "",
       std::nullopt},
      {"restore A: C:/s", "RESTORE", {"A:", "C:"}, "S", std::nullopt},
      {"  Dir  /S  ", "DIR", {}, "S", std::nullopt},
      {"dir >  out.txt /s", "DIR", {}, "S", "out.txt"},
      {"dir>out.txt", "DIR", {}, "", "out.txt"},
      {"", "", {}, "", std::nullopt},
      {"dir >", "DIR", {}, "", ""},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    const CommandLine command = parse_command_line(c.line);
    EXPECT_EQ(command.name, c.name);
    EXPECT_EQ(command.args, c.args);
    EXPECT_EQ(command.switches, c.switches);
    EXPECT_EQ(command.redirect, c.redirect);
    EXPECT_TRUE(command.bad_switch.empty());
  }
}

// A switch that is not one letter after the slash is kept whole, as typed.
TEST(CommandLine, KeepsTheFirstBadSwitchAndMarksASecondRedirection) {
  EXPECT_EQ(parse_command_line("dir /sx").bad_switch, "/sx");
  EXPECT_EQ(parse_command_line("dir /").bad_switch, "/");
  EXPECT_TRUE(parse_command_line("dir >a >b").redirect_twice);
  EXPECT_FALSE(parse_command_line("dir >a").redirect_twice);
}

}  // namespace
}  // namespace qvb::dos

namespace qvb::dos {
namespace {

TEST(CommandTable, ChecksArgumentsAndSwitchesBeforeAnythingRuns) {
  struct Case {
    std::string_view line;
    std::string_view error;
  };
  // A well-formed switch the command does not take is reported in upper case, so "/w" becomes
  // "/W", while the malformed "/sw" is shown as typed.
  const std::vector<Case> cases = {
      {"md\\qvbackup", ""},
      {"md", "Required parameter missing"},
      {"md a b", "Too many parameters"},
      {"cd", ""},
      {"dir/s", ""},
      {"dir /w", "Invalid switch - /W"},
      {"dir /sw", "Invalid switch - /sw"},
      {"del", "Required parameter missing"},
      {"ren a", "Required parameter missing"},
      {"copy a b c", "Too many parameters"},
      {"ver", ""},
      {"ver x", "Too many parameters"},
      {"restore A: C:/s", ""},
      {"backup C: A:/s", "Invalid switch - /S"},
  };
  for (const Case& c : cases) {
    const CommandLine command = parse_command_line(c.line);
    const CommandRow* row = find_command(command.name);
    // ASSERT ends the test here, since the next line dereferences row.
    ASSERT_NE(row, nullptr) << c.line;
    EXPECT_EQ(argument_error(row->rules, command), c.error) << c.line;
  }
  EXPECT_EQ(find_command("DEL")->handler, find_command("ERASE")->handler);
  EXPECT_EQ(find_command("FORMAT"), nullptr);
}

}  // namespace
}  // namespace qvb::dos
