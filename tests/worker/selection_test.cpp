/*
 * Checks the numbered list of selected files: slots count from 1 in the order of adding, and slot
 * 0 reads as empty. Two files may share a name, and the list then links the first slot of that
 * name to its second, with 0 meaning no link.
 */
#include "worker/selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvb::worker {
namespace {

TEST(SelectedFiles, KeepsEachSlotsDirectoryAndNameAsGivenWithSlotZeroEmpty) {
  SelectedFiles files;
  const std::string deep = "C:\\" + std::string(200, 'D');
  // Trailing blanks, a blank directory, an empty name and very long strings must come back
  // unchanged, neither trimmed nor cut.
  const std::vector<std::pair<std::string, std::string>> given = {
      {"C:\\", "COMMAND.COM"}, {"C:\\", "NOTES.   "}, {" ", "A.TXT"},
      {deep, "A.TXT"},         {"C:\\", ""},          {"C:\\", std::string(300, 'N') + ".TXT"},
  };
  for (const auto& [directory, name] : given) {
    ASSERT_TRUE(files.add(directory, name));
  }
  ASSERT_EQ(files.count(), 6);
  for (int slot = 1; slot <= files.count(); ++slot) {
    EXPECT_EQ(files.directory(slot), given[static_cast<std::size_t>(slot - 1)].first) << slot;
    EXPECT_EQ(files.name(slot), given[static_cast<std::size_t>(slot - 1)].second) << slot;
  }
  EXPECT_EQ(files.name(0), "");
  EXPECT_EQ(files.directory(0), "");
}

TEST(SelectedFiles, GivesTheFirstSlotOfANameItsSecondSlotOnly) {
  SelectedFiles files;
  // Slots:           1        2        3        4        5        6        7        8
  for (const char* name : {"X.COM", "x.COM", "Y.TX ", "X.COM", "Y.TX", "X.COM", "Y.TX ", "Z.C"}) {
    ASSERT_TRUE(files.add("C:\\", name));
  }
  // X.COM is in slots 1, 4 and 6: slot 1 gives 4, but slot 4 gives 0 although 6 follows. Case and
  // trailing blanks tell names apart, so x.COM and Y.TX without its blank stay unlinked.
  const std::vector<int> second = {0, 4, 0, 7, 0, 0, 0, 0, 0};
  for (int slot = 0; slot <= files.count(); ++slot) {
    EXPECT_EQ(files.second_slot(slot), second[static_cast<std::size_t>(slot)]) << slot;
  }
}

TEST(SelectedFiles, KeepsTheNamesOfManyFilesApartAsItsIndexGrows) {
  SelectedFiles files;
  constexpr int kDistinct = 50'000;
  // The second round repeats the names under another directory, so the links must come from the
  // name alone.
  for (int round = 0; round < 2; ++round) {
    for (int k = 0; k < kDistinct; ++k) {
      ASSERT_TRUE(files.add("C:\\D" + std::to_string(round), "F" + std::to_string(k) + ".TXT"));
    }
  }
  for (int slot = 1; slot <= kDistinct; ++slot) {
    ASSERT_EQ(files.second_slot(slot), slot + kDistinct) << slot;
    ASSERT_EQ(files.second_slot(slot + kDistinct), 0) << slot;
  }
  EXPECT_EQ(files.directory(kDistinct + 1), "C:\\D1");
}

TEST(SelectedFiles, RefusesAFileAtItsCapacityAndKeepsWhatItHolds) {
  SelectedFiles files(2);
  EXPECT_EQ(files.capacity(), 2);
  ASSERT_TRUE(files.add("C:\\", "A.TXT"));
  ASSERT_TRUE(files.add("C:\\SUB", "B.TXT"));
  EXPECT_FALSE(files.add("C:\\OTHER", "A.TXT"));
  EXPECT_EQ(files.count(), 2);
  EXPECT_EQ(files.name(2), "B.TXT");
  EXPECT_EQ(files.directory(2), "C:\\SUB");
  // The refused file repeats slot 1's name, so a 0 here shows that the refusal left no link
  // behind.
  EXPECT_EQ(files.second_slot(1), 0);
  EXPECT_EQ(SelectedFiles().capacity(), 10'000'000);
}

}  // namespace
}  // namespace qvb::worker
