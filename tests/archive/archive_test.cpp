// ZIP archives checked with Info-ZIP's unzip and zipinfo; backup sets written, damaged and
// restored in temporary directories.
#include "archive/backup_restore.h"
#include "archive/backup_set.h"
#include "archive/zip_archive.h"
#include "archive/zip_archive_deflate.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace qvb::dos {
namespace {

namespace fs = std::filesystem;

constexpr time_t kOddSecond1994 = 759931203;  // an odd second, so DOS time and exact time differ

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "qvb-archive-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_file(const fs::path& path,
                const std::string& contents,
                time_t mtime,
                long mtime_ns = 0) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
  const std::array<timespec, 2> times{timespec{mtime, 0}, timespec{mtime, mtime_ns}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times.data(), 0), 0);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

timespec mtime_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mtim;
}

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

std::string local_text(time_t t, const char* format) {
  std::tm local{};
  ::localtime_r(&t, &local);
  std::array<char, 64> text{};
  std::strftime(text.data(), text.size(), format, &local);
  return text.data();
}

// A time as zipinfo shows it: "1994 Jan 30 12:00:02", the day without padding.
std::string zipinfo_time(time_t t) {
  std::tm local{};
  ::localtime_r(&t, &local);
  return local_text(t, "%Y %b ") + std::to_string(local.tm_mday) + local_text(t, " %H:%M:%S");
}

std::map<std::string, std::string> contents_below(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), root).string()] = read_file(entry.path());
    }
  }
  return files;
}

std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// Binary contents with every byte value, and text that compresses.
std::string mixed_contents(int seed, std::size_t bytes) {
  std::string out;
  unsigned value = static_cast<unsigned>(seed) * 2654435761U;
  while (out.size() < bytes) {
    value = value * 1103515245U + 12345U;
    out += (value >> 28) < 8 ? std::string("ledger total for the quarter\r\n")
                             : std::string(1, static_cast<char>(value >> 16));
  }
  out.resize(bytes);
  return out;
}

const std::function<void(const std::string&)> kNoProgress;

// ---- ZIP -------------------------------------------------------------------------------------

TEST(ZipAdd, MakesAnArchiveThatUnzipAcceptsWithNamesAndTimes) {
  TempDir dir;
  write_file(dir.path() / "Report.txt", mixed_contents(1, 200000), kOddSecond1994);
  write_file(dir.path() / "DATA.BIN", mixed_contents(2, 70000),
             kOddSecond1994 + time_t{86400} * 30);
  write_file(dir.path() / "empty.dat", "", kOddSecond1994 + 7);
  const fs::path archive = dir.path() / "01-30-94.ZIP";
  std::vector<std::string> progressed;
  const Status status = zip_add(archive,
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

    const Status status =
        zip_add(archive,
                {{dir.path() / "OLD.TXT", "OLD.TXT"}, {dir.path() / "NEW.TXT", c.member_name}},
                kNoProgress)
            .status();
    EXPECT_EQ(status.error, Error::InvalidPath);
    EXPECT_EQ(read_file(archive), before);
    auto entries_after = entries_of(dir.path());
    std::sort(entries_after.begin(), entries_after.end());
    auto expected_entries = entries_before;
    std::sort(expected_entries.begin(), expected_entries.end());
    EXPECT_EQ(entries_after, expected_entries);
  }
}

