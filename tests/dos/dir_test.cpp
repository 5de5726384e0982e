// dir and dir/s against real trees, read back the way the worker's listing parser reads them.
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <map>

#include "dos/command_requests.h"
#include "dos/dir_walk.h"
#include "dos/messages.h"
#include "dosfs/cores.h"
#include "dosfs/fd.h"
#include "tests/dos/drive_fixture.h"

namespace qvb::dos::testing {
namespace {

// One entry line as text cut from its columns. The time keeps its leading blank (" 5:07p"), so
// expected values must be written with it, and size stays 0 for a directory.
struct ListedEntry {
  std::string directory;  // from the heading, column 14 on
  std::string base;       // columns 1-8, blanks dropped
  std::string ext;        // columns 10-12, blanks dropped
  bool is_dir = false;    // "<" in 14 and "D" in 15
  std::string date;       // columns 24-31
  std::string time;       // columns 34-39
  std::int64_t size = 0;
};

// Drops blanks at the end only: "COMMAND " becomes "COMMAND", and the blank extension of a name
// without one becomes "".
std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') {
    text.pop_back();
  }
  return text;
}

// Reads a listing by the standard layout's columns, checking each entry line's fixed blanks.
std::vector<ListedEntry> read_listing(const std::string& text) {
  std::vector<ListedEntry> entries;
  std::string directory;
  for (const std::string& l : lines_of(text)) {
    // The empty test comes first because l[0] is read right after it.
    if (l.empty() || l[0] == ' ') {
      continue;  // volume, summary and total lines begin with a blank
    }
    // The ninth letter of "Directory" is the "y" that marks a heading; entry lines hold a blank
    // there. The length test keeps l[8] inside the line.
    if (l.size() >= 9 && l[8] == 'y') {
      EXPECT_EQ(l.substr(0, 13), "Directory of ");
      directory = l.substr(13);
      continue;
    }
    EXPECT_EQ(l.size(), 39U) << l;
    // EXPECT_EQ records a failure but does not stop, so a line of the wrong length is skipped here
    // before the fixed-column cuts below can run past its end.
    if (l.size() != 39U) {
      continue;
    }
    EXPECT_EQ(l[8], ' ') << l;
    // Index 22 parts size from date, 31 and 32 part date from time.
    EXPECT_EQ(l.substr(22, 1) + l.substr(31, 2), "   ") << l;
    ListedEntry e;
    e.directory = directory;
    e.base = trimmed(l.substr(0, 8));
    e.ext = trimmed(l.substr(9, 3));
    e.is_dir = l[13] == '<' && l[14] == 'D';
    e.date = l.substr(23, 8);
    e.time = l.substr(33, 6);
    // A directory has <DIR> in the size columns, which std::stoll would throw on. For a file it
    // skips the leading blanks: "     47845" gives 47845.
    if (!e.is_dir) {
      e.size = std::stoll(l.substr(12, 10));
    }
    entries.push_back(e);
  }
  return entries;
}

// Exact, case-sensitive lookup; nullptr when nothing matches. The pointer leads into `entries`, so
// the caller must keep that vector alive and unchanged while using it.
const ListedEntry* listed(const std::vector<ListedEntry>& entries,
                          std::string_view directory,
                          std::string_view base,
                          std::string_view ext) {
  for (const ListedEntry& e : entries) {
    if (e.directory == directory && e.base == base && e.ext == ext) {
      return &e;
    }
  }
  return nullptr;
}

using Dir = DriveTest;

