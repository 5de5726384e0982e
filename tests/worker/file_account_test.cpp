/*
 * Copies a staged file between two temporary directories, then checks the record the copy returns
 * and what target_holds makes of it. That record carries the identities of source and target and
 * the CRC, and together with the open target directory it is all target_holds is given. The table
 * test changes the target between the copy and the question, so each row shows which difference
 * makes the copy stop counting.
 */
#include "worker/file_account.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <ctime>
#include <string>

#include "dosfs/crc32.h"
#include "dosfs/fd.h"
#include "dosfs/file_io.h"
#include "tests/support/files.h"

namespace qvb::worker {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Sets access and modification time alike. A failed ASSERT returns from this helper only, so the
// failure is recorded but the calling test runs on.
void set_mtime_ns(const fs::path& path, std::time_t seconds, long nanoseconds) {
  const std::array<timespec, 2> times = {timespec{seconds, nanoseconds},
                                         timespec{seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times.data(), 0), 0);
}

// A staged file copied to the target by the file layer, as the copy command reports it.
dos::CopiedFile copy_to(const fs::path& staging, const fs::path& target, const std::string& name) {
  const dosfs::UniqueFd from(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const dosfs::UniqueFd to(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const auto copied = dosfs::copy_file_at(from.get(), name, to.get(), name);
  EXPECT_TRUE(copied.ok());
  // The error case gets a default outcome, so value() is not called on a failed copy; the EXPECT
  // above has already failed the test by then.
  return {name, name, copied.ok() ? copied.value() : dosfs::CopyOutcome{}};
}

TEST(FileAccount, TheCopyReportsTheIdentitiesAndTheCrcOfTheBytesItCopied) {
  TempDir staging;
  TempDir target;
  write_file(staging.path() / "REPORT.TXT", "quarterly report");
  const dos::CopiedFile copied = copy_to(staging.path(), target.path(), "REPORT.TXT");
  struct stat source {};
  struct stat written {};
  ASSERT_EQ(::stat((staging.path() / "REPORT.TXT").c_str(), &source), 0);
  ASSERT_EQ(::stat((target.path() / "REPORT.TXT").c_str(), &written), 0);
  EXPECT_TRUE(copied.outcome.source.unchanged(dosfs::FileIdentity::of(source)));
  EXPECT_TRUE(copied.outcome.target.same_file(dosfs::FileIdentity::of(written)));
  EXPECT_EQ(copied.outcome.crc32, dosfs::crc32(std::string_view("quarterly report")));
  // Nine letters, a space and six letters make the 16 bytes.
  EXPECT_EQ(copied.outcome.target.size, 16U);
}

// What a COPY target holds of a staged file: arrived only as the very file the copy wrote, with
// its bytes and its time as the target's drive can keep it (FAT keeps two-second steps).
TEST(FileAccount, ACopyOnTheTargetCountsWhenItIsTheFileWrittenWithItsBytesAndKeptTime) {
  // An odd second with a fraction, so neither coarser clock can hold it: two-second steps round it
  // up to 1'700'000'002 (kStaged_s + 1), whole seconds drop the 123'456'789 ns.
  constexpr std::time_t kStaged_s = 1'700'000'001;
  constexpr long kStaged_ns = 123'456'789;
  struct Case {
    const char* what;
    std::string contents;
    std::time_t target_s;
    long target_ns;
    bool replaced;  // another file renamed over the copy
    bool arrived;
  };
  // Each refused row differs from an accepted one in a single respect. "rep0rt" has six bytes like
  // "report" and keeps the time, so only the contents can give it away.
  const Case cases[] = {
      {"the same bytes and time", "report", kStaged_s, kStaged_ns, false, true},
      {"a time rounded up to two seconds", "report", kStaged_s + 1, 0, false, true},
      {"a time cut down to whole seconds", "report", kStaged_s, 0, false, true},
      {"other bytes of the same size", "rep0rt", kStaged_s, kStaged_ns, false, false},
      {"a shorter file", "repor", kStaged_s, kStaged_ns, false, false},
      {"a time three seconds off", "report", kStaged_s + 3, 0, false, false},
      {"another fine-grained time", "report", kStaged_s, kStaged_ns + 1, false, false},
      {"another file with the same bytes", "report", kStaged_s, kStaged_ns, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir staging;
    TempDir target;
    write_file(staging.path() / "REPORT.TXT", "report");
    set_mtime_ns(staging.path() / "REPORT.TXT", kStaged_s, kStaged_ns);
    const dos::CopiedFile copied = copy_to(staging.path(), target.path(), "REPORT.TXT");
    const fs::path there = target.path() / "REPORT.TXT";
    // The rename puts a different inode under the same name, with bytes and time still matching.
    if (c.replaced) {
      write_file(target.path() / "OTHER", c.contents);
      fs::rename(target.path() / "OTHER", there);
    } else {
      // Truncating without O_CREAT rewrites the copied file in place and keeps its inode. It also
      // drops the sixth old byte when "repor" is written.
      const dosfs::UniqueFd fd(::open(there.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
      ASSERT_TRUE(dosfs::write_all(fd.get(), c.contents).ok());
    }
    // Must follow the writing, which would itself move the modification time.
    set_mtime_ns(there, c.target_s, c.target_ns);
    const dosfs::UniqueFd dir(::open(target.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(target_holds(dir.get(), copied), c.arrived);
    EXPECT_EQ(read_file(staging.path() / "REPORT.TXT"), "report");
  }
}

}  // namespace
}  // namespace qvb::worker
