// Archives past the 32-bit fields of ZIP (members of 4 GiB and more, more than 65,535 members),
// read back by independent readers: Python's zipfile, bsdtar, Info-ZIP's unzip and zipinfo.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/zip_archive.h"
#include "tests/archive/archive_files.h"
#include "tests/support/process.h"

namespace qvb::archive {
namespace {

namespace fs = std::filesystem;
using archive_files::kOddSecond1994;
using archive_files::TempDir;
using archive_files::write_file;
using test::run_process;

constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;

// A file of `size` zero bytes that takes no room on the disk.
void write_sparse(const fs::path& path, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ASSERT_EQ(::close(fd), 0);
}

test::ProcessResult python(const std::string& program, const fs::path& archive) {
  return run_process({"python3", "-c", program, archive.string()});
}

// Each member's name and size from the central directory, then the first bytes of each member
// read through its local header: a reader that follows the ZIP64 rules to the letter.
constexpr const char* kListAndRead = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for info in z.infolist():
        with z.open(info) as member:
            head = member.read(65536)
        print(info.filename, info.file_size, len(head), head.count(0))
)";

TEST(Zip64, MembersAroundFourGibibytesAreReadBackByEveryReader) {
  TempDir dir("/dev/shm");  // sparse there too, and a busy disk cannot hold the test up
  const std::vector<std::pair<std::string, std::uint64_t>> sizes = {
      {"LESS.DAT", k4GiB - 1}, {"EXACT.DAT", k4GiB}, {"MORE.DAT", k4GiB + 1}};
  std::vector<ArchiveMember> members;
  for (const auto& [name, size] : sizes) {
    write_sparse(dir.path() / name, size);
    members.push_back({dir.path() / name, name});
  }
  // Stored after more than 12 GiB: its offset is above the 32-bit field too.
  write_file(dir.path() / "AFTER.TXT", std::string(100, '\0'), kOddSecond1994);
  members.push_back({dir.path() / "AFTER.TXT", "AFTER.TXT"});
  const fs::path archive = dir.path() / "BIG.ZIP";

  const dosfs::Result<ZipReport> report = zip_add(archive, members, {});
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report.value().added, 4);

  const test::ProcessResult listed = python(kListAndRead, archive);
  EXPECT_EQ(listed.status, 0) << listed.output;
  EXPECT_EQ(listed.output,
            "LESS.DAT 4294967295 65536 65536\n"
            "EXACT.DAT 4294967296 65536 65536\n"
            "MORE.DAT 4294967297 65536 65536\n"
            "AFTER.TXT 100 100 100\n");
  const test::ProcessResult bsdtar = run_process({"bsdtar", "-tvf", archive.string()});
  EXPECT_EQ(bsdtar.status, 0) << bsdtar.output;
  for (const auto& [name, size] : sizes) {
    EXPECT_NE(bsdtar.output.find(std::to_string(size) + " "), std::string::npos) << bsdtar.output;
  }
  const test::ProcessResult zipinfo = run_process({"zipinfo", "-t", archive.string()});
  EXPECT_EQ(zipinfo.status, 0) << zipinfo.output;
  EXPECT_NE(zipinfo.output.find("4 files, 12884901988 bytes uncompressed"), std::string::npos)
      << zipinfo.output;
}

// Counts of members read from the central directory, and every member's bytes checked.
constexpr const char* kCountAndTest = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    print(len(z.infolist()), z.testzip())
)";

// The entry count of the end record is 16 bits wide: 65,535 is its last value, and past it the
// count is only in the ZIP64 end record. The files are made once for the three archives, in memory
// (tmpfs), so that a busy disk cannot hold the test up.
TEST(Zip64, ArchivesOfMoreMembersThanSixteenBitsCountAreReadWholeByEveryReader) {
  TempDir dir("/dev/shm");
  std::vector<ArchiveMember> files;
  for (int i = 0; i < 70000; ++i) {
    const std::string name = "F" + std::to_string(1000000 + i) + ".TXT";
    const int fd = ::open((dir.path() / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, name.data(), name.size()), static_cast<ssize_t>(name.size()));
    ASSERT_EQ(::close(fd), 0);
    files.push_back({dir.path() / name, name});
  }
  for (const int count : {65535, 65536, 70000}) {
    SCOPED_TRACE(count);
    const std::vector<ArchiveMember> members(files.begin(), files.begin() + count);
    const fs::path archive = dir.path() / ("MANY" + std::to_string(count) + ".ZIP");
    const dosfs::Result<ZipReport> report = zip_add(archive, members, {});
    ASSERT_TRUE(report.ok());
    EXPECT_EQ(report.value().added, count);

    const test::ProcessResult unzip = run_process({"unzip", "-tq", archive.string()});
    EXPECT_EQ(unzip.status, 0) << unzip.output;
    EXPECT_NE(unzip.output.find("No errors detected"), std::string::npos) << unzip.output;
    const test::ProcessResult zipinfo = run_process({"zipinfo", "-t", archive.string()});
    EXPECT_EQ(zipinfo.output.rfind(std::to_string(count) + " files,", 0), 0U) << zipinfo.output;
    const test::ProcessResult zipfile = python(kCountAndTest, archive);
    EXPECT_EQ(zipfile.output, std::to_string(count) + " None\n");
    const test::ProcessResult bsdtar = run_process({"bsdtar", "-tf", archive.string()});
    EXPECT_EQ(bsdtar.status, 0);
    EXPECT_EQ(std::count(bsdtar.output.begin(), bsdtar.output.end(), '\n'), count);
  }
}

}  // namespace
}  // namespace qvb::archive