// dir/s of the whole drive at `root` on `threads` threads: the text written and the totals.
std::pair<std::string, ListingTotals> list_drive(const std::filesystem::path& root,
                                                 std::size_t threads) {
  // Calls the walk directly instead of through the interpreter, so that a test can choose the
  // thread count.
  Listing listing;
  listing.start.root = root;
  listing.pattern = every_name();
  listing.subdirectories = true;
  listing.threads = threads;
  // The descriptor belongs to this function and is only lent to the walk; it must be closed on
  // return for the descriptor counts compared in a later test to match.
  const dosfs::UniqueFd start(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_TRUE(start.valid()) << root;
  StringSink out;
  const ListingTotals totals = write_directories(out, start.get(), listing);
  return {out.text_, totals};
}

TEST_F(Dir, SlashSListsEveryDirectoryInTheStandardLayout) {
  write_file(c_ / "COMMAND.COM", std::string(47845, 'c'), local_time(1994, 5, 31, 17, 7));
  write_file(c_ / "dos" / "readme", "r", local_time(2000, 1, 2, 9, 30));
  write_file(c_ / "dos" / "deep" / "x.ini", "i", local_time(1999, 12, 31, 23, 59));
  std::filesystem::create_directory(c_ / "empty");
  const std::vector<ListedEntry> entries = read_listing(run("dir/s"));

  const ListedEntry* command = listed(entries, "C:\\", "COMMAND", "COM");
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->date, "05-31-94");
  EXPECT_EQ(command->time, " 5:07p");
  EXPECT_EQ(command->size, 47845);
  // Host names in lower case are listed in upper case, in headings as well as entries; a name
  // without extension is looked up with "".
  const ListedEntry* readme = listed(entries, "C:\\DOS", "README", "");
  ASSERT_NE(readme, nullptr);
  EXPECT_EQ(readme->date, "01-02-00");
  EXPECT_EQ(readme->time, " 9:30a");
  const ListedEntry* ini = listed(entries, "C:\\DOS\\DEEP", "X", "INI");
  ASSERT_NE(ini, nullptr);
  EXPECT_EQ(ini->time, "11:59p");
  for (const char* name : {"DOS", "EMPTY"}) {
    ASSERT_NE(listed(entries, "C:\\", name, ""), nullptr) << name;
    EXPECT_TRUE(listed(entries, "C:\\", name, "")->is_dir);
  }
  // A subdirectory shows . and ..; the root does not.
  EXPECT_NE(listed(entries, "C:\\EMPTY", ".", ""), nullptr);
  EXPECT_NE(listed(entries, "C:\\EMPTY", "..", ""), nullptr);
  EXPECT_EQ(listed(entries, "C:\\", ".", ""), nullptr);
}

TEST_F(Dir, PlainListingLineByLine) {
  const std::time_t when = local_time(1994, 1, 30, 17, 7);
  write_file(c_ / "docs" / "a.txt", "12345", when);
  std::filesystem::create_directory(c_ / "docs" / "sub");
  for (const std::filesystem::path& dir : {c_ / "docs" / "sub", c_ / "docs", c_}) {
    const timespec times[2] = {{when + 60, 0}, {when + 60, 0}};
    ::utimensat(AT_FDCWD, dir.c_str(), times, 0);
  }
  std::vector<std::string> lines = lines_of(run("dir \\docs"));
  ASSERT_FALSE(lines.empty());
  // The free space depends on the host's disk, so this line is taken off and only its shape is
  // checked.
  const std::string free = lines.back();
  lines.pop_back();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "",
                       " Volume in drive C has no label",
                       "",
                       "Directory of C:\\DOCS",
                       "",
                       ".            <DIR>     01-30-94   5:08p",
                       "..           <DIR>     01-30-94   5:08p",
                       "A        TXT         5 01-30-94   5:07p",
                       "SUB          <DIR>     01-30-94   5:08p",
                       "        4 file(s)          5 bytes",
                   }));
  EXPECT_EQ(free.substr(0, 1), " ");
  EXPECT_EQ(free.substr(free.size() - 11), " bytes free");
}

TEST_F(Dir, SummaryAndTotalLinesCloseTheListing) {
  write_file(c_ / "a.txt", "12345");
  write_file(c_ / "sub" / "b.txt", "1234567");
  const std::vector<std::string> lines = lines_of(run("dir/s"));
  // The checks below index back to size() - 3, so too short a listing must end the test here.
  ASSERT_GE(lines.size(), 4U);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], " Volume in drive C has no label");
  EXPECT_EQ(lines[lines.size() - 3], " Total files listed:");
  // Directories and the dot entries count as files but add no bytes: the root gives A.TXT and SUB,
  // the subdirectory gives ".", ".." and B.TXT, so 5 entries and 5 + 7 = 12 bytes.
  EXPECT_EQ(lines[lines.size() - 2], "        5 file(s)         12 bytes");
  EXPECT_EQ(lines.back().substr(lines.back().size() - 11), " bytes free");
  const std::vector<std::string> plain = lines_of(run("dir"));
  EXPECT_NE(std::find(plain.begin(), plain.end(), "        2 file(s)          5 bytes"),
            plain.end());
}

