#include "worker/command_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "worker/number_text.h"

namespace qvb::worker {
namespace {

TEST(WorkerCommands, CopyToStagingPutsOneBackslashBetweenDirectoryAndName) {
  struct Case {
    std::string_view directory;
    std::string_view name;
    std::string_view line;
  };
  const Case cases[] = {
      {"C:\\", "COMMAND.COM", "copy C:\\COMMAND.COM \\qvbackup"},
      {"C:\\DOS", "EDIT.COM", "copy C:\\DOS\\EDIT.COM \\qvbackup"},
      // A short extension field keeps its blanks, which end up before " \qvbackup".
      {"C:\\DOCS", "README.   ", "copy C:\\DOCS\\README.    \\qvbackup"},
      // The root written as "\" became a blank in the listing parser.
      {" ", "X.TXT", "copy  \\X.TXT \\qvbackup"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(copy_to_staging_command(test.directory, test.name), test.line);
  }
}

TEST(WorkerCommands, TheStagingDirectoryIsMadeAsTheLineSpellsIt) {
  EXPECT_EQ(make_staging_command(), "md\\qvbackup");
}

TEST(WorkerCommands, TransferLinesKeepTheLetterAsTyped) {
  EXPECT_EQ(copy_to_target_command("A"), "copy *.* A:\\");
  EXPECT_EQ(copy_to_target_command("a"), "copy *.* a:\\");
  EXPECT_EQ(backup_command("C:", "a"), "backup C: a:");
}

TEST(WorkerCommands, ArchiveNameHasTwoYearDigitsInEveryCentury) {
  struct Case {
    int year;
    int month;
    int day;
    std::string_view name;
  };
  const Case cases[] = {
      {1994, 1, 30, "01-30-94.ZIP"},
      {1994, 2, 6, "02-06-94.ZIP"},
      {2000, 12, 31, "12-31-00.ZIP"},
      {2001, 3, 5, "03-05-01.ZIP"},
  };
  for (const Case& test : cases) {
    std::tm date{};
    date.tm_year = test.year - 1900;
    date.tm_mon = test.month - 1;
    date.tm_mday = test.day;
    EXPECT_EQ(archive_name(date), test.name);
  }
  EXPECT_EQ(archive_name_for_today().size(), 12U);
}

TEST(WorkerCommands, TotalTextIsWhatFollowsTheLastUsableClosingParenthesis) {
  struct Case {
    std::vector<std::string_view> lines;
    std::string_view total;
  };
  const Case cases[] = {
      {{" Directory of C:\\QVBACKUP", "        3 file(s)      12345 bytes"}, "      12345 bytes"},
      {{"no parenthesis here"}, "kept"},
      {{"ends in one)"}, "kept"},  // a ")" that ends the line is never taken
      {{"a)b)c"}, "c"},            // the second one decides
      {{"a)b)"}, "b)"},            // unless the second ends the line
      {{"NAME(1)  TXT", "        1 file(s)   99 bytes"}, "   99 bytes"},  // the summary comes later
  };
  for (const Case& test : cases) {
    std::string total = "kept";
    take_total_text(test.lines, total);
    EXPECT_EQ(total, test.total);
  }
}

TEST(WorkerCommands, DosNameDropsTheBlankExtensionAndItsPoint) {
  EXPECT_EQ(dos_name_of("COMMAND.COM"), "COMMAND.COM");
  EXPECT_EQ(dos_name_of("README.   "), "README");
  EXPECT_EQ(dos_name_of("A.B  "), "A.B");
}

TEST(NumberText, LeadingBlankOrMinusDigitsAndTrailingBlank) {
  EXPECT_EQ(number_text(94), " 94 ");
  EXPECT_EQ(number_text(-3), "-3 ");
  EXPECT_EQ(number_text(101.0F), " 101 ");
  EXPECT_EQ(number_text(0), " 0 ");
  // A real shows as the screen shows it: no leading zero, scaled from eight digits on.
  EXPECT_EQ(number_text(0.5F), " .5 ");
  EXPECT_EQ(number_text(-1.5F), "-1.5 ");
  EXPECT_EQ(number_text(10000000.0F), " 1E+07 ");
}

}  // namespace
}  // namespace qvb::worker
