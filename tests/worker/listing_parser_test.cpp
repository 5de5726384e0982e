#include "worker/listing_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvb::worker {
namespace {

constexpr std::string_view kMsDos62 = "MS-DOS Version 6.2";
constexpr std::string_view kPcDos63 = "PC DOS Version 6.3";
constexpr std::string_view kOs2 = "The Operating Syst";
constexpr std::string_view kStandard = "MS-DOS Version 5.0";

// Month column of each layout; day and year follow at +3 and +6 (mm-dd-yy).
int month_column(std::string_view version) {
  return layout_for(version).month_column;
}

// An entry line: base in columns 1-8, extension in 10-12, "mm-dd-yy" from the layout's month
// column, `marker` from column 14 ("<DIR>" for directories), 40 columns in all.
std::string entry(std::string_view version,
                  std::string_view base,
                  std::string_view ext,
                  std::string_view date,
                  std::string_view marker = "") {
  std::string line(40, ' ');
  line.replace(0, base.size(), base);
  line.replace(9, ext.size(), ext);
  if (!marker.empty()) {
    line.replace(13, marker.size(), marker);
  }
  line.replace(static_cast<std::size_t>(month_column(version) - 1), date.size(), date);
  return line;
}

struct ParseOutcome {
  Selection selection;
  std::vector<std::string> printed;
};

ParseOutcome parse(std::string_view version,
                   const handoff::Record& start,
                   const std::vector<std::string>& lines,
                   int capacity = kCapacity) {
  ParseOutcome run;
  run.selection.files = SelectedFiles(capacity);
  ListingParser parser(version, start, run.selection);
  for (const std::string& line : lines) {
    if (const std::optional<FileLine> printed = parser.feed(line)) {
      run.printed.push_back(printed->text());
    }
  }
  return run;
}

std::vector<std::string> selected_names(const Selection& selection) {
  std::vector<std::string> names;
  for (int i = 1; i <= selection.files.count(); ++i) {
    names.emplace_back(selection.files.name(i));
  }
  return names;
}

const handoff::Record kJan30of94{94, 1, 30, 1, 0, "A"};

TEST(ListingLayout, IsChosenByTheFirstEighteenCharactersExactly) {
  struct Case {
    std::string_view version;
    LayoutKind kind;
  };
  const Case cases[] = {
      {"MS-DOS Version 6.2", LayoutKind::MsDos62},  // 6.22 cut to 18 characters
      {"PC DOS Version 6.3", LayoutKind::PcDos63},
      {"The Operating Syst", LayoutKind::Os2},
      {"MS-DOS Version 5.0", LayoutKind::Standard},
      {"MS-DOS Version 6.0", LayoutKind::Standard},
      {"ms-dos Version 6.2", LayoutKind::Standard},  // case counts
      {"", LayoutKind::Standard},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(layout_for(test.version).kind, test.kind) << test.version;
  }
}

TEST(ListingParser, SelectsAnMsDos62EntryWithItsDirectoryAndPrintsTheFileLine) {
  const ParseOutcome run = parse(kMsDos62, kJan30of94,
                                 {" Volume in drive C has no label", "Directory of C:\\",
                                  entry(kMsDos62, "COMMAND", "COM", "05-31-94")});
  ASSERT_EQ(run.selection.files.count(), 1);
  EXPECT_EQ(run.selection.files.name(1), "COMMAND.COM");
  EXPECT_EQ(run.selection.files.directory(1), "C:\\");
  EXPECT_EQ(run.selection.source_drive, "C:");
  ASSERT_EQ(run.printed.size(), 1U);
  EXPECT_EQ(run.printed[0], "COMMAND.COM    5 / 31 / 94 in directory C:\\");
}

TEST(ListingParser, TakesEntriesOnOrAfterTheStartDateInEveryLayout) {
  struct Case {
    handoff::Record start;
    std::string_view date;
    bool taken;
  };
  const Case cases[] = {
      {kJan30of94, "01-30-94", true},  // on the start date
      {kJan30of94, "01-29-94", false},
      {kJan30of94, "12-31-93", false},
      {kJan30of94, "02-01-94", true},
      {kJan30of94, "01-01-95", true},
      {{99, 12, 31, 0, 0, "A"}, "01-01-00", true},  // 00 counts as 100
      {{99, 12, 31, 0, 0, "A"}, "12-30-99", false},
      {{101, 3, 5, 0, 0, "A"}, "12-31-99", false},
      {{101, 3, 5, 0, 0, "A"}, "03-05-01", true},
      // The pivot: 49 is the last two-digit year of the 2000s, 50 the first of the 1900s.
      {{148, 12, 31, 0, 0, "A"}, "01-01-49", true},
      {{148, 12, 31, 0, 0, "A"}, "01-01-50", false},
      {{149, 12, 31, 0, 0, "A"}, "12-31-49", true},
      {{50, 1, 1, 0, 0, "A"}, "12-31-49", true},
      {kJan30of94, "13-01-94", false},  // month above 12 is dropped after the date test
  };
  for (const std::string_view version : {kMsDos62, kPcDos63, kOs2, kStandard}) {
    for (const Case& test : cases) {
      const ParseOutcome run =
          parse(version, test.start,
                {"Directory of C:\\DOCS", entry(version, "REPORT", "TXT", test.date)});
      EXPECT_EQ(run.selection.files.count(), test.taken ? 1 : 0) << version << " " << test.date;
    }
  }
}

TEST(ListingParser, TensAndUnitsMonthReadsABlankTensAsZero) {
  const ParseOutcome run =
      parse(kStandard, kJan30of94, {"Directory of C:\\", entry(kStandard, "A", "TXT", " 7-04-94")});
  ASSERT_EQ(run.printed.size(), 1U);
  EXPECT_EQ(run.printed[0], "A.TXT          7 / 4 / 94 in directory C:\\");
}

TEST(ListingParser, ShortLineKeepsTheDateFieldsOfTheLineBefore) {
  // Under the MS-DOS 6.2 layout a 30-column line has the month (28-29) but no day or year.
  std::string short_line = entry(kMsDos62, "NOTES", "TXT", "06").substr(0, 30);
  const ParseOutcome run =
      parse(kMsDos62, kJan30of94,
            {"Directory of C:\\", entry(kMsDos62, "FIRST", "TXT", "05-31-94"), short_line});
  ASSERT_EQ(run.printed.size(), 2U);
  EXPECT_EQ(run.printed[1], "NOTES.TXT      6 / 31 / 94 in directory C:\\");
}

TEST(ListingParser, LineEndingInsideTheYearKeepsTheYearOfTheLineBeforeInEveryLayout) {
  for (const std::string_view version : {kMsDos62, kPcDos63, kOs2, kStandard}) {
    // Cut after the first year column: month and day are new, the year is the earlier one.
    const std::string cut = entry(version, "NOTES", "TXT", "06-15-99")
                                .substr(0, static_cast<std::size_t>(month_column(version) + 6));
    const ParseOutcome run =
        parse(version, kJan30of94,
              {"Directory of C:\\", entry(version, "FIRST", "TXT", "05-31-95"), cut});
    ASSERT_EQ(run.printed.size(), 2U) << version;
    EXPECT_EQ(run.printed[1], "NOTES.TXT      6 / 15 / 95 in directory C:\\") << version;
  }
}

TEST(ListingParser, LineEndingBetweenTheMonthColumnsKeepsTheWholeMonthOfTheLineBefore) {
  struct Case {
    std::string_view version;
    std::string earlier;  // the entry line before
    std::string cut;      // a line that ends after the first month column
    std::vector<std::string> printed;
  };
  // Ends after the tens digit "1": a new tens with the earlier units would read 19 (dropped).
  const auto cut_after_tens = [](std::string_view version) {
    return entry(version, "NOTES", "TXT", "1")
        .substr(0, static_cast<std::size_t>(month_column(version)));
  };
  const auto notes_case = [&](std::string_view version) {
    return Case{version,
                entry(version, "FIRST", "TXT", "09-30-94"),
                cut_after_tens(version),
                {"FIRST.TXT      9 / 30 / 94 in directory C:\\",
                 "NOTES.TXT      9 / 30 / 94 in directory C:\\"}};
  };
  const std::vector<Case> cases = {
      notes_case(kMsDos62),
      notes_case(kPcDos63),
      notes_case(kOs2),
      notes_case(kStandard),
      // A volume line of 26 characters reaches only the first month column (26) of this layout:
      // month, day and year all stay those of the entry before, which is too old. A new tens
      // with the earlier units would date it 11/15/94 and select it.
      {kPcDos63, entry(kPcDos63, "FIRST", "TXT", "01-15-94"), "Volume in drive C is DATA1", {}},
  };
  for (const Case& c : cases) {
    const ParseOutcome run = parse(c.version, kJan30of94, {"Directory of C:\\", c.earlier, c.cut});
    EXPECT_EQ(run.printed, c.printed) << c.version << " [" << c.cut << "]";
  }
}

TEST(ListingParser, DropsLinesOfTwentyColumnsAndDecodesLinesOfTwentyOne) {
  // The standard layout's date lies beyond column 21, so the 21-column line keeps the earlier date.
  const std::string first = entry(kStandard, "FIRST", "TXT", "05-31-94");
  const ParseOutcome run =
      parse(kStandard, kJan30of94,
            {"Directory of C:\\", first, first.substr(0, 20), "SECOND   TXT        1"});
  EXPECT_EQ(selected_names(run.selection), (std::vector<std::string>{"FIRST.TXT", "SECOND.TXT"}));
}

TEST(ListingParser, HeadingLinesSetTheDirectoryInBothShapes) {
  const std::string file = entry(kOs2, "OS2", "INI", "05-31-94");
  const ParseOutcome os2 = parse(kOs2, kJan30of94, {" Directory of C:\\OS2", file});
  ASSERT_EQ(os2.selection.files.count(), 1);
  EXPECT_EQ(os2.selection.files.directory(1), " C:\\OS2");
  EXPECT_EQ(os2.selection.source_drive, " C");

  // Elsewhere a line beginning with a blank is dropped, heading or not.
  const std::string std_file = entry(kStandard, "X", "TXT", "05-31-94");
  const ParseOutcome standard =
      parse(kStandard, kJan30of94, {"Directory of C:\\DOCS", " Directory of C:\\OS2", std_file});
  ASSERT_EQ(standard.selection.files.count(), 1);
  EXPECT_EQ(standard.selection.files.directory(1), "C:\\DOCS");
}

TEST(ListingParser, HeadingOfThirteenColumnsEmptiesTheDirectoryAndShorterOnesKeepIt) {
  const std::string file = entry(kStandard, "X", "TXT", "05-31-94");
  const ParseOutcome empty =
      parse(kStandard, kJan30of94, {"Directory of C:\\", "Directory of ", file});
  EXPECT_EQ(empty.selection.files.directory(1), "");
  const ParseOutcome kept =
      parse(kStandard, kJan30of94, {"Directory of C:\\", "Directory o", file});
  EXPECT_EQ(kept.selection.files.directory(1), "C:\\");
}

TEST(ListingParser, LongHeadingIsNeverSelectedThoughItDecodesAsADate) {
  // Columns 24-31 of this heading read "01-01-99": the name "Directory. of" drops it.
  const ParseOutcome run =
      parse(kStandard, kJan30of94, {"Directory of C:\\AAAAAA\\01-01-99\\X", "Directory of C:\\"});
  EXPECT_EQ(run.selection.files.count(), 0);
}

TEST(ListingParser, AppliesTheExclusionsInOrder) {
  const handoff::Record excluding{94, 1, 30, 1, 1, "A"};
  const ParseOutcome run = parse(
      kStandard, excluding,
      {"Directory of C:\\",
       entry(kStandard, "SUBDIR", "INI", "05-31-94", "<DIR>"),  // directory: not counted as .INI
       entry(kStandard, "WIN", "INI", "05-31-94"),              // counted, dropped
       entry(kStandard, "ODD", "INI", "13-31-94"),              // .INI comes before the month test
       entry(kStandard, "win", "ini", "05-31-94"),              // small letters: selected
       entry(kStandard, "SHZLWPKV", "XQW", "05-31-94"),
       entry(kStandard, "QVDATE", "DAT", "05-31-94"),
       entry(kStandard, "386SPART", "SWP", "05-31-94"), entry(kStandard, "swap", "swp", "05-31-94"),
       entry(kStandard, "README", "", "05-31-94")});
  EXPECT_EQ(run.selection.ini_excluded, 2);
  EXPECT_EQ(selected_names(run.selection), (std::vector<std::string>{"win.ini", "README.   "}));
}

TEST(ListingParser, IniFilesAreSelectedWhenNotExcluded) {
  const ParseOutcome run = parse(kStandard, kJan30of94,
                                 {"Directory of C:\\", entry(kStandard, "WIN", "INI", "05-31-94")});
  EXPECT_EQ(run.selection.files.count(), 1);
  EXPECT_EQ(run.selection.ini_excluded, 0);
}

TEST(ListingParser, ColumnThirtyThreeHoldingEDropsTheLine) {
  std::string line = entry(kStandard, "X", "TXT", "05-31-94");
  line[32] = 'e';
  EXPECT_EQ(parse(kStandard, kJan30of94, {"Directory of C:\\", line}).selection.files.count(), 0);
}

TEST(ListingParser, DirectoryMarkerDropsBeforeTheDateTestInPcDosAndOs2) {
  for (const std::string_view version : {kPcDos63, kOs2}) {
    const ParseOutcome run =
        parse(version, {94, 1, 30, 0, 1, "A"},
              {"Directory of C:\\", entry(version, "DOS", "INI", "05-31-94", "<"),
               entry(version, "DOS", "TXT", "05-31-94", "<DIR>")});
    EXPECT_EQ(run.selection.files.count(), 0) << version;
    EXPECT_EQ(run.selection.ini_excluded, 0) << version;
  }
}

TEST(ListingParser, RootWrittenAsBackslashBecomesABlank) {
  const ParseOutcome run =
      parse(kStandard, kJan30of94, {"Directory of \\", entry(kStandard, "X", "TXT", "05-31-94")});
  ASSERT_EQ(run.selection.files.count(), 1);
  EXPECT_EQ(run.selection.files.directory(1), " ");
}

TEST(ListingParser, LongNamesMoveToTheFollowingPrintZone) {
  // Standard-layout lines written by hand: the name runs past column 9.
  auto line = [](std::string_view prefix) {
    std::string text(40, ' ');
    text.replace(0, prefix.size(), prefix);
    text.replace(23, 8, "05-31-94");
    return text;
  };
  const ParseOutcome run =
      parse(kStandard, kJan30of94, {"Directory of C:\\", line("ABCDEFGHI XY"), line("ABCDEFGHIJ")});
  ASSERT_EQ(run.printed.size(), 2U);
  // A 13-character name is padded to column 14, a 14-character one to the zone at column 29.
  EXPECT_EQ(run.printed[0].substr(0, 18), "ABCDEFGHI. XY  5 /");
  EXPECT_EQ(run.printed[1].substr(0, 14), "ABCDEFGHIJ.J  ");
  EXPECT_EQ(run.printed[1].find(" 5 /"), 28U);
}

TEST(ListingParser, CountsEveryQualifiedFileButTakesOnlyWhatTheListsHold) {
  std::vector<std::string> lines{"Directory of C:\\"};
  for (int i = 0; i < 8; ++i) {
    lines.push_back(entry(kStandard, "F" + std::to_string(i), "TXT", "05-31-94"));
  }
  const ParseOutcome run = parse(kStandard, kJan30of94, lines, 5);
  EXPECT_EQ(run.selection.qualified, 8);
  EXPECT_EQ(run.selection.files.count(), 5);
  EXPECT_EQ(run.selection.files.name(5), "F4.TXT");
  EXPECT_EQ(run.printed.size(), 5U);
}

// The directories a listing shows as entries but lists under no heading of their own: those it
// could not read (and links to directories, which are never entered); "." and ".." are none.
TEST(ListingParser, NamesTheDirectoriesShownButNeverListed) {
  Selection selection;
  ListingParser parser(kStandard, kJan30of94, selection);
  for (const std::string& line : {
           std::string("Directory of C:\\"),
           entry(kStandard, "DOCS", "", "01-01-94", "<DIR>"),
           entry(kStandard, "SECRET", "", "01-01-94", "<DIR>"),
           entry(kStandard, "OLD", "BAK", "01-01-94", "<DIR>"),
           entry(kStandard, "REPORT", "TXT", "01-01-94"),
           std::string("Directory of C:\\DOCS"),
           entry(kStandard, ".", "", "01-01-94", "<DIR>"),
           entry(kStandard, "..", "", "01-01-94", "<DIR>"),
           entry(kStandard, "DEEP", "", "01-01-94", "<DIR>"),
       }) {
    (void)parser.feed(line);
  }
  EXPECT_EQ(parser.directories_not_listed(),
            (std::vector<std::string>{"C:\\SECRET", "C:\\OLD.BAK", "C:\\DOCS\\DEEP"}));
}

TEST(SplitLines, DropsTheCarriageReturnOfEachLine) {
  EXPECT_EQ(split_lines("a\r\nb\n\r\nc"), (std::vector<std::string_view>{"a", "b", "", "c"}));
  EXPECT_TRUE(split_lines("").empty());
}

}  // namespace
}  // namespace qvb::worker
