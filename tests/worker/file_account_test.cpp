#include "worker/file_account.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <ctime>
#include <string>

#include "tests/support/files.h"

namespace qvb::worker {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

void set_mtime_ns(const fs::path& path, std::time_t seconds, long nanoseconds) {
  const std::array<timespec, 2> times = {timespec{seconds, nanoseconds},
                                         timespec{seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times.data(), 0), 0);
}

// What a COPY target holds of a staged file: arrived only with its bytes and its time as the
// target's drive can keep it (FAT keeps two-second steps).
TEST(FileAccount, ACopyOnTheTargetCountsWhenItsBytesAndItsKeptTimeMatch) {
  constexpr std::time_t kStaged_s = 1'700'000'001;
  constexpr long kStaged_ns = 123'456'789;
  struct Case {
    const char* what;
    std::string contents;
    std::time_t target_s;
    long target_ns;
    bool arrived;
  };
  const Case cases[] = {
      {"the same bytes and time", "report", kStaged_s, kStaged_ns, true},
      {"a time rounded up to two seconds", "report", kStaged_s + 1, 0, true},
      {"a time cut down to whole seconds", "report", kStaged_s, 0, true},
      {"other bytes of the same size", "rep0rt", kStaged_s, kStaged_ns, false},
      {"a shorter file", "repor", kStaged_s, kStaged_ns, false},
      {"a time three seconds off", "report", kStaged_s + 3, 0, false},
      {"another fine-grained time", "report", kStaged_s, kStaged_ns + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir staging;
    TempDir target;
    write_file(staging.path() / "REPORT.TXT", "report");
    set_mtime_ns(staging.path() / "REPORT.TXT", kStaged_s, kStaged_ns);
    write_file(target.path() / "REPORT.TXT", c.contents);
    set_mtime_ns(target.path() / "REPORT.TXT", c.target_s, c.target_ns);
    const auto missing = files_missing_on_target(staging.path(), target.path());
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->empty(), c.arrived);
  }
}

}  // namespace
}  // namespace qvb::worker
