// What a host name or a link can never do: change what a command does, show up as interpreter
// syntax, reach outside its drive, or make a listing hold the whole tree in memory.
#include <sys/resource.h>
#include <sys/wait.h>

#include <set>

#include "dos/messages.h"
#include "dosfs/names.h"
#include "tests/dos/drive_fixture.h"

namespace qvb::dos::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

const std::vector<std::string>& hostile_names() {
  static const std::vector<std::string> names = {
      "a b.txt",
      "x>y.txt",
      "p|q",
      "semi;colon.bat",
      "quo\"te'.txt",
      "new\nline.txt",
      "\xff\xfe\x80.bin",
      std::string(255, 'z'),
      "star*.txt",
      "q?.txt",
      "back\\slash",
      "tab\tname",
      "dots..",
      "-rf",
      "c:colon",
      "%PATH%",
      "caf\xc3\xa9.txt",
      "<in",
      "a.b.c.d",
      "trailing.",
      "UPPER.TXT",
      "upper.txt",
      "\r\x1b[2J",
      "con",
      "12345678.1234",
  };
  return names;
}

// The entry lines of a listing below one heading.
std::vector<std::string> entries_under(const std::string& listing, std::string_view heading) {
  std::vector<std::string> entries;
  bool inside = false;
  for (const std::string& l : lines_of(listing)) {
    if (l.rfind("Directory of ", 0) == 0) {
      inside = l.substr(13) == heading;
    } else if (inside && !l.empty() && l[0] != ' ') {
      entries.push_back(l);
    }
  }
  return entries;
}

std::string dos_name_of_line(const std::string& l) {
  std::string base = l.substr(0, 8);
  std::string ext = l.substr(9, 3);
  base.erase(base.find_last_not_of(' ') + 1);
  ext.erase(ext.find_last_not_of(' ') + 1);
  return ext.empty() ? base : base + "." + ext;
}

using Safety = DriveTest;

TEST_F(Safety, HostNamesShowOnlyAsDosNamesThatCommandsFindAgain) {
  for (const std::string& name : hostile_names()) {
    write_file(c_ / "EVIL" / name, name);
  }
  const std::string listing = run("dir/s");
  std::vector<std::string> lines = entries_under(listing, "C:\\EVIL");
  ASSERT_EQ(lines.size(), hostile_names().size() + 2);  // with . and ..
  std::set<std::string> seen;
  for (const std::string& l : std::vector<std::string>(lines.begin() + 2, lines.end())) {
    ASSERT_EQ(l.size(), 39U) << l;
    const std::string name = dos_name_of_line(l);
    SCOPED_TRACE(name);
    EXPECT_TRUE(dosfs::canonical_dos_name(name).has_value());  // 8.3, no blank, no syntax
    EXPECT_EQ(name.find_first_of(" <>|\"\t\r\n;*?\\/:"), std::string::npos);
    EXPECT_TRUE(seen.insert(name).second);
    // The name leads back to the one host file that shows under it.
    const auto found = interpreter_->find("\\EVIL\\" + name);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(read_file(found.value()), found.value().filename().string());
  }
  // Each name copies and erases exactly its own file.
  EXPECT_EQ(lines_of(run("copy \\EVIL\\*.* A:\\")).back(),
            "       " + std::to_string(hostile_names().size()) + " file(s) copied");
  std::vector<std::string> expected = hostile_names();
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(a_), expected);
  // Erasing by the name shown removes exactly one host file each time (aliases are given anew
  // as names go, so the listing is read again each time).
  for (std::size_t left = hostile_names().size(); left > 0; --left) {
    const std::vector<std::string> now = entries_under(run("dir \\EVIL"), "C:\\EVIL");
    ASSERT_EQ(now.size(), left + 2);
    EXPECT_EQ(run("erase \\EVIL\\" + dos_name_of_line(now[2])), "");
    EXPECT_EQ(names_in(c_ / "EVIL").size(), left - 1);
  }
  EXPECT_TRUE(std::filesystem::is_empty(c_ / "EVIL"));
}

TEST_F(Safety, DirectoryNamesShowAsDosNamesInHeadings) {
  for (const std::string& name : {std::string("a dir"), std::string("x>y|z"),
                                  std::string("line\nbreak"), std::string(255, 'd')}) {
    write_file(c_ / name / "inner" / "f.txt", "f");
  }
  int headings = 0;
  for (const std::string& l : lines_of(run("dir/s"))) {
    if (l.rfind("Directory of ", 0) == 0) {
      ++headings;
      const std::string path = l.substr(13);
      EXPECT_EQ(path.find_first_of(" <>|\"\t\r\n;*?/"), std::string::npos) << path;
      EXPECT_TRUE(interpreter_->find(path).ok()) << path;
      EXPECT_TRUE(interpreter_->change_directory(path).ok()) << path;
    }
  }
  EXPECT_EQ(headings, 1 + 4 * 2);
}

