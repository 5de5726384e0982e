#include "archive/zip_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dosfs/crc32.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace qvb::archive {
namespace {

using test::read_file;
using test::run_process;
using test::TempDir;
using test::write_file;

std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

TEST(ZipReader, Crc32MatchesTheStandardCheckValueAlsoInPieces) {
  EXPECT_EQ(dosfs::crc32(bytes_of("123456789")), 0xCBF43926U);
  EXPECT_EQ(dosfs::crc32(bytes_of("6789"), dosfs::crc32(bytes_of("12345"))), 0xCBF43926U);
  EXPECT_EQ(dosfs::crc32(bytes_of("")), 0U);
}

class ZipReaderArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_.path() / "REPORT.TXT", "quarterly figures\n");
    write_file(dir_.path() / "big.dat", std::string(200000, 'x'));
    const auto made =
        run_process({"zip", "-q", "-j", archive_.string(), (dir_.path() / "REPORT.TXT").string(),
                     (dir_.path() / "big.dat").string()});
    ASSERT_EQ(made.status, 0) << made.output;
  }

  TempDir dir_;
  std::filesystem::path archive_ = dir_.path() / "01-30-94.ZIP";
};

TEST_F(ZipReaderArchive, ListsWhatInfoZipWroteAndMatchesTheFilesOnDisk) {
  const auto members = read_zip_members(archive_);
  ASSERT_TRUE(members.ok());
  ASSERT_EQ(members.value().size(), 2U);
  for (const char* name : {"REPORT.TXT", "big.dat"}) {
    const auto file = describe_file(dir_.path() / name);
    ASSERT_TRUE(file.ok());
    EXPECT_TRUE(MemberSet(members.value()).holds(file.value())) << name;
  }
  // The same name with other contents is not held.
  write_file(dir_.path() / "REPORT.TXT", "quarterly figures, revised\n");
  EXPECT_FALSE(MemberSet(members.value()).holds(describe_file(dir_.path() / "REPORT.TXT").value()));
}

// Info-ZIP's -fz writes ZIP64 records even for small members.
TEST_F(ZipReaderArchive, AcceptsAZip64Archive) {
  const auto zip64 = dir_.path() / "ZIP64.ZIP";
  const auto made =
      run_process({"zip", "-q", "-j", "-fz", zip64.string(), (dir_.path() / "REPORT.TXT").string(),
                   (dir_.path() / "big.dat").string()});
  ASSERT_EQ(made.status, 0) << made.output;
  const auto members = read_zip_members(zip64);
  ASSERT_TRUE(members.ok());
  EXPECT_EQ(members.value(), read_zip_members(archive_).value());
}

TEST_F(ZipReaderArchive, RefusesTruncatedForeignAndMissingArchives) {
  const std::string whole = read_file(archive_);
  const auto cut = dir_.path() / "CUT.ZIP";
  write_file(cut, whole.substr(0, whole.size() - 10));  // end record cut
  EXPECT_EQ(read_zip_members(cut).status().error, dosfs::Error::Damaged);

  const auto headless = dir_.path() / "HEADLESS.ZIP";  // directory points at missing data
  write_file(headless, whole.substr(whole.size() / 2));
  EXPECT_EQ(read_zip_members(headless).status().error, dosfs::Error::Damaged);

  const auto text = dir_.path() / "TEXT.ZIP";
  write_file(text, "not an archive at all");
  EXPECT_EQ(read_zip_members(text).status().error, dosfs::Error::Damaged);

  // The directory intact but a member's data changed: only reading it back shows it.
  std::string noise;
  for (std::uint32_t x = 1; noise.size() < 4096; x = x * 1103515245U + 12345U) {
    noise.push_back(static_cast<char>(x >> 24));
  }
  write_file(dir_.path() / "noise.dat", noise);
  const auto bad_data = dir_.path() / "BADDATA.ZIP";
  ASSERT_EQ(
      run_process({"zip", "-q", "-j", bad_data.string(), (dir_.path() / "noise.dat").string()})
          .status,
      0);
  std::string flipped = read_file(bad_data);
  const std::size_t middle = flipped.find("noise.dat") + 9 + 2048;  // well inside its data
  flipped[middle] = static_cast<char>(flipped[middle] ^ 0x55);
  write_file(bad_data, flipped);
  EXPECT_EQ(read_zip_members(bad_data).status().error, dosfs::Error::Damaged);

  // Every member reads back whole, but its local header names another file than the directory
  // does: a reader that goes by the local headers would restore it under that other name.
  std::string renamed = whole;
  const std::size_t local_name = renamed.find("REPORT.TXT");  // the first is the local header's
  ASSERT_LT(local_name, renamed.rfind("REPORT.TXT"));
  renamed[local_name + 5] = 'X';
  const auto inconsistent = dir_.path() / "INCONS.ZIP";
  write_file(inconsistent, renamed);
  EXPECT_EQ(read_zip_members(inconsistent).status().error, dosfs::Error::Damaged);

  EXPECT_FALSE(read_zip_members(dir_.path() / "NONE.ZIP").ok());
  EXPECT_FALSE(describe_file(dir_.path() / "NONE.TXT").ok());
}

