/*
 * Small hand-built selections are scanned and the reported pairs checked by slot, and a progress
 * bar is stepped row by row to see when its cells fill. Slots count from 1 in the order files are
 * added, so the position of an entry in a test's list is its expected slot number. A scan reports
 * pairs through one callback and finished rows through another, and also leaves its findings in
 * the selection, where a later scan of the same selection would meet them unless they are
 * forgotten first. The bar is tested apart from the scan and depends only on the file count and
 * the number of finished rows.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "worker/duplicate_scan.h"

namespace qvb::worker {
namespace {

// Adds the files in the order given, which fixes their slots. A refused file is reported with
// EXPECT_TRUE because ASSERT_TRUE cannot be used in a function that returns a value.
Selection selection_of(const std::vector<std::pair<std::string, std::string>>& files) {
  Selection selection;
  for (const auto& [directory, name] : files) {
    EXPECT_TRUE(selection.files.add(directory, name));
  }
  return selection;
}

// The duplicate list as names, slots 1..D.
std::vector<std::string_view> duplicate_names(const Selection& selection) {
  std::vector<std::string_view> names;
  // The list holds slot numbers, not text, so each name is looked up in the file list.
  for (const int slot : selection.duplicates) {
    names.push_back(selection.files.name(slot));
  }
  return names;
}

std::vector<DuplicatePair> scan(Selection& selection) {
  std::vector<DuplicatePair> pairs;
  scan_duplicates(
      selection, [&](const DuplicatePair& pair) { pairs.push_back(pair); }, [](int) {});
  return pairs;
}

// For each filled cell, the value of i after which it was filled.
std::vector<int> rows_filling_cells(int count) {
  ProgressBar bar(count);
  std::vector<int> rows;
  for (int i = 1; i <= count; ++i) {
    if (const auto filled = bar.finish_row()) {
      // The bar's count starts at 1, so filling the first cell yields 2, when rows is still empty.
      EXPECT_EQ(*filled, static_cast<int>(rows.size()) + 2) << "cells fill in order";
      rows.push_back(i);
    }
  }
  return rows;
}

// X.COM stands at slots 3, 7 and 9. Only (3, 7) is reported; the pairs with slot 9 add no second
// entry.
TEST(DuplicateScan, RecordsAThreeCopyNameOnceAtItsFirstTwoSlots) {
  Selection selection = selection_of({{"C:\\", "A.TXT"},
                                      {"C:\\", "B.TXT"},
                                      {"C:\\DOS", "X.COM"},
                                      {"C:\\", "C.TXT"},
                                      {"C:\\", "D.TXT"},
                                      {"C:\\", "E.TXT"},
                                      {"C:\\UTIL", "X.COM"},
                                      {"C:\\", "F.TXT"},
                                      {"C:\\GAMES", "X.COM"}});
  const auto pairs = scan(selection);
  ASSERT_EQ(pairs.size(), 1U);
  EXPECT_EQ(pairs[0].first, 3);
  EXPECT_EQ(pairs[0].second, 7);
  EXPECT_EQ(pairs[0].number, 1);
  EXPECT_EQ(duplicate_names(selection), std::vector<std::string_view>{"X.COM"});
}

// The order is by slot, not by alphabet: B.TXT starts at slot 1 and A.TXT at slot 2, so B.TXT gets
// number 1.
TEST(DuplicateScan, ListsNamesInTheOrderOfTheirFirstSlots) {
  Selection selection = selection_of({{"C:\\ONE", "B.TXT"},
                                      {"C:\\ONE", "A.TXT"},
                                      {"C:\\ONE", "C.TXT"},
                                      {"C:\\TWO", "B.TXT"},
                                      {"C:\\TWO", "A.TXT"}});
  const auto pairs = scan(selection);
  ASSERT_EQ(pairs.size(), 2U);
  EXPECT_EQ(duplicate_names(selection), (std::vector<std::string_view>{"B.TXT", "A.TXT"}));
  EXPECT_EQ(pairs[0].first, 1);
  EXPECT_EQ(pairs[0].second, 4);
  EXPECT_EQ(pairs[1].first, 2);
  EXPECT_EQ(pairs[1].second, 5);
  EXPECT_EQ(pairs[1].number, 2);
}

TEST(DuplicateScan, NeverPairsNamesThatDifferInCaseOrTrailingBlanks) {
  Selection selection = selection_of({{"C:\\ONE", "README.TXT"},
                                      {"C:\\TWO", "readme.TXT"},
                                      {"C:\\ONE", "NOTES.   "},
                                      {"C:\\TWO", "NOTES.  "},
                                      {"C:\\ONE", "ONE.TXT"}});
  EXPECT_TRUE(scan(selection).empty());
  EXPECT_TRUE(selection.duplicates.empty());
}

// The row callback must run even for a row without a pair, since the bar advances by finished
// rows.
TEST(DuplicateScan, FindsNothingInASingleFileAndCallsTheRowHookForEveryRow) {
  Selection selection = selection_of({{"C:\\", "A.TXT"}});
  std::vector<int> rows;
  scan_duplicates(
      selection, [](const DuplicatePair&) { FAIL() << "no pair in one file"; },
      [&](int row) { rows.push_back(row); });
  EXPECT_EQ(rows, std::vector<int>{1});
  EXPECT_TRUE(selection.duplicates.empty());
}

// X.TXT gives (1, 4) and Y.TXT gives (2, 3), though Y.TXT's second copy comes earlier. Numbers are
// compared too, so numbering must start over after forgetting.
TEST(DuplicateScan, ASecondScanAfterForgettingMeetsTheSamePairs) {
  Selection selection = selection_of({{"C:\\A", "X.TXT"},
                                      {"C:\\A", "Y.TXT"},
                                      {"C:\\B", "Y.TXT"},
                                      {"C:\\B", "X.TXT"},
                                      {"C:\\C", "X.TXT"}});
  const auto first = scan(selection);
  forget_duplicates(selection);
  EXPECT_TRUE(selection.duplicates.empty());
  const auto second = scan(selection);
  ASSERT_EQ(first.size(), second.size());
  for (std::size_t k = 0; k < first.size(); ++k) {
    EXPECT_EQ(first[k].first, second[k].first);
    EXPECT_EQ(first[k].second, second[k].second);
    EXPECT_EQ(first[k].number, second[k].number);
  }
}

// With 49 files the step is 0.98, whose whole part is 0. No finished row count equals 0, so the
// bar never gets past its first cell.
TEST(ProgressBar, StaysEmptyBelowFiftyFiles) {
  for (const int count : {1, 2, 49}) {
    EXPECT_TRUE(rows_filling_cells(count).empty()) << count;
  }
}

// Cell k fills after row floor(k x step). With 75 files, cell 5 gives 7.5 and so row 7. With 70
// files the product must not be rounded to a float: 5 x step would become exactly 7, and the cell
// would fill a row late.
TEST(ProgressBar, FillsCellsAtTheRowsTheStepYields) {
  struct TestCase {
    int count;
    std::vector<int> first_rows;  // rows filling cells 1, 2, ...
    int fifth_row;
    int last_row;  // the row filling cell 50
  };
  const std::vector<TestCase> cases = {
      {50, {1, 2, 3}, 5, 50},
      // 70 / 50 as a float lies just below 1.4, so 5 x step is just below 7.
      {70, {1, 2, 4}, 6, 69},
      // 1.5 exactly.
      {75, {1, 3, 4, 6, 7, 9}, 7, 75},
      {100, {2, 4, 6}, 10, 100},
  };
  for (const TestCase& test : cases) {
    const auto rows = rows_filling_cells(test.count);
    // Stops here on a short result, because the fixed indexes 4 and 49 below would read past the
    // end.
    ASSERT_EQ(rows.size(), 50U) << test.count;
    for (std::size_t k = 0; k < test.first_rows.size(); ++k) {
      EXPECT_EQ(rows[k], test.first_rows[k]) << test.count << " cell " << k + 1;
    }
    EXPECT_EQ(rows[4], test.fifth_row) << test.count;
    EXPECT_EQ(rows[49], test.last_row) << test.count;
  }
}

TEST(ProgressBar, HoldsTheStepAsASinglePrecisionValue) {
  const ProgressBar bar(70);
  // Exact equality holds because 70 / 50 in single precision rounds to the same float as the
  // literal. Widening it to double then shows that it lies below 1.4.
  EXPECT_EQ(bar.step(), 1.4F);
  EXPECT_LT(static_cast<double>(bar.step()), 1.4);
  EXPECT_EQ(bar.filled(), 1);
  EXPECT_EQ(bar.rows_done(), 0);
}

}  // namespace
}  // namespace qvb::worker
