// ZIP archives checked with Info-ZIP's unzip and zipinfo in temporary directories.
#include "archive/zip_archive.h"
#include "archive/zip_archive_deflate.h"
#include "archive/zip_directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "dosfs/fd.h"
#include "tests/archive/archive_files.h"

namespace qvb::archive {
namespace {

namespace fs = std::filesystem;
using namespace archive_files;  // NOLINT(google-build-using-namespace): the fixture's helpers

// Runs a command line of the test's own making; returns its exit status and output.
struct Run {
  int status = -1;
  std::string output;
};
Run run(const std::string& command) {
  Run result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    return result;
  }
  std::array<char, 4096> buffer{};
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    result.output.append(buffer.data(), got);
  }
  result.status = ::pclose(pipe);
  return result;
}

std::string quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

// Names of the members as `unzip -Z1` lists them.
std::vector<std::string> listed_names(const fs::path& archive) {
  std::istringstream lines(run("unzip -Z1 " + quoted(archive)).output);
  std::vector<std::string> names;
  for (std::string line; std::getline(lines, line);) {
    names.push_back(line);
  }
  return names;
}

// A time as zipinfo shows it: "1994 Jan 30 12:00:02", the day without padding.
std::string zipinfo_time(time_t t) {
  std::tm local{};
  ::localtime_r(&t, &local);
  return local_text(t, "%Y %b ") + std::to_string(local.tm_mday) + local_text(t, " %H:%M:%S");
}

// ---- ZIP -------------------------------------------------------------------------------------

TEST(ZipAdd, MakesAnArchiveThatUnzipAcceptsWithNamesAndTimes) {
  TempDir dir;
  write_file(dir.path() / "Report.txt", mixed_contents(1, 200000), kOddSecond1994);
  write_file(dir.path() / "DATA.BIN", mixed_contents(2, 70000),
             kOddSecond1994 + time_t{86400} * 30);
  write_file(dir.path() / "empty.dat", "", kOddSecond1994 + 7);
  const fs::path archive = dir.path() / "01-30-94.ZIP";
  std::vector<std::string> progressed;
  const dosfs::Status status = zip_add(archive,
                                       {{dir.path() / "Report.txt", "Report.txt"},
                                        {dir.path() / "DATA.BIN", "DATA.BIN"},
                                        {dir.path() / "empty.dat", "SUB\\empty.dat"}},
                                       [&](const std::string& name) { progressed.push_back(name); })
                                   .status();
  ASSERT_TRUE(status.ok()) << static_cast<int>(status.error) << " " << status.sys_errno;

  EXPECT_EQ(run("unzip -tq " + quoted(archive)).status, 0)
      << run("unzip -t " + quoted(archive)).output;
  EXPECT_EQ(listed_names(archive),
            (std::vector<std::string>{"Report.txt", "DATA.BIN", "SUB/empty.dat"}));
  EXPECT_EQ(progressed, (std::vector<std::string>{"Report.txt", "DATA.BIN", "SUB\\empty.dat"}));

  // zipinfo shows the DOS time (even seconds) and the extended timestamp (exact) apart.
  const std::string verbose = run("unzip -Zv " + quoted(archive)).output;
  EXPECT_NE(verbose.find("(DOS date/time):          " + zipinfo_time(kOddSecond1994 - 1) + "\n"),
            std::string::npos)
      << verbose;
  EXPECT_NE(verbose.find("(UT extra field modtime): " + zipinfo_time(kOddSecond1994) + " local\n"),
            std::string::npos)
      << verbose;
  EXPECT_NE(verbose.find("compression method:                             deflated"),
            std::string::npos);

  TempDir out;
  ASSERT_EQ(run("unzip -qo " + quoted(archive) + " -d " + quoted(out.path())).status, 0);
  EXPECT_EQ(read_file(out.path() / "Report.txt"), read_file(dir.path() / "Report.txt"));
  EXPECT_EQ(read_file(out.path() / "DATA.BIN"), read_file(dir.path() / "DATA.BIN"));
  EXPECT_EQ(mtime_of(out.path() / "Report.txt").tv_sec, kOddSecond1994);
  EXPECT_EQ(mtime_of(out.path() / "SUB" / "empty.dat").tv_sec, kOddSecond1994 + 7);
}