// Members are read back on several threads: many members come back in archive order, each one's
// result matching the file read on its own, and damage to any one of them fails the whole read.
TEST(ZipReaderMany, ReadsBackInOrderAndFailsOnAnyDamagedMember) {
  TempDir dir;
  std::vector<std::string> command{"zip", "-q", "-j", "-0", (dir.path() / "MANY.ZIP").string()};
  std::vector<std::filesystem::path> files;
  for (int i = 0; i < 40; ++i) {
    files.push_back(dir.path() / ("F" + std::to_string(i) + ".DAT"));
    write_file(files.back(), std::string(1000 + static_cast<std::size_t>(i) * 37,
                                         static_cast<char>('a' + i % 26)));
    command.push_back(files.back().string());
  }
  ASSERT_EQ(run_process(command).status, 0);
  const auto members = read_zip_members(dir.path() / "MANY.ZIP");
  ASSERT_TRUE(members.ok());
  ASSERT_EQ(members.value().size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto described = describe_file(files[i]);
    ASSERT_TRUE(described.ok()) << i;
    EXPECT_EQ(members.value()[i], described.value()) << i;
  }

  const std::string whole = read_file(dir.path() / "MANY.ZIP");
  for (const int damaged : {0, 17, 39}) {
    std::string flipped = whole;
    const std::string name = "F" + std::to_string(damaged) + ".DAT";
    const std::size_t data = flipped.find(name) + name.size() + 500;  // stored: its bytes as is
    flipped[data] = static_cast<char>(flipped[data] ^ 0x55);
    write_file(dir.path() / "BAD.ZIP", flipped);
    EXPECT_EQ(read_zip_members(dir.path() / "BAD.ZIP").status().error, dosfs::Error::Damaged)
        << damaged;
  }
}

// Small members are decoded whole, large ones (over a megabyte) in pieces: both read
// back deflated words as written, and a byte changed in either one's deflated data fails the read.
TEST(ZipReaderMany, ReadsDeflatedMembersSmallAndLargeAndFailsOnDamageInEither) {
  TempDir dir;
  std::string words;
  for (std::uint32_t x = 7; words.size() < (std::size_t{3} << 20); x = x * 1103515245U + 12345U) {
    words += std::to_string(x >> 20);
    words += (x & 0x100) != 0 ? '\n' : ' ';
  }
  write_file(dir.path() / "small.txt", words.substr(0, 60000));
  write_file(dir.path() / "large.txt", words);
  const auto archive = dir.path() / "WORDS.ZIP";
  ASSERT_EQ(run_process({"zip", "-q", "-j", archive.string(), (dir.path() / "small.txt").string(),
                         (dir.path() / "large.txt").string()})
                .status,
            0);
  const auto members = read_zip_members(archive);
  ASSERT_TRUE(members.ok());
  ASSERT_EQ(members.value().size(), 2U);
  EXPECT_EQ(members.value()[0], describe_file(dir.path() / "small.txt").value());
  EXPECT_EQ(members.value()[1], describe_file(dir.path() / "large.txt").value());

  const std::string whole = read_file(archive);
  for (const char* name : {"small.txt", "large.txt"}) {
    for (const std::size_t into : {std::size_t{100}, std::size_t{5000}}) {  // past the extra fields
      std::string flipped = whole;
      const std::size_t data = flipped.find(name) + std::string_view(name).size() + into;
      flipped[data] = static_cast<char>(flipped[data] ^ 0x55);
      write_file(dir.path() / "BAD.ZIP", flipped);
      EXPECT_EQ(read_zip_members(dir.path() / "BAD.ZIP").status().error, dosfs::Error::Damaged)
          << name << " " << into;
    }
  }
}

