// The DOS names a directory's host entries show under: kept 8.3 names and aliases that depend on
// their own host name only.
#include "dosfs/names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace qvb::dosfs {
namespace {

TEST(DosAlias, IsTwoCharactersOfTheBaseAHashOfTheNameAndTheCutExtension) {
  struct Case {
    const char* host_name;
    const char* alias;
  };
  for (const Case& c : std::vector<Case>{{"My Long File.text", "MYB8A8~1.TEX"},
                                         {"Long name.txt", "LO9E60~1.TXT"},
                                         {"x.tar.gz", "XT0879~1.GZ"},
                                         {"a+b", "A_D6BD~1"},
                                         {"name.", "NAD83D~1"},
                                         {"\xc3\x9c"
                                          "n\xc3\xaf"
                                          "code file.txt",
                                          "_N2AD7~1.TXT"},
                                         {"  .txt", "_2CCC~1.TXT"}}) {
    EXPECT_EQ(dos_alias(c.host_name), c.alias) << c.host_name;
    EXPECT_EQ(assign_dos_names({c.host_name}), std::vector<std::string>{c.alias}) << c.host_name;
  }
  // The hash reads the host name as it is, so names that differ in case only differ in alias.
  EXPECT_NE(dos_alias("Report.txt"), dos_alias("REPORT.txt"));
}

TEST(DosNames, AnAliasDoesNotDependOnTheOtherEntries) {
  const std::vector<std::vector<std::string_view>> neighbours = {
      {},
      {"report a.txt", "report c.txt"},
      {"report.txt", "REPORT.TXT", "Report b.txt"},
      {"report bb.txt", "report b.text", "aaa", "zzz.txt"},
  };
  for (const auto& others : neighbours) {
    std::vector<std::string_view> names = others;
    const std::size_t at = names.size() / 2;
    names.insert(names.begin() + static_cast<std::ptrdiff_t>(at), "report b.txt");
    EXPECT_EQ(assign_dos_names(names)[at], dos_alias("report b.txt")) << others.size();
  }
}

TEST(DosNames, KeptNamesStayAndOnlyARealCollisionCountsUp) {
  // A valid 8.3 name unique without regard to case keeps itself; twins in case both get aliases.
  EXPECT_EQ(assign_dos_names({"Report.TXT", "case.txt", "CASE.TXT"}),
            (std::vector<std::string>{"REPORT.TXT", dos_alias("case.txt"), dos_alias("CASE.TXT")}));
  // A kept name that spells an alias holds it; the aliased entry counts up, in any order given.
  EXPECT_EQ(assign_dos_names({"Long name.txt", "lo9e60~1.txt"}),
            (std::vector<std::string>{"LO9E60~2.TXT", "LO9E60~1.TXT"}));
  EXPECT_EQ(assign_dos_names({"LO9E60~1.TXT", "Long name.txt"}),
            (std::vector<std::string>{"LO9E60~1.TXT", "LO9E60~2.TXT"}));
  // A two-digit number shortens the base so that it stays eight characters.
  std::vector<std::string> kept;
  for (int n = 1; n <= 9; ++n) {
    kept.push_back("LO9E60~" + std::to_string(n) + ".TXT");
  }
  std::vector<std::string_view> names(kept.begin(), kept.end());
  names.emplace_back("Long name.txt");
  EXPECT_EQ(assign_dos_names(names).back(), "LO9E6~10.TXT");
}

TEST(DosNameOrder, IsTheOrderOfTheNamesAsTextsForSmallAndLargeDirectories) {
  std::mt19937 random(7);
  const std::string_view alphabet = "AB~.0_";
  for (const std::size_t count :
       {std::size_t{0}, std::size_t{1}, std::size_t{40}, std::size_t{3000}}) {
    std::vector<ShortName> names;
    for (std::size_t i = 0; i < count; ++i) {
      std::string text;
      const std::size_t length = 1 + random() % ShortName::kMostChars;
      for (std::size_t c = 0; c < length; ++c) {
        text.push_back(alphabet[random() % alphabet.size()]);
      }
      names.emplace_back(text);
    }
    const std::vector<std::uint32_t> order = dos_name_order(names);
    ASSERT_EQ(order.size(), count);
    for (std::size_t k = 1; k < order.size(); ++k) {
      ASSERT_LE(names[order[k - 1]].view(), names[order[k]].view()) << count << " at " << k;
    }
    std::vector<std::uint32_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end());
  }
}

}  // namespace
}  // namespace qvb::dosfs