// A file that cannot be opened is reported by name; the others go into the archive all the same.
TEST(ZipAdd, AFileThatCannotBeReadIsLeftOutAndReportedAndTheRestArchived) {
  struct Case {
    const char* what;
    std::string member_source;
    Error expected = Error::Io;
  };
  const std::vector<Case> cases{
      {"missing source", "GONE.TXT", Error::NotFound},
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
    const Result<ZipReport> report = zip_add(archive,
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

// Members larger than the pool deflates whole are streamed; the rest are deflated ahead on
// several threads. Either way the bytes are the same.
TEST(ZipAdd, AnArchiveMadeOnManyThreadsEqualsTheOneMadeOnOne) {
  TempDir dir;
  std::vector<ArchiveMember> members;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "FILE" + std::to_string(i) + ".DAT";
    write_file(dir.path() / name, mixed_contents(i, static_cast<std::size_t>(i) * 7919 % 150000),
               kOddSecond1994 + i);
    members.push_back({dir.path() / name, name});
  }
  write_file(dir.path() / "LARGE.BIN", mixed_contents(99, kWholeMemberLimit + 1000),
             kOddSecond1994);
  members.insert(members.begin() + 5, {dir.path() / "LARGE.BIN", "LARGE.BIN"});
  const fs::path one = dir.path() / "ONE.ZIP";
  const fs::path many = dir.path() / "MANY.ZIP";
  ASSERT_TRUE(zip_add(one, members, kNoProgress, {.threads = 1}).ok());
  ASSERT_TRUE(zip_add(many, members, kNoProgress, {.threads = 8}).ok());
  EXPECT_EQ(read_file(one), read_file(many));
  for (const fs::path& archive : {one, many}) {
    EXPECT_EQ(run("unzip -tq " + quoted(archive)).status, 0) << archive;
  }
  EXPECT_EQ(listed_names(many).size(), members.size());
  EXPECT_EQ(run("unzip -p " + quoted(many) + " LARGE.BIN").output,
            read_file(dir.path() / "LARGE.BIN"));
}

// A file that grows while it is read is archived with the size it had when opened, and said so.
TEST(ZipAdd, AFileThatGrowsWhileReadIsArchivedAsItWasWhenOpened) {
  TempDir dir;
  const std::string first = mixed_contents(11, kWholeMemberLimit + 4096);
  write_file(dir.path() / "A.TXT", "a", kOddSecond1994);
  write_file(dir.path() / "GROWING.LOG", first, kOddSecond1994);
  const fs::path archive = dir.path() / "SET.ZIP";
  const Result<ZipReport> report = zip_add(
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

// The second member is too large for the pool, so it is opened only when the writer reaches it,
// after the first member's progress has taken it away: the failure comes mid-archive.
TEST(ZipAdd, ASourceThatVanishesWhileWritingLeavesTheArchiveAsItWasOrNone) {
  for (const bool had_archive : {true, false}) {
    SCOPED_TRACE(had_archive ? "an archive was there" : "no archive was there");
    TempDir dir;
    write_file(dir.path() / "OLD.TXT", "old", kOddSecond1994);
    write_file(dir.path() / "A.TXT", mixed_contents(5, kWholeMemberLimit + 1), kOddSecond1994);
    write_file(dir.path() / "B.TXT", mixed_contents(6, kWholeMemberLimit + 1), kOddSecond1994);
    const fs::path archive = dir.path() / "SET.ZIP";
    if (had_archive) {
      ASSERT_TRUE(zip_add(archive, {{dir.path() / "OLD.TXT", "OLD.TXT"}}, kNoProgress).ok());
    }
    const std::string before = had_archive ? read_file(archive) : "";

    const Status status =
        zip_add(archive, {{dir.path() / "A.TXT", "A.TXT"}, {dir.path() / "B.TXT", "B.TXT"}},
                [&](const std::string& name) {
                  if (name == "A.TXT") {
                    fs::remove(dir.path() / "B.TXT");
                  }
                })
            .status();
    EXPECT_EQ(status.error, Error::Io);
    EXPECT_EQ(status.sys_errno, ENOENT);
    auto names = entries_of(dir.path());
    std::sort(names.begin(), names.end());
    if (had_archive) {
      EXPECT_EQ(read_file(archive), before);
      EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "OLD.TXT", "SET.ZIP"}));
    } else {
      EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "OLD.TXT"}));
    }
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
  const Status status =
      zip_add(dir.path() / "NOTES.ZIP", {{dir.path() / "A.TXT", "A.TXT"}}, kNoProgress).status();
  EXPECT_EQ(status.error, Error::Damaged);
  EXPECT_EQ(read_file(dir.path() / "NOTES.ZIP"), "this is a letter, not an archive\r\n");
}

