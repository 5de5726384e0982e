// The duplicate scan against the scan as it is defined: every ordered pair (i, j) of slots, a
// linear search of the duplicate list for each pair of equal names, and the bar's cells by the
// step N / 50 held as a 32-bit float. Both write one log of what the screen shows, in order:
// each report line with its number, and each cell with the row after which it is filled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "worker/duplicate_scan.h"

namespace qvb::worker {
namespace {

struct File {
  std::string directory;
  std::string name;
};

std::string report_entry(int number,
                         std::string_view name,
                         std::string_view first,
                         std::string_view second) {
  return "duplicate " + std::to_string(number) + ": " + std::string(name) +
         " found in directories " + std::string(first) + " and " + std::string(second);
}

std::string cell_entry(int row, int column) {
  return "cell at column " + std::to_string(column) + " after row " + std::to_string(row);
}

// floor(k * step) taken from the float's own bits, with no floating-point product: a float is
// a 24-bit whole mantissa times a power of two.
long long floor_of_product(int k, float step) {
  int exponent = 0;
  const float fraction = std::frexp(step, &exponent);
  const auto mantissa = static_cast<long long>(std::ldexp(fraction, 24));
  const long long product = k * mantissa;
  const int shift = exponent - 24;
  return shift >= 0 ? product << shift : product >> -shift;
}

// The reference: the literal pairwise scan.
std::vector<std::string> pairwise_scan(const std::vector<File>& files) {
  const int count = static_cast<int>(files.size());
  std::vector<std::string> duplicate_list;
  std::vector<std::string> log;
  const float step = static_cast<float>(count) / 50.0F;
  int filled = 1;
  int rows_done = 0;
  for (int i = 1; i <= count; ++i) {
    const File& first = files[static_cast<std::size_t>(i - 1)];
    for (int j = 1; j <= count; ++j) {
      const File& second = files[static_cast<std::size_t>(j - 1)];
      if (i == j || first.name != second.name) {
        continue;
      }
      if (std::find(duplicate_list.begin(), duplicate_list.end(), second.name) !=
          duplicate_list.end()) {
        continue;
      }
      duplicate_list.push_back(first.name);
      log.push_back(report_entry(static_cast<int>(duplicate_list.size()), first.name,
                                 first.directory, second.directory));
    }
    rows_done += 1;
    if (floor_of_product(filled, step) == rows_done) {
      filled += 1;
      log.push_back(cell_entry(i, 13 + filled));
    }
  }
  log.push_back("D = " + std::to_string(duplicate_list.size()));
  return log;
}

std::vector<std::string> linear_scan(Selection& selection) {
  std::vector<std::string> log;
  ProgressBar bar(selection.files.count());
  forget_duplicates(selection);
  scan_duplicates(
      selection,
      [&](const DuplicatePair& pair) {
        log.push_back(report_entry(pair.number, selection.files.name(pair.first),
                                   selection.files.directory(pair.first),
                                   selection.files.directory(pair.second)));
      },
      [&](int row) {
        if (const auto filled = bar.finish_row()) {
          log.push_back(cell_entry(row, ProgressBar::kColumnBase + *filled));
        }
      });
  log.push_back("D = " + std::to_string(selection.duplicates.size()));
  return log;
}

// `count` files whose names come from a pool of `distinct` names, so that names standing once,
// twice and three or more times all occur. Pool names come in families that differ only in
// letter case or in the blanks of the extension field, which are different names.
std::vector<File> random_files(std::mt19937& random, int count, int distinct) {
  const std::vector<std::string> directories = {
      "C:\\", " ", "C:\\DOS", " C:\\OS2",
      "C:\\" + std::string(40, 'D') + "\\" + std::string(30, 'E')};
  const std::vector<std::string> extensions = {"TXT", "txt", "TX ", "   ", "T  "};
  std::vector<std::string> pool;
  for (int k = 0; k < distinct; ++k) {
    // F7.TXT, f7.TXT, F7.TX  (or F7.   , F7.T  ), F7.txt
    const std::string base = (k % 4 == 1 ? "f" : "F") + std::to_string(k / 4);
    const std::size_t extension = k % 4 == 2 ? 2 + k % 3 : k % 4 == 3 ? 1 : 0;
    pool.push_back(base + "." + extensions[extension]);
  }
  std::uniform_int_distribution<std::size_t> pick_name(0, pool.size() - 1);
  std::uniform_int_distribution<std::size_t> pick_directory(0, directories.size() - 1);
  std::vector<File> files;
  for (int k = 0; k < count; ++k) {
    files.push_back({directories[pick_directory(random)], pool[pick_name(random)]});
  }
  return files;
}

void expect_same_as_pairwise(const std::vector<File>& files) {
  Selection selection;
  for (const File& file : files) {
    ASSERT_TRUE(selection.files.add(file.directory, file.name));
  }
  const std::vector<std::string> expected = pairwise_scan(files);
  EXPECT_EQ(linear_scan(selection), expected);
  // The resolution walk scans again over the same lists and meets the same pairs.
  EXPECT_EQ(linear_scan(selection), expected);
}

TEST(DuplicateScanDifferential, MatchesThePairwiseScanAtTheBarsEdgeCounts) {
  for (const int count : {1, 2, 3, 49, 50, 51, 70, 75, 99, 100, 101, 310, 311, 312}) {
    for (const int distinct : {1, count / 3 + 1, count}) {
      SCOPED_TRACE(testing::Message() << count << " files, " << distinct << " names");
      std::mt19937 random(static_cast<unsigned>(count * 1000 + distinct));
      expect_same_as_pairwise(random_files(random, count, distinct));
    }
  }
}

TEST(DuplicateScanDifferential, MatchesThePairwiseScanOnRandomListsOfUpToFourThousandFiles) {
  std::mt19937 random(17);
  std::uniform_int_distribution<int> pick_count(1, 3000);
  std::uniform_real_distribution<double> pick_share(0.05, 1.5);
  for (int round = 0; round < 16; ++round) {
    const int count = round == 0 ? 4000 : pick_count(random);
    const int distinct = std::max(1, static_cast<int>(count * pick_share(random)));
    SCOPED_TRACE(testing::Message()
                 << "round " << round << ": " << count << " files, " << distinct << " names");
    expect_same_as_pairwise(random_files(random, count, distinct));
  }
}

TEST(DuplicateScanDifferential, TheReferenceBarFollowsTheStepRule) {
  // The Part's own cases, so the reference is not wrong alike: 70 / 50 as a float lies just
  // below 1.4, so 5 x step lies just below 7 and the fifth cell follows row 6.
  EXPECT_EQ(floor_of_product(5, 70.0F / 50.0F), 6);
  EXPECT_EQ(floor_of_product(50, 70.0F / 50.0F), 69);
  EXPECT_EQ(floor_of_product(3, 75.0F / 50.0F), 4);
  EXPECT_EQ(floor_of_product(1, 49.0F / 50.0F), 0);
}

}  // namespace
}  // namespace qvb::worker