// The central directory is read a piece at a time: one of several pieces (6,000 members with long
// names, deflated and stored in turn) reads back whole, and the same archive with one name held
// twice is refused, as a strict reader refuses it.
TEST(ZipReaderMany, ReadsADirectoryOfManyPiecesAndRefusesANameHeldTwice) {
  TempDir dir;
  constexpr int kMembers = 6000;
  const auto write_archive = [&](const std::filesystem::path& archive, bool twice) {
    return run_process({"python3", "-W", "ignore", "-c",
                        "import sys, zipfile\n"
                        "n, twice = int(sys.argv[2]), sys.argv[3] == '1'\n"
                        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                        "  for i in range(n):\n"
                        "    name = 'DIR/' + 'N' * 180 + str(0 if twice and i == n - 1 else i)\n"
                        "    method = zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED\n"
                        "    z.writestr(zipfile.ZipInfo(name), str(i) * (i % 50), method)\n",
                        archive.string(), std::to_string(kMembers), twice ? "1" : "0"})
        .status;
  };
  const auto archive = dir.path() / "LONG.ZIP";
  ASSERT_EQ(write_archive(archive, false), 0);
  ASSERT_GT(std::filesystem::file_size(archive), std::uintmax_t{1} << 21);
  const auto members = read_zip_members(archive);
  ASSERT_TRUE(members.ok());
  ASSERT_EQ(members.value().size(), std::size_t{kMembers});
  for (int i = 0; i < kMembers; i += 997) {
    std::string data;
    for (int k = 0; k < i % 50; ++k) {
      data += std::to_string(i);
    }
    const ZipMember expected{"DIR/" + std::string(180, 'N') + std::to_string(i),
                             dosfs::crc32(bytes_of(data)), data.size()};
    EXPECT_EQ(members.value()[static_cast<std::size_t>(i)], expected) << i;
  }
  const auto doubled = dir.path() / "TWICE.ZIP";
  ASSERT_EQ(write_archive(doubled, true), 0);
  EXPECT_EQ(read_zip_members(doubled).status().error, dosfs::Error::Damaged);
}

// A member zip reads from a pipe has a ZIP64 local header, its size unknown when it was begun;
// written to a pipe as well, it leaves its CRC-32 and sizes to a data descriptor after its data.
// Both central entries give the true values. A large stored member is read a piece at a time,
// and a byte changed anywhere in it is found.
TEST(ZipReaderMany, ReadsPipedMembersAndALargeStoredOne) {
  TempDir dir;
  const std::string text = "piped through zip\n";
  for (const char* to : {"> \"$0\"", "| cat > \"$0\""}) {
    const auto piped = dir.path() / "PIPED.ZIP";
    std::filesystem::remove(piped);
    ASSERT_EQ(
        run_process({"sh", "-c", std::string("printf 'piped through zip\\n' | zip -q - - ") + to,
                     piped.string()})
            .status,
        0);
    const auto from_pipe = read_zip_members(piped);
    ASSERT_TRUE(from_pipe.ok()) << to;
    ASSERT_EQ(from_pipe.value().size(), 1U);
    EXPECT_EQ(from_pipe.value()[0], (ZipMember{"-", dosfs::crc32(bytes_of(text)), text.size()}));
  }

  std::string noise;
  for (std::uint32_t x = 3; noise.size() < (std::size_t{3} << 20); x = x * 1103515245U + 12345U) {
    noise.push_back(static_cast<char>(x >> 24));
  }
  write_file(dir.path() / "noise.bin", noise);
  const auto stored = dir.path() / "STORED.ZIP";
  ASSERT_EQ(
      run_process({"zip", "-q", "-j", "-0", stored.string(), (dir.path() / "noise.bin").string()})
          .status,
      0);
  const auto members = read_zip_members(stored);
  ASSERT_TRUE(members.ok());
  ASSERT_EQ(members.value().size(), 1U);
  EXPECT_EQ(members.value()[0], describe_file(dir.path() / "noise.bin").value());
  const std::string whole = read_file(stored);
  for (const std::size_t into : {std::size_t{100}, noise.size() - 10}) {
    std::string flipped = whole;
    const std::size_t data = flipped.find("noise.bin") + 9 + 28 + into;  // past the extra fields
    flipped[data] = static_cast<char>(flipped[data] ^ 0x55);
    write_file(dir.path() / "BAD.ZIP", flipped);
    EXPECT_EQ(read_zip_members(dir.path() / "BAD.ZIP").status().error, dosfs::Error::Damaged)
        << into;
  }
}

}  // namespace
}  // namespace qvb::archive