TEST(ZipAdd, AddsToAnExistingArchiveAndReplacesMembersOfTheSameName) {
  TempDir dir;
  write_file(dir.path() / "A.TXT", "first a", kOddSecond1994);
  write_file(dir.path() / "B.TXT", "first b", kOddSecond1994);
  const fs::path archive = dir.path() / "SET.ZIP";
  ASSERT_TRUE(zip_add(archive, {{dir.path() / "A.TXT", "A.TXT"}, {dir.path() / "B.TXT", "B.TXT"}},
                      kNoProgress)
                  .ok());

  write_file(dir.path() / "B.TXT", "second b, longer than the first", kOddSecond1994 + 3600);
  write_file(dir.path() / "C.TXT", "c", kOddSecond1994);
  ASSERT_TRUE(zip_add(archive, {{dir.path() / "B.TXT", "B.TXT"}, {dir.path() / "C.TXT", "C.TXT"}},
                      kNoProgress)
                  .ok());

  EXPECT_EQ(run("unzip -tq " + quoted(archive)).status, 0);
  EXPECT_EQ(listed_names(archive), (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
  // The replaced member carries one timestamp, the new one.
  const std::string verbose = run("unzip -Zv " + quoted(archive) + " B.TXT").output;
  EXPECT_NE(verbose.find(zipinfo_time(kOddSecond1994 + 3600) + " local\n"), std::string::npos)
      << verbose;
  EXPECT_NE(verbose.find("length of extra field:                          9 bytes"),
            std::string::npos)
      << verbose;
  EXPECT_EQ(run("unzip -p " + quoted(archive) + " B.TXT").output,
            "second b, longer than the first");
  EXPECT_EQ(run("unzip -p " + quoted(archive) + " A.TXT").output, "first a");
}

// A member kept from the old archive is copied straight into the new one; a new member after it,
// large enough that its header goes to the disk before its sizes are known, has them written in
// its header, and what follows lands after it (not over the copied member).
TEST(ZipAdd, ALargeNewMemberAfterAKeptOneLeavesAWholeArchive) {
  TempDir dir;
  write_file(dir.path() / "A.TXT", std::string(100'000, 'a'), kOddSecond1994);
  const fs::path archive = dir.path() / "SET.ZIP";
  ASSERT_TRUE(zip_add(archive, {{dir.path() / "A.TXT", "A.TXT"}}, kNoProgress).ok());
  std::string noise(std::size_t{3} << 20, '\0');
  std::uint32_t state = 12345;
  for (char& byte : noise) {
    state = state * 1664525U + 1013904223U;
    byte = static_cast<char>(state >> 24);
  }
  write_file(dir.path() / "B.BIN", noise, kOddSecond1994);
  write_file(dir.path() / "C.TXT", "c", kOddSecond1994);
  ASSERT_TRUE(zip_add(archive, {{dir.path() / "B.BIN", "B.BIN"}, {dir.path() / "C.TXT", "C.TXT"}},
                      kNoProgress)
                  .ok());
  const auto tested = run("unzip -t " + quoted(archive));
  EXPECT_EQ(tested.status, 0) << tested.output;
  EXPECT_EQ(listed_names(archive), (std::vector<std::string>{"A.TXT", "B.BIN", "C.TXT"}));
}

// Replaced members keep their places, so the archive is written in another order than the
// members were given: the pool deflates them in the order they are written (it once waited
// forever for a member deflated before it was asked for). On one thread and on several.
TEST(ZipAdd, ReplacedMembersAreWrittenInTheirOldPlaces) {
  for (const unsigned threads : {1U, 4U}) {
    SCOPED_TRACE(threads);
    TempDir dir;
    const std::vector<std::string> names = {"D.TXT", "C.TXT", "B.TXT", "A.TXT"};
    std::vector<ArchiveMember> members;
    for (const std::string& name : names) {
      write_file(dir.path() / name, "first", kOddSecond1994);
      members.push_back({dir.path() / name, name});
    }
    const fs::path archive = dir.path() / "SET.ZIP";
    ASSERT_TRUE(zip_add(archive, members, kNoProgress, {.threads = threads}).ok());
    std::reverse(members.begin(), members.end());
    for (int i = 0; i < 4; ++i) {
      write_file(members[i].source, mixed_contents(i, kPieceSize + 100 * i), kOddSecond1994);
    }
    write_file(dir.path() / "E.TXT", "e", kOddSecond1994);
    members.push_back({dir.path() / "E.TXT", "E.TXT"});
    std::vector<std::string> progressed;
    ASSERT_TRUE(zip_add(archive, members,
                        [&](const std::string& name) { progressed.push_back(name); },
                        {.threads = threads})
                    .ok());
    EXPECT_EQ(progressed, (std::vector<std::string>{"D.TXT", "C.TXT", "B.TXT", "A.TXT", "E.TXT"}));
    EXPECT_EQ(run("unzip -tq " + quoted(archive)).status, 0);
    EXPECT_EQ(listed_names(archive),
              (std::vector<std::string>{"D.TXT", "C.TXT", "B.TXT", "A.TXT", "E.TXT"}));
    EXPECT_EQ(run("unzip -p " + quoted(archive) + " A.TXT").output, mixed_contents(0, kPieceSize));
  }
}

// Members of an archive another program wrote (data descriptors, ZIP64 fields) are copied as they
// are, never inflated and deflated again.
TEST(ZipAdd, KeepsTheMembersOfAnotherWritersArchiveByteForByte) {
  for (const char* option : {"-fd", "-fz"}) {
    SCOPED_TRACE(option);
    TempDir dir;
    write_file(dir.path() / "A.TXT", mixed_contents(1, 30000), kOddSecond1994);
    write_file(dir.path() / "B.TXT", "first b", kOddSecond1994);
    const fs::path archive = dir.path() / "SET.ZIP";
    ASSERT_EQ(
        run("cd " + quoted(dir.path()) + " && zip -q " + option + " SET.ZIP A.TXT B.TXT").status,
        0);
    const std::string before = read_file(archive);
    const std::string first_member = before.substr(0, before.find("PK\3\4", 4));

    write_file(dir.path() / "B.TXT", "second b", kOddSecond1994);
    write_file(dir.path() / "C.TXT", "c", kOddSecond1994);
    ASSERT_TRUE(zip_add(archive, {{dir.path() / "C.TXT", "C.TXT"}, {dir.path() / "B.TXT", "B.TXT"}},
                        kNoProgress)
                    .ok());
    EXPECT_EQ(read_file(archive).rfind(first_member, 0), 0U);
    EXPECT_EQ(run("unzip -tq " + quoted(archive)).status, 0)
        << run("unzip -t " + quoted(archive)).output;
    EXPECT_EQ(listed_names(archive), (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
    EXPECT_EQ(run("unzip -p " + quoted(archive) + " A.TXT").output, mixed_contents(1, 30000));
    EXPECT_EQ(run("unzip -p " + quoted(archive) + " B.TXT").output, "second b");
    EXPECT_EQ(
        run("python3 -c 'import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).testzip())' " +
            quoted(archive))
            .output,
        "None\n");
  }
}

// What an archive holds besides its members stays through an update: the bytes before the first
// member (a program that unpacks the archive, say) and the comment at the end.
TEST(ZipAdd, KeepsTheBytesBeforeTheMembersAndTheComment) {
  struct Case {
    const char* prefix_hex;
    const char* comment;
  };
  // "#!/bin/sh\nexit 0\n", then NUL, 0xFF and "PK\3\4", as a reader looking for members meets it.
  const std::string stub = "23212f62696e2f73680a6578697420300a00ff504b0304";
  for (const Case& c : {Case{"", "made by hand"}, Case{stub.c_str(), ""},
                        Case{stub.c_str(), "both: a stub and a comment"}}) {
    SCOPED_TRACE(std::string(c.prefix_hex) + " / " + c.comment);
    TempDir dir;
    const fs::path archive = dir.path() / "SET.ZIP";
    ASSERT_EQ(run("python3 -c 'import sys, zipfile\n"
                  "with open(sys.argv[1], \"wb\") as f:\n"
                  "  f.write(bytes.fromhex(sys.argv[2]))\n"
                  "  with zipfile.ZipFile(f, \"w\") as z:\n"
                  "    z.writestr(\"A.TXT\", \"first a\")\n"
                  "    z.writestr(\"B.TXT\", \"old b\")\n"
                  "    z.comment = sys.argv[3].encode()' " +
                  quoted(archive) + " \"" + c.prefix_hex + "\" \"" + c.comment + "\"")
                  .status,
              0);
    const std::string before = read_file(archive);
    const std::size_t prefix_size = std::string(c.prefix_hex).size() / 2;
    write_file(dir.path() / "B.TXT", "new b", kOddSecond1994);
    write_file(dir.path() / "C.TXT", "c", kOddSecond1994);
    ASSERT_TRUE(zip_add(archive, {{dir.path() / "B.TXT", "B.TXT"}, {dir.path() / "C.TXT", "C.TXT"}},
                        kNoProgress)
                    .ok());
    const std::string after = read_file(archive);
    EXPECT_EQ(after.substr(0, prefix_size), before.substr(0, prefix_size));
    EXPECT_EQ(after.substr(prefix_size, 4), "PK\3\4");
    EXPECT_EQ(run("python3 -c 'import sys, zipfile\n"
                  "z = zipfile.ZipFile(sys.argv[1])\n"
                  "print(z.testzip(), z.comment.decode(), z.read(\"B.TXT\").decode(), "
                  "z.infolist()[0].header_offset)' " +
                  quoted(archive))
                  .output,
              "None " + std::string(c.comment) + " new b " + std::to_string(prefix_size) + "\n");
    EXPECT_EQ(run("unzip -tq " + quoted(archive)).status, 0)
        << run("unzip -t " + quoted(archive)).output;
    EXPECT_EQ(listed_names(archive), (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
  }
}

// An archive another program wrote with a name twice: a new member of that name replaces both,
// since a reader that takes a name's last member would otherwise give the old bytes back.
TEST(ZipAdd, ANameTheOldArchiveHoldsTwiceIsReplacedWhole) {
  TempDir dir;
  const fs::path archive = dir.path() / "SET.ZIP";
  ASSERT_EQ(run("python3 -W ignore -c 'import sys, zipfile\n"
                "with zipfile.ZipFile(sys.argv[1], \"w\") as z:\n"
                "  z.writestr(\"A.TXT\", \"first a\")\n"
                "  z.writestr(\"B.TXT\", \"old b\")\n"
                "  z.writestr(\"A.TXT\", \"second a\")' " +
                quoted(archive))
                .status,
            0);
  write_file(dir.path() / "A.TXT", "new a", kOddSecond1994);
  ASSERT_TRUE(zip_add(archive, {{dir.path() / "A.TXT", "A.TXT"}}, kNoProgress).ok());
  EXPECT_EQ(run("unzip -tq " + quoted(archive)).status, 0);
  EXPECT_EQ(listed_names(archive), (std::vector<std::string>{"A.TXT", "B.TXT"}));
  EXPECT_EQ(run("unzip -p " + quoted(archive) + " A.TXT").output, "new a");
  EXPECT_EQ(run("python3 -c 'import sys, zipfile; "
                "sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read(\"A.TXT\").decode())' " +
                quoted(archive))
                .output,
            "new a");
}

// An archive whose directory sends two entries to each other's members is refused, not copied
// into a new archive as contradictory as it was.
TEST(ZipAdd, AnArchiveWhoseEntriesPointAtOtherMembersIsLeftAsItWas) {
  TempDir dir;
  const fs::path archive = dir.path() / "SET.ZIP";
  ASSERT_EQ(run("python3 -c 'import struct, sys, zipfile\n"
                "with zipfile.ZipFile(sys.argv[1], \"w\") as z:\n"
                "  z.writestr(\"A.TXT\", \"old a\")\n"
                "  z.writestr(\"B.TXT\", \"old b\")\n"
                "  z.writestr(\"C.TXT\", \"old c\")\n"
                "d = bytearray(open(sys.argv[1], \"rb\").read())\n"
                "at = struct.unpack_from(\"<I\", d, len(d) - 6)[0] + 2 * (46 + 5)\n"
                "b, c = struct.unpack_from(\"<I\", d, at + 42 - 46 - 5)[0], "
                "struct.unpack_from(\"<I\", d, at + 42)[0]\n"
                "struct.pack_into(\"<I\", d, at + 42 - 46 - 5, c)\n"
                "struct.pack_into(\"<I\", d, at + 42, b)\n"
                "open(sys.argv[1], \"wb\").write(d)' " +
                quoted(archive))
                .status,
            0);
  ASSERT_NE(run("unzip -t " + quoted(archive)).output.find("mismatching"), std::string::npos);
  const std::string before = read_file(archive);
  write_file(dir.path() / "A.TXT", "new a", kOddSecond1994);
  EXPECT_EQ(zip_add(archive, {{dir.path() / "A.TXT", "A.TXT"}}, kNoProgress).status().error,
            dosfs::Error::Damaged);
  EXPECT_EQ(read_file(archive), before);
  EXPECT_EQ(entries_of(dir.path()).size(), 2U) << "no temporary is left";
}

// A central entry moved past 4 GiB takes its offset into a ZIP64 field, and gives it back when
// moved below again; its other fields stay.
TEST(ZipAdd, AnEntryMovedPastFourGibibytesCarriesItsOffsetInZip64) {
  TempDir dir;
  write_file(dir.path() / "A.TXT", "a", kOddSecond1994);
  const fs::path archive = dir.path() / "SET.ZIP";
  ASSERT_TRUE(zip_add(archive, {{dir.path() / "A.TXT", "A.TXT"}}, kNoProgress).ok());
  const dosfs::UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  const dosfs::Result<CentralDirectory> read = read_central_directory(fd.get());
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read.value().entries.size(), 1U);
  const std::string entry(read.value().entry(read.value().entries[0]));
  const std::uint64_t far = (std::uint64_t{1} << 33) + 5;
  const std::optional<MovedEntry> moved = moved_entry(entry, far);
  ASSERT_TRUE(moved);
  EXPECT_TRUE(moved->zip64);
  std::string expected = entry;
  expected.replace(42, 4, "\xFF\xFF\xFF\xFF");
  expected.replace(30, 2, std::string("\x15\x00", 2));  // 12 bytes more of extra fields
  expected.replace(6, 2, std::string("\x2D\x00", 2));   // version 4.5
  expected.insert(46 + 5, std::string("\x01\x00\x08\x00\x05\x00\x00\x00\x02\x00\x00\x00", 12));
  EXPECT_EQ(moved->bytes, expected);
  const std::optional<MovedEntry> back = moved_entry(moved->bytes, 0);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->zip64);
  std::string at_zero = expected.substr(0, 46 + 5) + expected.substr(46 + 5 + 12);
  at_zero.replace(42, 4, std::string(4, '\0'));
  at_zero.replace(30, 2, std::string("\x09\x00", 2));
  EXPECT_EQ(back->bytes, at_zero);
}

// A member that would replace one of the archive but whose file is gone when it is read leaves
// the old member in the archive.
TEST(ZipAdd, AReplacementWhoseFileIsGoneKeepsTheOldMember) {
  TempDir dir;
  write_file(dir.path() / "A.TXT", "old a", kOddSecond1994);
  write_file(dir.path() / "B.TXT", "old b", kOddSecond1994);
  const fs::path archive = dir.path() / "SET.ZIP";
  const std::vector<ArchiveMember> members{{dir.path() / "A.TXT", "A.TXT"},
                                           {dir.path() / "B.TXT", "B.TXT"}};
  ASSERT_TRUE(zip_add(archive, members, kNoProgress).ok());
  const std::string a = mixed_contents(5, pieces_in_flight(1) * kPieceSize + 1);
  write_file(dir.path() / "A.TXT", a, kOddSecond1994);
  write_file(dir.path() / "B.TXT", "new b", kOddSecond1994);
  const dosfs::Result<ZipReport> report = zip_add(archive, members,
                                                  [&](const std::string& name) {
                                                    if (name == "A.TXT") {
                                                      fs::remove(dir.path() / "B.TXT");
                                                    }
                                                  },
                                                  {.threads = 1});
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report.value().added, 1);
  ASSERT_EQ(report.value().skipped.size(), 1U);
  EXPECT_EQ(report.value().skipped[0].name, "B.TXT");
  EXPECT_EQ(run("unzip -tq " + quoted(archive)).status, 0);
  EXPECT_EQ(listed_names(archive), (std::vector<std::string>{"A.TXT", "B.TXT"}));
  EXPECT_EQ(run("unzip -p " + quoted(archive) + " A.TXT").output, a);
  EXPECT_EQ(run("unzip -p " + quoted(archive) + " B.TXT").output, "old b");
}

TEST(ZipAdd, FailureLeavesTheArchiveAsItWasAndNoTemporaryFile) {
  struct Case {
    const char* what;
    std::string member_name;
  };
  const std::vector<Case> cases{
      {"name leaving the directory", "..\\NEW.TXT"},
      {"absolute name", "/etc/NEW.TXT"},
      {"name with a drive", "C:NEW.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.path() / "OLD.TXT", "old", kOddSecond1994);
    write_file(dir.path() / "NEW.TXT", "new", kOddSecond1994);
    const fs::path archive = dir.path() / "SET.ZIP";
    ASSERT_TRUE(zip_add(archive, {{dir.path() / "OLD.TXT", "OLD.TXT"}}, kNoProgress).ok());
    const std::string before = read_file(archive);
    const std::vector<std::string> entries_before = entries_of(dir.path());

    const dosfs::Status status =
        zip_add(archive,
                {{dir.path() / "OLD.TXT", "OLD.TXT"}, {dir.path() / "NEW.TXT", c.member_name}},
                kNoProgress)
            .status();
    EXPECT_EQ(status.error, dosfs::Error::InvalidPath);
    EXPECT_EQ(read_file(archive), before);
    auto entries_after = entries_of(dir.path());
    std::sort(entries_after.begin(), entries_after.end());
    auto expected_entries = entries_before;
    std::sort(expected_entries.begin(), expected_entries.end());
    EXPECT_EQ(entries_after, expected_entries);
  }
}

// A disk that fills while the archive is written (the file size limit stands in for it): the
// failure of a block written by the writer's own thread is the archive's, the old archive stays
// as it was and no temporary is left, whether the disk fills early or with the last block.
TEST(ZipAdd, ADiskThatFillsWhileWritingLeavesTheOldArchiveAndNoTemporary) {
  TempDir dir;
  std::vector<ArchiveMember> members;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "PART" + std::to_string(i) + ".BIN";
    write_file(dir.path() / name, mixed_contents(i, kPieceSize / 2 + 4096), kOddSecond1994);
    members.push_back({dir.path() / name, name});
  }
  write_file(dir.path() / "OLD.TXT", "old", kOddSecond1994);
  members.push_back({dir.path() / "OLD.TXT", "OLD.TXT"});
  const fs::path full = dir.path() / "FULL.ZIP";
  ASSERT_TRUE(zip_add(full, members, kNoProgress).ok());
  const auto full_size = static_cast<rlim_t>(fs::file_size(full));
  fs::remove(full);
  const fs::path archive = dir.path() / "SET.ZIP";
  ASSERT_TRUE(zip_add(archive, {members.back()}, kNoProgress).ok());
  const std::string before = read_file(archive);
  std::vector<std::string> entries_before = entries_of(dir.path());
  std::sort(entries_before.begin(), entries_before.end());
  // Early in the members, and in the central directory, the last block written.
  for (const rlim_t limit : {rlim_t{256} << 10, full_size - 64}) {
    SCOPED_TRACE(limit);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      (void)std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG
      const rlimit file_limit{limit, limit};
      ::setrlimit(RLIMIT_FSIZE, &file_limit);
      const dosfs::Result<ZipReport> report = zip_add(archive, members, kNoProgress);
      ::_exit(!report.ok() && report.status().error == dosfs::Error::Io ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(read_file(archive) == before);
    std::vector<std::string> entries_after = entries_of(dir.path());
    std::sort(entries_after.begin(), entries_after.end());
    EXPECT_EQ(entries_after, entries_before);
  }
}

// A file that cannot be opened is reported by name; the others go into the archive all the same.
TEST(ZipAdd, AFileThatCannotBeReadIsLeftOutAndReportedAndTheRestArchived) {
  struct Case {
    const char* what;
    std::string member_source;
    dosfs::Error expected = dosfs::Error::Io;
  };
  const std::vector<Case> cases{
      {"missing source", "GONE.TXT", dosfs::Error::NotFound},
      {"directory as source", "SUBDIR"},
      {"named pipe", "PIPE"},
      {"unreadable source", "LOCKED.TXT"},
  };
  for (const Case& c : cases) {
    if (c.member_source == "LOCKED.TXT" && ::geteuid() == 0) {
      continue;  // root reads everything
    }
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.path() / "A.TXT", mixed_contents(7, 5000), kOddSecond1994);
    write_file(dir.path() / "B.TXT", "b", kOddSecond1994);
    write_file(dir.path() / "LOCKED.TXT", "locked", kOddSecond1994);
    fs::permissions(dir.path() / "LOCKED.TXT", fs::perms::none);
    fs::create_directory(dir.path() / "SUBDIR");
    ASSERT_EQ(::mkfifo((dir.path() / "PIPE").c_str(), 0600), 0);
    const fs::path archive = dir.path() / "SET.ZIP";
    const dosfs::Result<ZipReport> report =
        zip_add(archive,
                {{dir.path() / "A.TXT", "A.TXT"},
                 {dir.path() / c.member_source, c.member_source},
                 {dir.path() / "B.TXT", "B.TXT"}},
                kNoProgress);
    ASSERT_TRUE(report.ok());
    EXPECT_EQ(report.value().added, 2);
    ASSERT_EQ(report.value().skipped.size(), 1U);
    EXPECT_EQ(report.value().skipped[0].name, c.member_source);
    EXPECT_EQ(report.value().skipped[0].status.error, c.expected);
    EXPECT_EQ(run("unzip -tq " + quoted(archive)).status, 0);
    EXPECT_EQ(listed_names(archive), (std::vector<std::string>{"A.TXT", "B.TXT"}));
  }
}

// Members are deflated in pieces on several threads, a large one's pieces ended so that they
// make one stream; the bytes are the same on one thread, and both readers take them.
TEST(ZipAdd, AnArchiveMadeOnManyThreadsEqualsTheOneMadeOnOne) {
  TempDir dir;
  std::vector<ArchiveMember> members;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "FILE" + std::to_string(i) + ".DAT";
    write_file(dir.path() / name, mixed_contents(i, static_cast<std::size_t>(i) * 7919 % 150000),
               kOddSecond1994 + i);
    members.push_back({dir.path() / name, name});
  }
  write_file(dir.path() / "LARGE.BIN", mixed_contents(99, 5 * kPieceSize + 1000), kOddSecond1994);
  members.insert(members.begin() + 5, {dir.path() / "LARGE.BIN", "LARGE.BIN"});
  // Pieces that end where the file ends: no empty piece after them.
  write_file(dir.path() / "EVEN.BIN", mixed_contents(98, 2 * kPieceSize), kOddSecond1994);
  members.insert(members.begin() + 9, {dir.path() / "EVEN.BIN", "EVEN.BIN"});
  // Zeros, whose pieces each end in a long block of repeats.
  write_file(dir.path() / "ZEROS.BIN", std::string(3 * kPieceSize + 7, '\0'), kOddSecond1994);
  members.insert(members.begin() + 12, {dir.path() / "ZEROS.BIN", "ZEROS.BIN"});
  const fs::path one = dir.path() / "ONE.ZIP";
  const fs::path many = dir.path() / "MANY.ZIP";
  ASSERT_TRUE(zip_add(one, members, kNoProgress, {.threads = 1}).ok());
  ASSERT_TRUE(zip_add(many, members, kNoProgress, {.threads = 8}).ok());
  EXPECT_EQ(read_file(one), read_file(many));
  for (const fs::path& archive : {one, many}) {
    EXPECT_EQ(run("unzip -tq " + quoted(archive)).status, 0) << archive;
  }
  const auto python =
      run("python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
          "print(z.testzip(), len(z.namelist()))' " +
          quoted(many));
  EXPECT_EQ(python.output, "None " + std::to_string(members.size()) + "\n");
  EXPECT_EQ(listed_names(many).size(), members.size());
  for (const char* name : {"LARGE.BIN", "EVEN.BIN", "ZEROS.BIN", "FILE39.DAT"}) {
    EXPECT_EQ(run("unzip -p " + quoted(many) + " " + name).output, read_file(dir.path() / name));
  }
}

// A file that grows while it is read is archived with the size it had when opened, and said so.
TEST(ZipAdd, AFileThatGrowsWhileReadIsArchivedAsItWasWhenOpened) {
  TempDir dir;
  const std::string first = mixed_contents(11, 3 * kPieceSize + 4096);
  write_file(dir.path() / "A.TXT", "a", kOddSecond1994);
  write_file(dir.path() / "GROWING.LOG", first, kOddSecond1994);
  const fs::path archive = dir.path() / "SET.ZIP";
  const dosfs::Result<ZipReport> report = zip_add(
      archive, {{dir.path() / "A.TXT", "A.TXT"}, {dir.path() / "GROWING.LOG", "GROWING.LOG"}},
      [&](const std::string& name) {
        if (name == "A.TXT") {
          std::ofstream(dir.path() / "GROWING.LOG", std::ios::binary | std::ios::app)
              << mixed_contents(12, 100000);
        }
      });
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report.value().changed, std::vector<std::string>{"GROWING.LOG"});
  EXPECT_EQ(run("unzip -tq " + quoted(archive)).status, 0);
  EXPECT_EQ(run("unzip -p " + quoted(archive) + " GROWING.LOG").output, first);
}

// On one thread the first member has more pieces than may be held at once, so the second is
// opened only once the writer has begun the first, whose progress has taken it away: it is left
// out and named, the rest is archived and the older members stay.
TEST(ZipAdd, ASourceThatVanishesWhileWritingIsLeftOutAndTheRestArchived) {
  for (const bool had_archive : {true, false}) {
    SCOPED_TRACE(had_archive ? "an archive was there" : "no archive was there");
    TempDir dir;
    write_file(dir.path() / "OLD.TXT", "old", kOddSecond1994);
    const std::string a = mixed_contents(5, pieces_in_flight(1) * kPieceSize + 1);
    write_file(dir.path() / "A.TXT", a, kOddSecond1994);
    write_file(dir.path() / "B.TXT", mixed_contents(6, 1000), kOddSecond1994);
    const fs::path archive = dir.path() / "SET.ZIP";
    if (had_archive) {
      ASSERT_TRUE(zip_add(archive, {{dir.path() / "OLD.TXT", "OLD.TXT"}}, kNoProgress).ok());
    }
    std::vector<std::string> progressed;
    const dosfs::Result<ZipReport> report =
        zip_add(archive, {{dir.path() / "A.TXT", "A.TXT"}, {dir.path() / "B.TXT", "B.TXT"}},
                [&](const std::string& name) {
                  progressed.push_back(name);
                  if (name == "A.TXT") {
                    fs::remove(dir.path() / "B.TXT");
                  }
                },
                {.threads = 1});
    ASSERT_TRUE(report.ok()) << static_cast<int>(report.status().error);
    EXPECT_EQ(report.value().added, 1);
    ASSERT_EQ(report.value().skipped.size(), 1U);
    EXPECT_EQ(report.value().skipped[0].name, "B.TXT");
    EXPECT_EQ(report.value().skipped[0].status.error, dosfs::Error::NotFound);
    EXPECT_EQ(progressed, std::vector<std::string>{"A.TXT"});  // once, though written twice
    EXPECT_EQ(run("unzip -tq " + quoted(archive)).status, 0);
    EXPECT_EQ(listed_names(archive), had_archive ? (std::vector<std::string>{"OLD.TXT", "A.TXT"})
                                                 : std::vector<std::string>{"A.TXT"});
    EXPECT_EQ(run("unzip -p " + quoted(archive) + " A.TXT").output, a);
    auto names = entries_of(dir.path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "OLD.TXT", "SET.ZIP"}));
  }
}

TEST(ZipAdd, AnEmptyFileBecomesTheArchive) {
  TempDir dir;
  write_file(dir.path() / "A.TXT", "a", kOddSecond1994);
  write_file(dir.path() / "NEW.ZIP", "", kOddSecond1994);
  ASSERT_TRUE(zip_add(dir.path() / "NEW.ZIP", {{dir.path() / "A.TXT", "A.TXT"}}, kNoProgress).ok());
  EXPECT_EQ(run("unzip -tq " + quoted(dir.path() / "NEW.ZIP")).status, 0);
  EXPECT_EQ(listed_names(dir.path() / "NEW.ZIP"), std::vector<std::string>{"A.TXT"});
}

TEST(ZipAdd, RefusesToAddToAFileThatIsNoArchive) {
  TempDir dir;
  write_file(dir.path() / "A.TXT", "a", kOddSecond1994);
  write_file(dir.path() / "NOTES.ZIP", "this is a letter, not an archive\r\n", kOddSecond1994);
  const dosfs::Status status =
      zip_add(dir.path() / "NOTES.ZIP", {{dir.path() / "A.TXT", "A.TXT"}}, kNoProgress).status();
  EXPECT_EQ(status.error, dosfs::Error::Damaged);
  EXPECT_EQ(read_file(dir.path() / "NOTES.ZIP"), "this is a letter, not an archive\r\n");
}

}  // namespace
}  // namespace qvb::archive
