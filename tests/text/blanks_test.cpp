/*
 * Runs skip_blanks and trim_blanks over one table of texts: the first drops blanks at the front
 * only, the second at both ends.
 */
#include "text/blanks.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace qvb::text {
namespace {

TEST(Blanks, SpacesAndTabsAreTrimmedAndNothingElse) {
  struct Case {
    std::string_view text;
    std::string_view skipped;
    std::string_view trimmed;
  };
  // Blanks inside the text stay: " a b " gives "a b " skipped and "a b" trimmed.
  const std::vector<Case> cases = {
      {"", "", ""},
      {" \t ", "", ""},
      {"\t exit \t", "exit \t", "exit"},
      {"dir /s", "dir /s", "dir /s"},
      {" a b ", "a b ", "a b"},
      // A line end or a non-breaking space is text, not a blank.
      {"\r\n x", "\r\n x", "\r\n x"},
      {"\xff"
       "x\xff",
       "\xff"
       "x\xff",
       "\xff"
       "x\xff"},
  };
  for (const Case& c : cases) {
    // EXPECT_EQ does not stop the loop, so the text streamed here tells which case failed.
    EXPECT_EQ(skip_blanks(c.text), c.skipped) << c.text;
    EXPECT_EQ(trim_blanks(c.text), c.trimmed) << c.text;
  }
}

}  // namespace
}  // namespace qvb::text