// ---- Backup sets -----------------------------------------------------------------------------

// The CRC-32 of ZIP, to forge sets whose checks all agree.
std::uint32_t crc32_of(const std::string& bytes) {
  return crc32_update(0, bytes);
}

std::string hex8(std::uint32_t value) {
  std::array<char, 9> text{};
  std::snprintf(text.data(), text.size(), "%08X", value);
  return text.data();
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

class BackupSet : public ::testing::Test {
 protected:
  // A source drive with files in its root and in two directories, times to the nanosecond.
  void SetUp() override {
    write_file(source_.path() / "Report.txt", mixed_contents(3, 150000), kOddSecond1994, 123456789);
    write_file(source_.path() / "EMPTY.DAT", "", kOddSecond1994 + 1, 1);
    write_file(source_.path() / "two words.txt", "blank in the name", kOddSecond1994 + 2);
    write_file(source_.path() / "QVBACKUP" / "AB.TXT", mixed_contents(4, 3000), kOddSecond1994 + 3,
               999999999);
    write_file(source_.path() / "DOCS" / "OLD" / "LETTER.DOC", "dear sir", 315532800);
    entries_ = {{source_.path() / "Report.txt", "Report.txt"},
                {source_.path() / "EMPTY.DAT", "EMPTY.DAT"},
                {source_.path() / "two words.txt", "two words.txt"},
                {source_.path() / "QVBACKUP" / "AB.TXT", "QVBACKUP\\AB.TXT"},
                {source_.path() / "DOCS" / "OLD" / "LETTER.DOC", R"(\DOCS\OLD\LETTER.DOC)"}};
    ASSERT_TRUE(write_backup_set(set_.path(), entries_, 'C').ok());
  }

  Result<RestoreReport> restore(bool subdirectories) {
    return restore_backup_set(set_.path(), target_.path(), subdirectories, kNoProgress);
  }

  // Rewrites the path `from` as `to` (same length) in both files, with every check made to agree.
  void forge_path(const std::string& from, const std::string& to) {
    std::string backup = read_file(set_.path() / "BACKUP.001");
    std::string control = read_file(set_.path() / "CONTROL.001");
    const std::string old_set_crc = hex8(crc32_of(backup));
    // BACKUP.001 joins the parts of host names by '/'.
    const auto slashed = [](std::string path) {
      std::replace(path.begin(), path.end(), '\\', '/');
      return path;
    };
    replace_all(backup, slashed(from), slashed(to));
    replace_all(control, " " + from + "\n", " " + to + "\n");
    replace_all(control, old_set_crc, hex8(crc32_of(backup)));
    control.erase(control.rfind("CHECK "));
    control += "CHECK " + hex8(crc32_of(control)) + "\n";
    std::ofstream(set_.path() / "BACKUP.001", std::ios::binary) << backup;
    std::ofstream(set_.path() / "CONTROL.001", std::ios::binary) << control;
  }

  TempDir source_;
  TempDir set_;
  TempDir target_;
  std::vector<BackupEntry> entries_;
};

TEST_F(BackupSet, WritesTheTwoFilesWithAReadableCatalogue) {
  auto names = entries_of(set_.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"BACKUP.001", "CONTROL.001"}));
  const std::string control = read_file(set_.path() / "CONTROL.001");
  EXPECT_EQ(control.rfind("QVB BACKUP SET 001\nDRIVE C:\n", 0), 0U) << control;
  EXPECT_NE(control.find(" 759931203.123456789 " + local_text(kOddSecond1994, "%m-%d-%Y %H:%M:%S") +
                         " Report.txt\n"),
            std::string::npos)
      << control;
  EXPECT_NE(control.find(" DOCS\\OLD\\LETTER.DOC\n"), std::string::npos);
  EXPECT_NE(control.find("\nFILES 5\n"), std::string::npos);
}

