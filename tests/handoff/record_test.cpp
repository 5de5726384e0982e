/*
 * Checks the text form of the hand-off record in both directions, and the item reader on its own.
 * Expected bytes are spelled out for writing; most parse tests then feed written text back with a
 * sentinel line added, as the worker leaves it. Items are matched to fields by order alone, so a
 * short file puts the sentinel into the first field that has no line of its own.
 */
#include "handoff/record.h"

#include <gtest/gtest.h>

#include <string>

namespace qvb::handoff {
namespace {

// Has neither the leading nor the trailing blank that format() puts around a number, so parsing
// must accept a bare number too.
std::string sentinel_line() {
  return std::to_string(kSentinel) + "\r\n";
}

TEST(HandoffFormat, WritesNumbersWithSignBlankAndTrailingBlank) {
  const Record record{94, 1, 30, 1, 0, "A"};
  EXPECT_EQ(format(record), " 94 \r\n 1 \r\n 30 \r\n 1 \r\n 0 \r\nA\r\n");
}

// The minus sign takes the place of the leading blank, so -3 gives "-3 " where 7 gives " 7 ". An
// empty drive text still gets its line end, which keeps the record at six lines.
TEST(HandoffFormat, WritesThreeDigitYearNegativeNumberAndEmptyDriveText) {
  const Record record{105, -3, 7, 0, 1, ""};
  EXPECT_EQ(format(record), " 105 \r\n-3 \r\n 7 \r\n 0 \r\n 1 \r\n\r\n");
}

TEST(HandoffParse, ReadsACompleteFileWithoutReachingTheSentinel) {
  const Record record = parse(format(Record{94, 1, 30, 1, 1, "A"}) + sentinel_line());
  EXPECT_EQ(record.start_year, 94);
  EXPECT_EQ(record.start_month, 1);
  EXPECT_EQ(record.start_day, 30);
  EXPECT_EQ(record.compression, 1);
  EXPECT_EQ(record.ini_exclusion, 1);
  EXPECT_EQ(record.drive_text, "A");
}

TEST(HandoffParse, MissingOrEmptyFileGivesTheSentinelAsStartYear) {
  // The worker appends the sentinel line to a file that was absent or empty.
  const Record record = parse(sentinel_line());
  EXPECT_EQ(record.start_year, kSentinel);
  EXPECT_EQ(record.start_month, 0);
  EXPECT_EQ(record.drive_text, "");
}

// The 94 fills the year, the sentinel fills the month, and the reads after that find nothing, so
// the other fields keep their defaults.
TEST(HandoffParse, FileOfOneLineGivesTheSentinelAsStartMonth) {
  const Record record = parse(" 94 \r\n" + sentinel_line());
  EXPECT_EQ(record.start_year, 94);
  EXPECT_EQ(record.start_month, kSentinel);
  EXPECT_EQ(record.start_day, 0);
  EXPECT_EQ(record.compression, 0);
  EXPECT_EQ(record.ini_exclusion, 0);
  EXPECT_EQ(record.drive_text, "");
}

// With no sentinel line either, no read succeeds and the record passed as second argument comes
// back unchanged.
TEST(HandoffParse, ReadPastTheEndKeepsTheStartValues) {
  const Record record = parse("", Record{1, 2, 3, 4, 5, "Z"});
  EXPECT_EQ(record.start_year, 1);
  EXPECT_EQ(record.ini_exclusion, 5);
  EXPECT_EQ(record.drive_text, "Z");
}

TEST(HandoffParse, DriveTextEndsAtAComma) {
  const Record record = parse(format(Record{101, 3, 5, 0, 0, "B,C"}) + sentinel_line());
  EXPECT_EQ(record.start_year, 101);
  EXPECT_EQ(record.drive_text, "B");
}

TEST(HandoffParse, EmptyDriveLineGivesEmptyText) {
  const Record record = parse(format(Record{94, 1, 30, 0, 0, ""}) + sentinel_line());
  EXPECT_EQ(record.drive_text, "");
  EXPECT_EQ(record.ini_exclusion, 0);
}

struct ItemCase {
  std::string contents;
  std::string first;
  std::string second;
};

TEST(ItemReader, ReadsTextItemsByTheItemRules) {
  // In the quoted case, what stands between the closing quote and the comma is dropped, so " tail"
  // appears in neither item.
  const ItemCase cases[] = {
      {"\r\nMS-DOS Version 6.22\r\n", "", "MS-DOS Version 6.22"},  // ver output: empty line first
      {"  lead, rest\r\n", "lead", "rest"},                        // leading blanks skipped
      {"\"a, b\" tail,x\r\n", "a, b", "x"},                        // quotes hold the comma
      {"a\nb\n", "a", "b"},                                        // LF alone ends a line too
      {"trail  \r\nz", "trail  ", "z"},                            // trailing blanks stay
  };
  for (const ItemCase& test : cases) {
    ItemReader reader(test.contents);
    // A value no case expects, so an expected empty item proves that the reader assigned it.
    std::string first = "unset";
    std::string second = "unset";
    EXPECT_TRUE(reader.read_text(first)) << test.contents;
    EXPECT_TRUE(reader.read_text(second)) << test.contents;
    EXPECT_EQ(first, test.first) << test.contents;
    EXPECT_EQ(second, test.second) << test.contents;
  }
}

TEST(ItemReader, NumberEndsAtABlankAndTheNextNumberFollowsOnTheSameLine) {
  ItemReader reader(" 12 34\r\n 7 \r\n");
  float value = -1;
  EXPECT_TRUE(reader.read_number(value));
  EXPECT_EQ(value, 12);
  EXPECT_TRUE(reader.read_number(value));
  EXPECT_EQ(value, 34);
  EXPECT_TRUE(reader.read_number(value));
  EXPECT_EQ(value, 7);
  // Only a blank and a line end can follow the 7; the failed read leaves the caller's value alone,
  // which parse() needs to keep its start values.
  EXPECT_FALSE(reader.read_number(value));
  EXPECT_EQ(value, 7);
  EXPECT_TRUE(reader.at_end());
}

}  // namespace
}  // namespace qvb::handoff