TEST_F(Safety, NothingActsOutsideTheDriveItNames) {
  const std::filesystem::path outside = make_temp_dir("outside");
  write_file(outside / "keep.txt", "keep");
  std::filesystem::create_directory_symlink(outside, c_ / "out");
  std::filesystem::create_symlink(outside / "keep.txt", c_ / "link.txt");
  std::filesystem::create_directories(c_ / "a" / "b");
  const std::vector<std::string> lines = {
      "erase out\\*.*",          "erase out",
      "copy link.txt out",       "md out\\new",
      "md ..\\..\\..\\UP",       "copy link.txt ..\\..\\..\\x.txt",
      "ren out\\keep.txt X.TXT", "dir/s >..\\..\\L.TXT",
      "pkzip ..\\..\\..\\Z.ZIP", "cd out",
      "erase link.txt",
  };
  for (const std::string& l : lines) {
    run(l, "y");
  }
  EXPECT_EQ(names_in(outside), (std::vector<std::string>{"keep.txt"}));
  EXPECT_EQ(read_file(outside / "keep.txt"), "keep");
  EXPECT_FALSE(exists(base_ / "UP"));
  EXPECT_FALSE(exists(base_ / "x.txt"));
  // ".." at the root stays at the root: what was made went into the drive's root.
  EXPECT_TRUE(exists(c_ / "UP"));
  EXPECT_TRUE(exists(c_ / "L.TXT"));
  EXPECT_FALSE(exists(c_ / "link.txt"));  // the link went, not the file it pointed to
  run("cd ..\\..\\..");
  EXPECT_EQ(interpreter_->current_directory(), "C:\\");
  std::filesystem::remove_all(outside);
}

// What a dir/s run in a child process reports: its peak memory and what it listed.
struct WalkReport {
  long peak_kb = 0;
  long entries = 0;
  long headings = 0;
  bool listed_unreadable = false;
};

// Counts lines as they come, keeping nothing.
class CountingSink : public OutputSink {
 public:
  void write(std::string_view text) override {
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      const std::string_view l = text.substr(at, end - at);
      if (l.rfind("Directory of ", 0) == 0) {
        ++report.headings;
        report.listed_unreadable |=
            l.find("LOCKED") != std::string_view::npos && l.size() == l.find("LOCKED") + 6;
      } else if (!l.empty() && l[0] != ' ') {
        ++report.entries;
      }
      at = end == std::string_view::npos ? text.size() : end + 1;
    }
  }
  WalkReport report;
};

WalkReport walk_in_child(Interpreter& interpreter) {
  int pipe_fds[2] = {-1, -1};
  EXPECT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (::geteuid() == 0) {  // as root no directory is unreadable: look as nobody does
      (void)!::setgid(65534);
      (void)!::setuid(65534);
    }
    CountingSink sink;
    ScriptKeys keys;
    interpreter.run("dir/s", sink, keys);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    sink.report.peak_kb = usage.ru_maxrss;
    (void)!::write(pipe_fds[1], &sink.report, sizeof sink.report);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  WalkReport report;
  EXPECT_EQ(::read(pipe_fds[0], &report, sizeof report), static_cast<ssize_t>(sizeof report));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return report;
}

// `directories` directories of `files` empty files each, four levels deep, with a link back to
// the root in every directory and one directory nobody may read.
void make_tree(const std::filesystem::path& root, int directories, int files) {
  for (int d = 0; d < directories; ++d) {
    const std::filesystem::path dir = root / ("D" + std::to_string(d % 10)) /
                                      ("E" + std::to_string(d % 100)) / ("F" + std::to_string(d));
    std::filesystem::create_directories(dir);
    for (int f = 0; f < files; ++f) {
      const std::string name = (dir / ("file number " + std::to_string(f) + ".data")).string();
      ::close(::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
    std::filesystem::create_directory_symlink(root, dir / "loop");
  }
  std::filesystem::create_directories(root / "LOCKED" / "INSIDE");
  std::ofstream(root / "LOCKED" / "secret.txt") << "s";
  std::filesystem::permissions(root / "LOCKED", std::filesystem::perms::none);
}

TEST_F(Safety, DirSlashSStreamsThroughLoopsAndUnreadableDirectories) {
  std::filesystem::permissions(base_, std::filesystem::perms::all,
                               std::filesystem::perm_options::add);
  make_tree(c_ / "SMALL", 100, 20);
  make_tree(c_ / "LARGE", 2000, 50);
  rebuild(c_ / "SMALL");
  const WalkReport small = walk_in_child(*interpreter_);
  rebuild(c_ / "LARGE");
  const WalkReport large = walk_in_child(*interpreter_);
  for (const char* tree : {"SMALL", "LARGE"}) {
    std::filesystem::permissions(c_ / tree / "LOCKED", std::filesystem::perms::owner_all);
  }

  // Every directory once (no loop entered, the locked one left out), every file once.
  EXPECT_FALSE(large.listed_unreadable);
  EXPECT_GE(large.entries, 2000L * 50);
  EXPECT_LT(large.entries, 2000L * 50 + 2000L * 10);
  EXPECT_LT(large.headings, 2000L + 200);
  // Fifty times the entries, about the same peak memory. (AddressSanitizer keeps freed memory
  // in quarantine, so peaks say nothing there.)
  if (kSanitized) {
    return;
  }
  EXPECT_LT(large.peak_kb - small.peak_kb, 8 * 1024L)
      << "small " << small.peak_kb << " kB, large " << large.peak_kb << " kB";
}

}  // namespace
}  // namespace qvb::dos::testing