TEST_F(BackupSet, RestoresEveryFileByteForByteWithItsExactTime) {
  std::vector<std::string> progressed;
  const Result<RestoreReport> report = restore_backup_set(
      set_.path(), target_.path(), true, [&](const std::string& p) { progressed.push_back(p); });
  ASSERT_TRUE(report.ok()) << static_cast<int>(report.status().error);
  EXPECT_EQ(report.value().restored, 5);
  EXPECT_EQ(progressed.size(), 5U);
  EXPECT_EQ(contents_below(target_.path()), contents_below(source_.path()));
  for (const auto& relative :
       {"Report.txt", "EMPTY.DAT", "two words.txt", "QVBACKUP/AB.TXT", "DOCS/OLD/LETTER.DOC"}) {
    SCOPED_TRACE(relative);
    const timespec expected = mtime_of(source_.path() / relative);
    const timespec got = mtime_of(target_.path() / relative);
    EXPECT_EQ(got.tv_sec, expected.tv_sec);
    EXPECT_EQ(got.tv_nsec, expected.tv_nsec);
  }
}

TEST_F(BackupSet, WithoutSubdirectoriesRestoresOnlyTheRootFiles) {
  const Result<RestoreReport> report = restore(false);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report.value().restored, 3);
  auto names = entries_of(target_.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"EMPTY.DAT", "Report.txt", "two words.txt"}));
}

TEST_F(BackupSet, RestoresIntoExistingDirectoriesByTheirDosNamesAndReplacesFiles) {
  fs::create_directory(target_.path() / "qvbackup");
  write_file(target_.path() / "REPORT.TXT", "older copy", kOddSecond1994 - 86400);
  write_file(target_.path() / "EMPTY.DAT", "older copy", kOddSecond1994 - 86400);
  ASSERT_TRUE(restore(true).ok());
  EXPECT_EQ(read_file(target_.path() / "qvbackup" / "AB.TXT"), mixed_contents(4, 3000));
  EXPECT_FALSE(fs::exists(target_.path() / "QVBACKUP"));
  // Report.txt is REPORT.TXT to DOS: the file is replaced, not joined by a second of that name.
  EXPECT_EQ(read_file(target_.path() / "REPORT.TXT"), mixed_contents(3, 150000));
  EXPECT_FALSE(fs::exists(target_.path() / "Report.txt"));
  EXPECT_EQ(read_file(target_.path() / "EMPTY.DAT"), "");
  EXPECT_EQ(mtime_of(target_.path() / "EMPTY.DAT").tv_nsec, 1);
}

TEST_F(BackupSet, ANewSetReplacesTheOlderOne) {
  write_file(source_.path() / "NEW.TXT", "new", kOddSecond1994);
  ASSERT_TRUE(write_backup_set(set_.path(), {{source_.path() / "NEW.TXT", "NEW.TXT"}}, 'D').ok());
  EXPECT_EQ(entries_of(set_.path()).size(), 2U);
  const Result<RestoreReport> report = restore(true);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report.value().restored, 1);
  EXPECT_EQ(entries_of(target_.path()), std::vector<std::string>{"NEW.TXT"});
}

// An older set in another spelling goes; a directory of that name is no set's and stays.
TEST_F(BackupSet, OtherSpellingsOfTheSetAreReplacedButNoDirectory) {
  TempDir drive;
  write_file(drive.path() / "control.001", "an older catalogue", kOddSecond1994);
  write_file(drive.path() / "backup.001" / "KEEP.TXT", "keep", kOddSecond1994);
  ASSERT_TRUE(write_backup_set(drive.path(), entries_, 'C').ok());
  auto names = entries_of(drive.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"BACKUP.001", "CONTROL.001", "backup.001"}));
  EXPECT_EQ(read_file(drive.path() / "backup.001" / "KEEP.TXT"), "keep");
  EXPECT_TRUE(restore_backup_set(drive.path(), target_.path(), true, kNoProgress).ok());
}

