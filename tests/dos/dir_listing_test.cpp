#include "dos/dir_listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "tests/support/files.h"

namespace qvb::dos {
namespace {

using test::local_time;

// Columns counted from 1, as the listing parser counts them.
std::string columns(const std::string& line, int first, int last) {
  return line.substr(static_cast<std::size_t>(first - 1),
                     static_cast<std::size_t>(last - first + 1));
}

TEST(Listing, FileLineHasTheStandardColumns) {
  ListingClock clock;
  const std::string line =
      entry_line("COMMAND.COM", false, 47845, clock.date_time(local_time(1994, 5, 31, 17, 7)));
  EXPECT_EQ(line, "COMMAND  COM     47845 05-31-94   5:07p");
  EXPECT_EQ(line.size(), 39U);
  EXPECT_EQ(columns(line, 1, 8), "COMMAND ");
  EXPECT_EQ(columns(line, 10, 12), "COM");
  EXPECT_EQ(columns(line, 13, 22), "     47845");
  EXPECT_EQ(columns(line, 24, 25), "05");
  EXPECT_EQ(columns(line, 27, 28), "31");
  EXPECT_EQ(columns(line, 30, 31), "94");
  EXPECT_EQ(columns(line, 34, 39), " 5:07p");
  EXPECT_EQ(line[8], ' ');   // column 9 never holds the heading's "y"
  EXPECT_EQ(line[32], ' ');  // column 33 never holds "e"
}

TEST(Listing, DirectoryLineCarriesDirFromColumn14) {
  ListingClock clock;
  const std::string line =
      entry_line("QVBACKUP", true, 0, clock.date_time(local_time(2001, 12, 3, 0, 30)));
  EXPECT_EQ(line, "QVBACKUP     <DIR>     12-03-01  12:30a");
  EXPECT_EQ(line[13], '<');
  EXPECT_EQ(line[14], 'D');
  EXPECT_EQ(entry_line("..", true, 0, clock.date_time(local_time(2001, 12, 3, 12, 0))),
            "..           <DIR>     12-03-01  12:00p");
}

TEST(Listing, NameWithoutExtensionLeavesTheFieldBlank) {
  ListingClock clock;
  const std::string line = entry_line("README", false, 1, clock.date_time(0));
  EXPECT_EQ(columns(line, 1, 12), "README      ");
}

TEST(Listing, SizesTooLargeForTenColumnsKeepTheColumns) {
  struct Case {
    std::int64_t size;
    std::string field;
  };
  const std::vector<Case> cases = {
      {0, "         0"},
      {9'999'999'999, "9999999999"},
      {10'000'000'000, "  9765625K"},
      {2'000'000'000'000, "  1907349M"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(size_field(c.size), c.field) << c.size;
    EXPECT_EQ(size_field(c.size).size(), 10U) << c.size;
  }
}

// Every entry line is its fields side by side: the name and extension cut and padded, the size
// field (or <DIR>), the date and time, whatever the name's or the size's length.
TEST(Listing, EntryLinesAreTheirFieldsSideBySide) {
  const auto padded = [](std::string text, std::size_t width) {
    text.resize(std::min(text.size(), width));
    return text + std::string(width - text.size(), ' ');
  };
  const std::string when = "12-03-01  12:30a";
  for (const std::string name :
       {"A", "ABCDEFGH.XYZ", "LO9E~121.TXT", ".", "..", "LONGERTHAN.EIGHT"}) {
    const std::size_t dot = name.find('.');
    const bool split = dot != std::string::npos && dot > 0;
    const std::string base = split ? name.substr(0, dot) : name;
    const std::string ext = split ? name.substr(dot + 1) : "";
    const std::string front = padded(base, 8) + " " + padded(ext, 3);
    EXPECT_EQ(entry_line(name, true, 0, when), front + " <DIR>     " + when) << name;
    for (const std::int64_t size : {std::int64_t{0}, std::int64_t{9}, std::int64_t{1'000'000'000},
                                    std::int64_t{9'999'999'999}, std::int64_t{10'000'000'000},
                                    std::int64_t{2'000'000'000'000}}) {
      EXPECT_EQ(entry_line(name, false, size, when), front + size_field(size) + " " + when)
          << name << " " << size;
    }
  }
}

// The hand-written digits must write what printf writes, for every size and time a listing meets.
TEST(Listing, FieldsMatchWhatPrintfWrites) {
  for (std::int64_t size = 1; size <= 9'999'999'999; size = size * 7 + 3) {
    char expected[16] = {};
    std::snprintf(expected, sizeof expected, "%10lld", static_cast<long long>(size));
    EXPECT_EQ(size_field(size), expected) << size;
  }
  ListingClock clock;
  const std::int64_t start = local_time(1989, 12, 31, 23, 0);
  for (std::int64_t t = start; t < start + std::int64_t{40} * 366 * 86400; t += 86400 * 3 + 2417) {
    const auto when = static_cast<std::time_t>(t);
    std::tm local{};
    ASSERT_NE(localtime_r(&when, &local), nullptr);
    char expected[32] = {};
    std::snprintf(expected, sizeof expected, "%02d-%02d-%02d  %2d:%02d%c", local.tm_mon + 1,
                  local.tm_mday, (local.tm_year + 1900) % 100,
                  local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12, local.tm_min,
                  local.tm_hour < 12 ? 'a' : 'p');
    ASSERT_EQ(clock.date_time(t), expected) << t;
  }
}

// The clock works a day out from its offset only where the library agrees all day: around the
// changes of zones with summer time (by an hour, by half an hour, south of the equator), of one
// that used three offsets within these years (Moscow, 1991) and of one with leap
// seconds, every time is what the library gives.
TEST(Listing, TimesAroundZoneChangesMatchTheLibrary) {
  const char* const before = std::getenv("TZ");  // NOLINT(concurrency-mt-unsafe): one thread
  const std::string saved = before != nullptr ? before : "";
  for (const char* zone : {"EST5EDT,M3.2.0,M11.1.0", "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0/2",
                           "CET-1CEST,M3.5.0,M10.5.0/3", "Europe/Moscow", "UTC0", "right/UTC"}) {
    ASSERT_EQ(::setenv("TZ", zone, 1), 0);  // NOLINT(concurrency-mt-unsafe): one thread
    ::tzset();
    ListingClock clock;
    const std::int64_t start = local_time(1990, 1, 1, 0, 0);
    for (std::int64_t t = start; t < start + std::int64_t{27} * 366 * 86400; t += 37 * 60 + 13) {
      const auto when = static_cast<std::time_t>(t);
      std::tm local{};
      ASSERT_NE(localtime_r(&when, &local), nullptr);
      if (local.tm_sec >= 60) {
        continue;  // a leap second: the minute is shown as the library counts it below
      }
      const auto minute_start = static_cast<std::time_t>(t - t % 60);
      ASSERT_NE(localtime_r(&minute_start, &local), nullptr);
      char expected[32] = {};
      std::snprintf(expected, sizeof expected, "%02d-%02d-%02d  %2d:%02d%c", local.tm_mon + 1,
                    local.tm_mday, (local.tm_year + 1900) % 100,
                    local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12, local.tm_min,
                    local.tm_hour < 12 ? 'a' : 'p');
      ASSERT_EQ(clock.date_time(t), expected) << zone << " at " << t;
    }
  }
  if (before != nullptr) {
    ::setenv("TZ", saved.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): one thread
  } else {
    ::unsetenv("TZ");  // NOLINT(concurrency-mt-unsafe): one thread
  }
  ::tzset();
}

TEST(Listing, HeadingAndSummaryLinesHaveTheirShapes) {
  EXPECT_EQ(heading_line("C:\\DOCS"), "Directory of C:\\DOCS");
  EXPECT_EQ(heading_line("C:\\").substr(13), "C:\\");
  EXPECT_EQ(heading_line("C:\\")[8], 'y');
  EXPECT_EQ(volume_line('C'), " Volume in drive C has no label");
  EXPECT_EQ(summary_line(3, 12345), "        3 file(s)      12345 bytes");
  EXPECT_EQ(free_line(987654), "               987654 bytes free");
}

}  // namespace
}  // namespace qvb::dos