TEST_F(Dir, ListsADirectoryAFileOrAPattern) {
  write_file(c_ / "docs" / "a.txt", "a");
  write_file(c_ / "docs" / "b.doc", "b");
  struct Case {
    std::string line;
    std::vector<std::string> names;  // the entries listed, in order
  };
  // A directory's name lists its whole content with the dot entries, while the pattern "?.*"
  // leaves them out. The last case is relative and resolves from C:\, where the fixture starts the
  // interpreter.
  const std::vector<Case> cases = {
      {"dir \\docs", {".", "..", "A.TXT", "B.DOC"}},
      {"dir \\docs\\b.doc", {"B.DOC"}},
      {"dir \\DOCS\\*.TXT", {"A.TXT"}},
      {"dir docs\\?.*", {"A.TXT", "B.DOC"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    for (const ListedEntry& e : read_listing(run(c.line))) {
      EXPECT_EQ(e.directory, "C:\\DOCS");
      // The dot is added only for a real extension, so "." and ".." come through unchanged.
      names.push_back(e.ext.empty() ? e.base : e.base + "." + e.ext);
    }
    EXPECT_EQ(names, c.names) << c.line;
  }
  // With an existing directory only the last line is compared, as other lines may precede the
  // message. For a missing directory or an unmapped drive, the message must be the whole output.
  EXPECT_EQ(lines_of(run("dir \\docs\\none.txt")).back(), messages::kFileNotFound);
  EXPECT_EQ(lines_of(run("dir/s none.txt")).back(), messages::kFileNotFound);
  EXPECT_EQ(run("dir \\nowhere\\x"), std::string(messages::kFileNotFound) + "\n");
  EXPECT_EQ(run("dir Q:"), std::string(messages::kInvalidDrive) + "\n");
}

TEST_F(Dir, ShowsDosNamesForEveryHostName) {
  write_file(c_ / "report.txt", "");
  write_file(c_ / "My Long File.text", "");
  write_file(c_ / "CASE.TXT", "");
  write_file(c_ / "case.txt", "");
  write_file(c_ / ".profile", "");
  std::vector<std::string> names;
  for (const ListedEntry& e : read_listing(run("dir"))) {
    names.push_back(e.ext.empty() ? e.base : e.base + "." + e.ext);
  }
  // Five files give four names: .profile is not listed. CASE.TXT and case.txt would share one DOS
  // name, so both get an alias and neither keeps the plain form. The aliases are spelled out, so
  // they must come out the same on each run.
  EXPECT_EQ(names, (std::vector<std::string>{"CA9C91~1.TXT", "CAB13E~1.TXT", "MYB8A8~1.TEX",
                                             "REPORT.TXT"}));
}

TEST_F(Dir, LinksToDirectoriesAreListedButNeverEntered) {
  write_file(c_ / "docs" / "a.txt", "a");
  std::filesystem::create_directory_symlink("..", c_ / "docs" / "loop");
  std::filesystem::create_directory_symlink("/", c_ / "root");
  const std::string text = run("dir/s");
  const std::vector<ListedEntry> entries = read_listing(text);
  EXPECT_TRUE(listed(entries, "C:\\DOCS", "LOOP", "")->is_dir);
  EXPECT_TRUE(listed(entries, "C:\\", "ROOT", "")->is_dir);
  // An entered link would show up as entries under a third heading, such as C:\DOCS\LOOP.
  for (const ListedEntry& e : entries) {
    EXPECT_TRUE(e.directory == "C:\\" || e.directory == "C:\\DOCS") << e.directory;
  }
}

// Directories are read on several threads, but written in the one order a single thread writes
// them. The tree is wider and deeper than the read-ahead, with empty and unreadable directories,
// links and names that need aliases, so that any slip in the order would show; the start and one
// directory below it are large enough for their entries to be examined on several threads.
TEST_F(Dir, ListingOnSeveralThreadsIsByteForByteTheOneThreadListing) {
  // Advanced with each file written, so that neighbouring files carry different times and swapped
  // lines are more likely to show in the text.
  std::time_t when = 700'000'000;
  for (int top = 0; top < 6; ++top) {
    const std::filesystem::path t = c_ / ("Top level " + std::to_string(top));
    for (int mid = 0; mid < 10; ++mid) {
      const std::filesystem::path m = t / ("M" + std::to_string(mid));
      write_file(m / "notes.txt", std::string(static_cast<std::size_t>(mid), 'x'), when += 4000);
      for (int leaf = 0; leaf < 8; ++leaf) {
        const std::filesystem::path l = m / ("leaf dir " + std::to_string(leaf));
        std::filesystem::create_directories(l);
        // Gives 0, 1 or 2 files by turns, so leaf directories 0, 3 and 6 stay empty.
        for (int f = 0; f < leaf % 3; ++f) {
          write_file(l / ("File " + std::to_string(f) + ".data"), "data", when += 61);
        }
      }
    }
    std::filesystem::create_directory_symlink("..", t / "M0" / "up");
  }
  std::filesystem::create_directories(c_ / "LOCKED" / "INNER");
  // Locked only after INNER exists, as nothing could be made inside afterwards.
  std::filesystem::permissions(c_ / "LOCKED", std::filesystem::perms::none);
  for (int f = 0; f < 2600; ++f) {
    write_file(c_ / "Top level 3" / "Large" / ("Large file " + std::to_string(f) + ".text"),
               std::string(static_cast<std::size_t>(f % 7), 'x'), when += 97);
    if (f < 2100) {
      write_file(c_ / ("R" + std::to_string(f) + ".TXT"), "", when += 31);
    }
  }

  const auto list_with = [&](std::size_t threads) {
    const auto [text, totals] = list_drive(c_, threads);
    return std::pair{
        text, std::vector<std::int64_t>{totals.files, totals.bytes, totals.directories_listed}};
  };
  const auto one = list_with(1);
  // Each of the 60 M directories counts with its 8 leaves, 60 * 9 = 540; the other directories
  // come on top, hence a lower bound.
  EXPECT_GE(one.second[2], 6 * 10 * 9);
  // Eight threads run three times because thread timing differs from run to run.
  for (const std::size_t threads : {2, 8, 8, 8}) {
    const auto many = list_with(threads);
    // Compared inside EXPECT_TRUE so that a failure does not print two huge listings.
    EXPECT_TRUE(many.first == one.first) << threads << " threads";
    EXPECT_EQ(many.second, one.second) << threads << " threads";
  }
  // The fixture's teardown restores permissions on the base directory only, so this one must be
  // opened again for its tree to be removed.
  std::filesystem::permissions(c_ / "LOCKED", std::filesystem::perms::owner_all);
}

// The count includes the descriptor the iterator itself holds. That is the same in each call, so
// two counts can be compared with each other.
std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// Subdirectories are opened while their parent is read; however few descriptors the process may
// open, those opened ahead leave room for the directories opened later, so none is left out, and
// none stays open after the listing.
TEST_F(Dir, DirectoriesOpenedAheadLeaveNoneOutAndStayOpenNoLonger) {
  for (int d = 0; d < 300; ++d) {
    const std::filesystem::path sub = c_ / ("Sub dir " + std::to_string(d));
    write_file(sub / "inner" / "deep" / "a.txt", "a");
    std::filesystem::create_directory(sub / ("side " + std::to_string(d % 3)));
  }
  const auto list_with = [&](std::size_t threads) { return list_drive(c_, threads).first; };
  const std::size_t before = open_descriptors();
  const std::string whole = list_with(1);
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(list_with(8), whole);
  EXPECT_EQ(open_descriptors(), before);
  // Each: its line in the root, then its own four, three below it, three below those, two beside.
  EXPECT_EQ(read_listing(whole).size(), 300U * (1 + 4 + 3 + 3 + 2));

  // The limit is lowered in a child so that the test program keeps its own. The child reports by
  // exit status: 0 for equal listings, 1 for a difference, 2 when the limit could not be set.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Leaves room for roughly 24 more descriptors, far fewer than the 300 subdirectories of the
    // root.
    const rlimit few{before + 24, before + 24};
    if (::setrlimit(RLIMIT_NOFILE, &few) != 0) {
      ::_exit(2);
    }
    ::_exit(list_with(1) == whole && list_with(8) == whole ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Separates a normal exit from death by a signal, for which WEXITSTATUS has no meaning.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a listing with few descriptors differs";
}

// A process held to one core (as taskset does) lists on one thread and deflates on one.
TEST(ListingThreads, FollowTheCoresTheProcessMayUse) {
  // The affinity is narrowed in a child, so later tests keep all their cores.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof(allowed), &allowed) != 0) {
      ::_exit(2);
    }
    int first = 0;
    // Core 0 may be outside the allowed set, so the first permitted one is searched for. The loop
    // ends because a running process has at least one.
    while (CPU_ISSET(first, &allowed) == 0) {
      ++first;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (::sched_setaffinity(0, sizeof(one), &one) != 0) {
      ::_exit(3);
    }
    ::_exit(dosfs::available_cores() == 1 && listing_threads() == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace qvb::dos::testing