// A full target fails the set; so does a set of which no file could be read: an older set is
// worth more than an empty one.
TEST_F(BackupSet, AFailedWriteLeavesTheOlderSetInPlace) {
  const std::string before = read_file(set_.path() / "BACKUP.001");
  EXPECT_EQ(write_backup_set(set_.path(), {{source_.path() / "GONE", "GONE"}}, 'C').status().error,
            Error::NotFound);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100000, 100000};  // the first file alone is larger
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const Result<BackupReport> full = write_backup_set(set_.path(), entries_, 'C');
    ::_exit(full.ok() ? 0 : full.status().sys_errno == EFBIG ? 3 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(read_file(set_.path() / "BACKUP.001"), before);
  EXPECT_EQ(entries_of(set_.path()).size(), 2U);
  EXPECT_TRUE(restore(true).ok());
}

// Files deleted since they were chosen, or no regular file, are left out and named; the rest is
// backed up.
TEST_F(BackupSet, FilesThatCannotBeReadAreLeftOutAndNamed) {
  const Result<BackupReport> report = write_backup_set(set_.path(),
                                                       {{source_.path() / "GONE", "GONE"},
                                                        {source_.path() / "EMPTY.DAT", "EMPTY.DAT"},
                                                        {source_.path() / "DOCS", "DOCS"}},
                                                       'C');
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report.value().backed_up, 1);
  ASSERT_EQ(report.value().left_out.size(), 2U);
  EXPECT_EQ(report.value().left_out[0].index, 0U);
  EXPECT_EQ(report.value().left_out[0].status.error, Error::NotFound);
  EXPECT_EQ(report.value().left_out[1].index, 2U);
  EXPECT_EQ(restore(true).value().restored, 1);
  EXPECT_EQ(entries_of(target_.path()), std::vector<std::string>{"EMPTY.DAT"});
}

TEST_F(BackupSet, ADamagedSetIsRefusedAndNothingIsRestored) {
  struct Case {
    const char* what;
    std::function<void(std::string& backup, std::string& control)> damage;
    Error expected = Error::Damaged;
  };
  const std::vector<Case> cases{
      {"a flipped byte in the last file",
       [](std::string& backup, std::string&) { backup[backup.size() - 20] ^= 0x01; }},
      {"a flipped byte in the first file",
       [](std::string& backup, std::string&) { backup[100] ^= 0x40; }},
      {"BACKUP.001 cut short",
       [](std::string& backup, std::string&) { backup.resize(backup.size() / 2); }},
      {"BACKUP.001 empty", [](std::string& backup, std::string&) { backup.clear(); }},
      {"a byte too many", [](std::string& backup, std::string&) { backup += '\0'; }},
      {"a changed time in the catalogue",
       [](std::string&, std::string& control) {
         replace_all(control, "759931203.", "759931205.");
       }},
      {"CONTROL.001 cut short",
       [](std::string&, std::string& control) { control.resize(control.size() - 10); }},
      {"CONTROL.001 empty", [](std::string&, std::string& control) { control.clear(); }},
  };
  const std::string backup_before = read_file(set_.path() / "BACKUP.001");
  const std::string control_before = read_file(set_.path() / "CONTROL.001");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string backup = backup_before;
    std::string control = control_before;
    c.damage(backup, control);
    std::ofstream(set_.path() / "BACKUP.001", std::ios::binary | std::ios::trunc) << backup;
    std::ofstream(set_.path() / "CONTROL.001", std::ios::binary | std::ios::trunc) << control;
    EXPECT_EQ(restore(true).status().error, c.expected);
    EXPECT_TRUE(entries_of(target_.path()).empty());
  }
}

TEST_F(BackupSet, AMissingHalfOfTheSetIsNoSet) {
  fs::remove(set_.path() / "CONTROL.001");
  EXPECT_EQ(restore(true).status().error, Error::NotFound);
  EXPECT_TRUE(entries_of(target_.path()).empty());
}

