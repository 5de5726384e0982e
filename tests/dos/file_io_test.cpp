// The file layer on real files: atomic replacement, temporaries and their clean-up after a killed
// run, redirection onto a full disk and onto devices, a source that grows while it is copied.
#include "dosfs/file_io.h"
#include "dosfs/file_copy.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include "dos/messages.h"
#include "dosfs/names.h"
#include "tests/dos/drive_fixture.h"
#include "tests/support/process.h"
#include "tests/support/refused_calls.h"

namespace qvb::dos::testing {
namespace {

namespace msg = messages;

class FileLayer : public DriveTest {
 protected:
  dosfs::UniqueFd open_dir(const std::filesystem::path& dir) {
    return dosfs::UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }

  // Runs `line` in a child process; the child exits 0 when it printed exactly `expected`.
  pid_t start(const std::string& line, const std::string& expected) {
    const pid_t child = ::fork();
    if (child == 0) {
      test::run_behind_the_test();
      ::_exit(run(line) == expected ? 0 : 1);
    }
    return child;
  }

  static bool exited_cleanly(pid_t child) {
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

TEST_F(FileLayer, AnAtomicFileTakesItsNamesPlaceOnlyWhenCommitted) {
  const dosfs::UniqueFd dir = open_dir(c_);
  write_file(c_ / "old.txt", "old");
  {
    auto file = dosfs::AtomicFile::create(dir.get(), "old.txt");
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file.value().write(std::string_view("partial")).ok());
    EXPECT_TRUE(dosfs::is_hidden(file.value().temporary()));
  }  // dropped uncommitted
  EXPECT_EQ(read_file(c_ / "old.txt"), "old");
  EXPECT_EQ(names_in(c_), (std::vector<std::string>{"old.txt"}));
  {
    auto file =
        dosfs::AtomicFile::create(dir.get(), "new.txt", {.mode = 0640, .reserve_name = true});
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(read_file(c_ / "new.txt"), "");  // its name is shown while it is written
    ASSERT_TRUE(file.value().write(std::string_view("whole")).ok());
    ASSERT_TRUE(file.value().commit().ok());
  }
  EXPECT_EQ(read_file(c_ / "new.txt"), "whole");
  EXPECT_EQ(std::filesystem::status(c_ / "new.txt").permissions(), std::filesystem::perms(0640));
  {
    auto file =
        dosfs::AtomicFile::create(dir.get(), "gone.txt", {.mode = {}, .reserve_name = true});
    ASSERT_TRUE(file.ok());
    EXPECT_TRUE(exists(c_ / "gone.txt"));
  }
  EXPECT_EQ(names_in(c_), (std::vector<std::string>{"new.txt", "old.txt"}));
  // A link in the way is replaced, never written through.
  const std::filesystem::path outside = base_ / "outside.txt";
  write_file(outside, "outside");
  std::filesystem::create_symlink(outside, c_ / "link.txt");
  auto file = dosfs::AtomicFile::create(dir.get(), "link.txt", {.mode = {}, .reserve_name = true});
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(file.value().write(std::string_view("mine")).ok());
  ASSERT_TRUE(file.value().commit().ok());
  EXPECT_EQ(read_file(outside), "outside");
  EXPECT_FALSE(std::filesystem::is_symlink(c_ / "link.txt"));
  EXPECT_EQ(read_file(c_ / "link.txt"), "mine");
}

TEST_F(FileLayer, TemporaryNamesAreHiddenAndNameTheirOwner) {
  const std::string name = dosfs::temporary_name();
  EXPECT_TRUE(dosfs::is_hidden(name));
  EXPECT_EQ(dosfs::temporary_owner(name), ::getpid());
  const struct {
    const char* name;
    std::optional<pid_t> owner;
  } cases[] = {
      {".qvb-tmp.123.abc", 123},          {".qvb-tmp.123", std::nullopt},
      {".qvb-tmp..abc", std::nullopt},    {".qvb-tmp.-5.abc", std::nullopt},
      {".qvb-tmp.12x.abc", std::nullopt}, {".qvb-copy-0123456789ab", std::nullopt},
      {"qvb-tmp.123.abc", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dosfs::temporary_owner(c.name), c.owner) << c.name;
  }
}

TEST_F(FileLayer, TemporariesAreNeverShownAndOnlyThoseOfEndedProcessesAreRemoved) {
  const pid_t ended = ::fork();
  if (ended == 0) {
    ::_exit(0);
  }
  ASSERT_TRUE(exited_cleanly(ended));
  const std::string dead = ".qvb-tmp." + std::to_string(ended) + ".aaaa";
  const std::string mine = dosfs::temporary_name();
  const std::string parents = ".qvb-tmp." + std::to_string(::getppid()) + ".bbbb";
  for (const std::string& name : {dead, mine, parents, std::string(".qvb-tmp.x.y")}) {
    write_file(c_ / name, "debris");
  }
  write_file(c_ / "a.txt", "a");
  // Never shown, never matched.
  EXPECT_EQ(run("dir").find("qvb"), std::string::npos);
  EXPECT_EQ(run("copy *.* A:\\"), line("A.TXT") + line("        1 file(s) copied"));
  EXPECT_EQ(names_in(a_), (std::vector<std::string>{"a.txt"}));
  (void)run("pkzip A:\\T.ZIP");
  EXPECT_EQ(test::run_process({"unzip", "-Z1", (a_ / "T.ZIP").string()}).output, "a.txt\n");
  const dosfs::UniqueFd dir = open_dir(c_);
  EXPECT_EQ(dosfs::remove_stale_temporaries(dir.get()), 1);
  std::vector<std::string> kept = {".qvb-tmp.x.y", mine, parents, "a.txt"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names_in(c_), kept);
}

// A copy killed after its first bytes leaves no name behind: a new name's copy is unnamed until
// whole and vanishes with the process; a replacing copy leaves its temporary, which no listing
// shows and the next copy into that directory removes.
TEST_F(FileLayer, AKilledCopyLeavesNoPartFileUnderAnyName) {
  make_large_file(c_ / "big.dat", off_t{4} << 30);
  write_file(c_ / "small.txt", "s");
  for (const bool replaces : {false, true}) {
    SCOPED_TRACE(replaces ? "replacing" : "new name");
    std::filesystem::remove_all(c_ / "dst");
    std::filesystem::create_directory(c_ / "dst");
    if (replaces) {
      write_file(c_ / "dst" / "big.dat", "the old one");
    }
    const pid_t child = start("copy big.dat \\dst", "");
    ASSERT_GT(child, 0);
    const bool caught =
        replaces ? wait_for_partial_file(c_ / "dst") : wait_for_unnamed_file(child, c_ / "dst");
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(caught);
    if (!replaces) {
      EXPECT_TRUE(names_in(c_ / "dst").empty());
      continue;
    }
    EXPECT_EQ(read_file(c_ / "dst" / "big.dat"), "the old one");
    ASSERT_EQ(temporaries_in(c_ / "dst").size(), 1U);
    const std::string listing = run("dir \\dst");
    EXPECT_EQ(listing.find("QVB"), std::string::npos);
    EXPECT_NE(listing.find("        3 file(s)         11 bytes"), std::string::npos) << listing;
    rebuild();
    EXPECT_EQ(run("copy small.txt \\dst"), line("        1 file(s) copied"));
    EXPECT_EQ(names_in(c_ / "dst"), (std::vector<std::string>{"big.dat", "small.txt"}));
  }
}

// Where unnamed files are not made (an older file system) or cannot be linked in (no
// CAP_DAC_READ_SEARCH, no /proc), a copy still arrives whole, with its time and permission bits,
// through the other ways, and leaves nothing else behind; a copy prepared ahead is not made.
TEST_F(FileLayer, ACopyFallsBackWhereUnnamedFilesAreRefused) {
  const struct {
    const char* what;
    test::RefusedCalls refused;
  } cases[] = {
      {"no unnamed files", {.unnamed_files = true}},
      {"no link by descriptor", {.empty_path_link = true}},
      {"no link at all", {.every_link = true}},
  };
  write_file(c_ / "report.txt", "the report");
  ASSERT_EQ(::chmod((c_ / "report.txt").c_str(), 0640), 0);
  const auto mtime = std::filesystem::last_write_time(c_ / "report.txt");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(c_ / "dst");
    std::filesystem::create_directory(c_ / "dst");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const dosfs::UniqueFd from = open_dir(c_);
      const dosfs::UniqueFd to = open_dir(c_ / "dst");
      const bool refused = test::refuse_calls(c.refused);
      const bool prepared = dosfs::prepare_copy(from.get(), "report.txt", to.get(), 1U << 20).ok();
      const bool copied = run("copy report.txt \\dst") == line("        1 file(s) copied");
      ::_exit(refused && !prepared == c.refused.unnamed_files && copied ? 0 : 1);
    }
    EXPECT_TRUE(exited_cleanly(child));
    EXPECT_EQ(names_in(c_ / "dst"), (std::vector<std::string>{"report.txt"}));
    EXPECT_EQ(read_file(c_ / "dst" / "report.txt"), "the report");
    EXPECT_EQ(std::filesystem::last_write_time(c_ / "dst" / "report.txt"), mtime);
    struct stat st {};
    ASSERT_EQ(::stat((c_ / "dst" / "report.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640U);
  }
}

// A wildcard copy of many files, made ahead on other cores: the lines stay in their order, every
// file arrives whole with its time, and nothing else is left.
TEST_F(FileLayer, AWildcardCopyOfManyFilesKeepsItsLinesAndEveryByte) {
  std::filesystem::create_directory(c_ / "src");
  std::filesystem::create_directory(c_ / "dst");
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "F" + std::to_string(1000 + i) + ".DAT";
    write_file(c_ / "src" / name, std::string(std::size_t(i * i * 7 % 200000), char('a' + i % 26)));
    expected += line(name);
  }
  write_file(c_ / "dst" / "F1007.DAT", "an older copy");
  expected += line("      300 file(s) copied");
  EXPECT_EQ(run("copy \\src\\*.* \\dst"), expected);
  for (const std::string& name : names_in(c_ / "src")) {
    EXPECT_EQ(read_file(c_ / "dst" / name), read_file(c_ / "src" / name)) << name;
    EXPECT_EQ(std::filesystem::last_write_time(c_ / "dst" / name),
              std::filesystem::last_write_time(c_ / "src" / name));
  }
  EXPECT_EQ(names_in(c_ / "dst"), names_in(c_ / "src"));
}

// Appending to a file while it is copied: the copy holds the size seen at the start, and says so.
TEST_F(FileLayer, ACopyReadsTheSizeSeenAtOpenAndNotesAFileThatChanged) {
  constexpr off_t kSize = off_t{256} << 20;
  make_large_file(c_ / "grow.dat", kSize);
  std::filesystem::create_directory(c_ / "dst");
  const pid_t child =
      start("copy grow.dat \\dst", line(std::string(msg::kCopySourceChanged) + "GROW.DAT") +
                                       line("        1 file(s) copied"));
  ASSERT_GT(child, 0);
  const bool caught = wait_for_unnamed_file(child, c_ / "dst");
  ::kill(child, SIGSTOP);
  {
    const dosfs::UniqueFd fd(::open((c_ / "grow.dat").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    EXPECT_TRUE(dosfs::write_all(fd.get(), std::string_view("more")).ok());
  }
  ::kill(child, SIGCONT);
  EXPECT_TRUE(exited_cleanly(child));
  ASSERT_TRUE(caught);
  EXPECT_EQ(std::filesystem::file_size(c_ / "dst" / "grow.dat"),
            static_cast<std::uintmax_t>(kSize));
}

// A named pipe in a listed file's place (no writer ever comes) ends the copy with a failure,
// leaving nothing behind, instead of waiting at its open.
TEST_F(FileLayer, ACopyOfANamedPipeEndsAndFails) {
  ASSERT_EQ(::mkfifo((c_ / "pipe.txt").c_str(), 0644), 0);
  std::filesystem::create_directory(c_ / "dst");
  const pid_t child = ::fork();
  if (child == 0) {
    const dosfs::UniqueFd from = open_dir(c_);
    const dosfs::UniqueFd to = open_dir(c_ / "dst");
    const dosfs::Result<dosfs::CopyOutcome> copied =
        dosfs::copy_file_at(from.get(), "pipe.txt", to.get(), "pipe.txt");
    ::_exit(!copied.ok() && copied.status().error == dosfs::Error::InvalidPath ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  const std::optional<int> status = test::wait_for_end(child);
  ASSERT_TRUE(status) << "the copy waited at the pipe";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_TRUE(names_in(c_ / "dst").empty());
}

// Output that cannot be written whole (a file-size limit stands in for a full disk) leaves no
// part of it: an existing file stays as it was, a new one is not made, and the screen says so.
TEST_F(FileLayer, RedirectionOntoAFullDiskLeavesNoPartialFile) {
  for (int i = 0; i < 20; ++i) {
    write_file(c_ / ("f" + std::to_string(i) + ".txt"), "x");
  }
  write_file(c_ / "LOG.TXT", "the old log");
  const std::string said = line(msg::kInsufficientDiskSpace) + line(msg::kOutputNotWritten);
  for (const char* command : {"dir >log.txt", "dir >new.txt"}) {
    SCOPED_TRACE(command);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{256, 256};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      ::_exit(run(command) == said ? 0 : 1);
    }
    EXPECT_TRUE(exited_cleanly(child));
    EXPECT_EQ(read_file(c_ / "LOG.TXT"), "the old log");
    EXPECT_FALSE(exists(c_ / "NEW.TXT"));
    EXPECT_TRUE(temporaries_in(c_).empty());
  }
}

// The listing without its "bytes free" line, which other programs' writes may change meanwhile.
std::string without_free_space(const std::string& listing) {
  const std::size_t free_line = listing.rfind("bytes free");
  return free_line == std::string::npos ? listing
                                        : listing.substr(0, listing.rfind('\n', free_line));
}

TEST_F(FileLayer, RedirectionToNulOrConMakesNoFile) {
  write_file(c_ / "a.txt", "a");
  const std::string listing = without_free_space(run("dir"));
  const struct {
    const char* line;
    std::string printed;
  } cases[] = {
      {"dir >CON", listing}, {"dir >con:", listing}, {"ver >Con", "\n" + line(msg::kVersion)},
      {"dir >NUL", ""},      {"dir >nul:", ""},      {"dir >\\NUL", ""},
      {"dir >C:nul", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(without_free_space(run(c.line)), c.printed) << c.line;
  }
  EXPECT_EQ(names_in(c_), (std::vector<std::string>{"a.txt"}));
}

}  // namespace
}  // namespace qvb::dos::testing