TEST_F(BackupSet, PathsThatWouldLeaveTheTargetAreRefused) {
  // Each replaces "QVBACKUP\AB.TXT" (15 characters) in a set whose checks all agree.
  const std::vector<std::string> hostile{
      R"(..\..\..\AB.TXT)",
      R"(\QVBACKU\AB.TXT)",
      R"(C:\QVBACK\AB.TX)",
      "QVBACKUP/../A.T",
      "QVBACKUP\\..\\A.T",
      "QVBACKUP\\\\AB.TX",
      "QVBACKUP\\AB.TX\n",
      // Hidden names: a foreign set must not plant them.
      ".profile.backup",
      ".ssh\\authorized",
      "QVBACKUP\\.hidde",
  };
  const std::string backup = read_file(set_.path() / "BACKUP.001");
  const std::string control = read_file(set_.path() / "CONTROL.001");
  for (const std::string& path : hostile) {
    SCOPED_TRACE(path);
    std::ofstream(set_.path() / "BACKUP.001", std::ios::binary | std::ios::trunc) << backup;
    std::ofstream(set_.path() / "CONTROL.001", std::ios::binary | std::ios::trunc) << control;
    forge_path("QVBACKUP\\AB.TXT", path);
    const Error error = restore(true).status().error;
    EXPECT_EQ(error, Error::Damaged);
    EXPECT_TRUE(entries_of(target_.path()).empty());
    EXPECT_FALSE(fs::exists(target_.path().parent_path() / "AB.TXT"));
  }
  // A root-only restore refuses such a set too: it is not to be trusted.
  std::ofstream(set_.path() / "BACKUP.001", std::ios::binary | std::ios::trunc) << backup;
  std::ofstream(set_.path() / "CONTROL.001", std::ios::binary | std::ios::trunc) << control;
  forge_path("QVBACKUP\\AB.TXT", R"(..\..\..\AB.TXT)");
  EXPECT_EQ(restore(false).status().error, Error::Damaged);
}

TEST_F(BackupSet, ALinkOnTheWayInTheTargetIsRefused) {
  for (const char* link_name : {"QVBACKUP", "qvbackup", "DOCS"}) {
    SCOPED_TRACE(link_name);
    TempDir target;
    TempDir elsewhere;
    fs::create_directory_symlink(elsewhere.path(), target.path() / link_name);
    const Result<RestoreReport> report =
        restore_backup_set(set_.path(), target.path(), true, kNoProgress);
    EXPECT_EQ(report.status().error, Error::InvalidPath);
    EXPECT_TRUE(entries_of(elsewhere.path()).empty());
    EXPECT_EQ(entries_of(target.path()), std::vector<std::string>{link_name});
  }
}

TEST_F(BackupSet, ALinkInTheTargetIsReplacedNotFollowed) {
  TempDir elsewhere;
  write_file(elsewhere.path() / "KEEP.TXT", "keep", kOddSecond1994);
  fs::create_symlink(elsewhere.path() / "KEEP.TXT", target_.path() / "EMPTY.DAT");
  ASSERT_TRUE(restore(false).ok());
  EXPECT_EQ(read_file(elsewhere.path() / "KEEP.TXT"), "keep");
  EXPECT_FALSE(fs::is_symlink(target_.path() / "EMPTY.DAT"));
  EXPECT_EQ(read_file(target_.path() / "EMPTY.DAT"), "");
}

TEST(BackupSetWrite, RefusesPathsThatNoRestoreCouldTake) {
  TempDir dir;
  write_file(dir.path() / "A.TXT", "a", kOddSecond1994);
  for (const char* path : {"", "..\\A.TXT", "C:\\A.TXT", "A\\\\B", "SUB/A.TXT", "A.TXT\n",
                           ".profile", ".ssh\\authorized_keys", "QVBACKUP\\.hidden"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(write_backup_set(dir.path(), {{dir.path() / "A.TXT", path}}, 'C').status().error,
              Error::InvalidPath);
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"A.TXT"});
  }
}

}  // namespace
}  // namespace qvb::dos
