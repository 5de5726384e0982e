// Each command against real files on a temporary drive.
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <ctime>
#include <set>

#include "dos/command_hooks.h"
#include "dos/messages.h"
#include "dos/path_lookup.h"
#include "dosfs/names.h"
#include "tests/dos/drive_fixture.h"

namespace qvb::dos::testing {
namespace {

namespace msg = messages;

// Screen output is compared whole, line ends included, so each expected message goes through here.
std::string line(std::string_view text) {
  return std::string(text) + "\n";
}

std::time_t mtime_of(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  // Whole seconds are enough, because the expected times come from local_time as a time_t; the
  // nanoseconds are dropped.
  return st.st_mtim.tv_sec;
}

using Commands = DriveTest;

// Names must match a command in full: "dirx" isn't taken for DIR, and host programs such as "sh"
// and "ls" can't be reached. A blank line isn't a bad command and prints nothing.
TEST_F(Commands, EveryOtherNameIsABadCommand) {
  for (const char* text : {"foo", "dirx", "command /c dir", "sh -c ls", "ls", "cmd", "copy.exe"}) {
    EXPECT_EQ(run(text), line(msg::kBadCommand)) << text;
  }
  EXPECT_EQ(run(""), "");
  EXPECT_EQ(run("   "), "");
}

TEST_F(Commands, NamesAndSwitchesIgnoreCase) {
  write_file(c_ / "A.TXT", "a");
  EXPECT_EQ(run("VER"), run("ver"));
  // All but the last line, the free space, which other programs change meanwhile.
  const auto listed = [&](std::string_view text) {
    std::vector<std::string> lines = lines_of(run(text));
    lines.pop_back();
    return lines;
  };
  EXPECT_EQ(listed("DiR/S"), listed("dir /s"));
  // The message constant already contains the text up to the switch, so only "/Q" is added, in
  // upper case although "/q" was typed.
  EXPECT_EQ(run("dir /q"), line(std::string(msg::kInvalidSwitch) + "/Q"));
}

TEST_F(Commands, MdMakesAnUpperCaseDirectoryOnce) {
  EXPECT_EQ(run("md\\qvbackup"), "");
  EXPECT_TRUE(std::filesystem::is_directory(c_ / "QVBACKUP"));
  // The first command has just made this directory, so the same line now has to fail.
  EXPECT_EQ(run("md\\qvbackup"), line(msg::kUnableToCreateDirectory));
  EXPECT_EQ(run("mkdir \\QVBACKUP\\SUB"), "");
  EXPECT_TRUE(std::filesystem::is_directory(c_ / "QVBACKUP" / "SUB"));
  // The host directory is in lower case while the command looks for DOCS. Without a search that
  // ignores case, a host that tells cases apart would get a second directory which DOS could not
  // distinguish from the first.
  std::filesystem::create_directory(c_ / "docs");
  EXPECT_EQ(run("md DOCS"), line(msg::kUnableToCreateDirectory));  // exists in another case
  EXPECT_EQ(run("md \\NO\\SUCH"), line(msg::kUnableToCreateDirectory));
  EXPECT_EQ(run("md bad*name"), line(msg::kUnableToCreateDirectory));
  EXPECT_EQ(run("md"), line(msg::kRequiredParameterMissing));
  EXPECT_EQ(run("md Q:\\X"), line(msg::kInvalidDrive));
}

// A drive that is not ready is named before a bad name on the same line, as DOS looks at the
// drive first.
TEST_F(Commands, ANotReadyDriveIsReportedBeforeABadName) {
  for (const char* command : {"md Q:bad*name", "erase Q:\a*x", "ren Q:a.txt b*", "dir Q:a*x"}) {
    EXPECT_EQ(run(command), line(msg::kInvalidDrive)) << command;
  }
}

TEST_F(Commands, CdChangesTheDriveDirectoryAndAFailedCdChangesNothing) {
  std::filesystem::create_directories(c_ / "docs" / "sub");
  EXPECT_EQ(run("cd docs\\SUB"), "");
  // The reported directory is in upper case although the host directories are "docs" and "sub" and
  // the command mixed both.
  EXPECT_EQ(interpreter_->current_directory(), "C:\\DOCS\\SUB");
  EXPECT_EQ(run("cd"), line("C:\\DOCS\\SUB"));
  EXPECT_EQ(run("cd nowhere"), line(msg::kInvalidDirectory));
  EXPECT_EQ(interpreter_->current_directory(), "C:\\DOCS\\SUB");
  EXPECT_EQ(run("cd\\"), "");
  EXPECT_EQ(interpreter_->current_directory(), "C:\\");
  EXPECT_EQ(run("cd .."), "");  // the root's parent is the root
  EXPECT_EQ(interpreter_->current_directory(), "C:\\");
  EXPECT_EQ(run("cd Q:\\"), line(msg::kInvalidDrive));
  // A drive without a path asks for that drive's current directory, so this prints a line where
  // "cd\" prints nothing.
  EXPECT_EQ(run("cd A:"), line("A:\\"));
}

TEST_F(Commands, CdNeverEntersALink) {
  // The link leads to the host's root. Following it would take the session out of the temporary
  // drive, so cd must treat it as no directory at all.
  std::filesystem::create_directory_symlink("/", c_ / "up");
  EXPECT_EQ(run("cd up"), line(msg::kInvalidDirectory));
  EXPECT_EQ(interpreter_->current_directory(), "C:\\");
}

TEST_F(Commands, EraseRemovesMatchingFilesOnly) {
  write_file(c_ / "a.txt", "1");
  write_file(c_ / "b.txt", "2");
  write_file(c_ / "c.doc", "3");
  // This directory matches *.TXT too, and has to survive because erase takes files only.
  std::filesystem::create_directory(c_ / "D.TXT");
  EXPECT_EQ(run("erase *.TXT"), "");
  // The expected lists are in byte order, with capitals before small letters, so "D.TXT" precedes
  // "c.doc".
  EXPECT_EQ(names_in(c_), (std::vector<std::string>{"D.TXT", "c.doc"}));
  EXPECT_EQ(run("del C.DOC"), "");
  EXPECT_EQ(run("erase c.doc"), line(msg::kFileNotFound));
  EXPECT_EQ(run("erase \\NO\\x.txt"), line(msg::kFileNotFound));
  EXPECT_EQ(run("erase"), line(msg::kRequiredParameterMissing));
  EXPECT_EQ(run("erase a b"), line(msg::kTooManyParameters));
}

TEST_F(Commands, EraseAllAsksFirstAndErasesOnlyOnYes) {
  struct Case {
    std::string keys;
    bool erased;
    std::string answer;  // what follows the question on the screen
  };
  // Escape and running out of keys both leave the files alone, but differ on the screen: Escape
  // ends the question's line, and running out adds the cancelled message as well. In "x\ry" the
  // first two keys are passed over without an echo, so only "y" is shown.
  const std::vector<Case> cases = {
      {"y", true, "y\n"},    {"Y", true, "Y\n"},
      {"n", false, "n\n"},   {"N", false, "N\n"},
      {"x\ry", true, "y\n"},  // keys other than Y and N are no answer
      {"\x1b", false, "\n"}, {"", false, "\n" + line(msg::kCancelled)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    // Written again for each case, because the cases answered with yes have removed one.txt.
    write_file(c_ / "one.txt", "1");
    write_file(c_ / ".hidden", "h");
    const std::string shown = run("erase *.*", c.keys);
    EXPECT_EQ(shown,
              line(msg::kAllFilesDeleted) + std::string(msg::kAreYouSure) + std::string(c.answer));
    EXPECT_EQ(exists(c_ / "one.txt"), !c.erased);
    EXPECT_TRUE(exists(c_ / ".hidden"));  // hidden files match no wildcard
  }
}

// Enough files for the erase to share them among threads: the program's check is asked for each
// just before its removal, and what it refuses stays and is told by DOS name in the listing's
// order, as one file at a time would tell it.
TEST_F(Commands, EraseAllOfManyFilesRemovesOnlyWhatTheProgramAllowsAndTellsTheRestInOrder) {
  // The names run from F1000.TXT to F1599.TXT, all valid DOS names. The file is refused when i % 7
  // is 3, so at i = 3, 10 and so on up to 598: 86 files stay and 514 go.
  constexpr int kFiles = 600;
  std::set<ino_t> refused;
  for (int i = 0; i < kFiles; ++i) {
    const std::filesystem::path file = c_ / ("F" + std::to_string(1000 + i) + ".TXT");
    write_file(file, std::string(static_cast<std::size_t>(1 + i % 5), 'x'));
    if (i % 7 == 3) {
      struct stat st {};
      ASSERT_EQ(::stat(file.c_str(), &st), 0);
      // The hook is given a file's identity and not its name, so the refused files are remembered
      // by inode. All of them lie in one directory, where the inode number alone tells them apart.
      refused.insert(st.st_ino);
    }
  }
  const dosfs::Result<dosfs::UniqueFd> dir = dosfs::open_directory(c_);
  ASSERT_TRUE(dir.ok());
  // The expected order is taken from the same listing function, so the test does not assume that
  // it is numeric.
  dosfs::Result<WildcardFiles> listed =
      wildcard_files(dir.value().get(), *dosfs::parse_pattern("*.*"));
  ASSERT_TRUE(listed.ok());
  std::vector<std::string> expected_kept;
  for (std::size_t i = 0; i < listed.value().matched.size(); ++i) {
    const std::string name(listed.value().entry(i).dos_name.view());
    // Takes the number back out of the name: "F1010.TXT" gives 1010, less 1000 is 10, and 10 % 7
    // is 3, so that file is expected to stay.
    if ((std::stoi(name.substr(1, 4)) - 1000) % 7 == 3) {
      expected_kept.push_back(name);
    }
  }

  // The counter is atomic because may_erase can be called from several threads at once. The
  // refused set needs no lock, as it is only read by then. The kept vector has none either, so the
  // kept hook must not be called by two threads at the same time.
  std::atomic<int> asked = 0;
  std::vector<std::string> kept;
  CommandHooks hooks;
  hooks.may_erase = [&](const dosfs::FileIdentity& file) {
    ++asked;
    return !refused.contains(file.inode);
  };
  hooks.kept = [&](const std::string& dos_name) { kept.push_back(dos_name); };
  StringSink out;
  ScriptKeys keys("y");
  // Calls the interpreter directly in order to pass the hooks. They capture locals of this test by
  // reference, so they must not be used after it returns.
  interpreter_->run("erase *.*", out, keys, hooks);

  // Equality shows that the check was asked once for each file, refused ones included; a repeated
  // or skipped question would change the count.
  EXPECT_EQ(asked, kFiles);
  EXPECT_EQ(kept, expected_kept);
  EXPECT_EQ(names_in(c_).size(), refused.size());
}

TEST_F(Commands, RenameGivesTheUpperCaseNewNameInTheSameDirectory) {
  write_file(c_ / "docs" / "old.txt", "x");
  write_file(c_ / "docs" / "other.txt", "y");
  EXPECT_EQ(run("rename \\docs\\old.txt new.txt"), "");
  // The new name was typed as "new.txt" but is stored in upper case, while the untouched neighbour
  // keeps its host spelling.
  EXPECT_EQ(names_in(c_ / "docs"), (std::vector<std::string>{"NEW.TXT", "other.txt"}));
  const std::vector<std::string> refused = {
      "ren \\docs\\new.txt OTHER.TXT",  // exists
      "ren \\docs\\missing.txt x.txt",  // missing
      "ren \\docs\\new.txt \\x.txt",    // a path
      "ren \\docs\\new.txt bad|name",   // no DOS name
      "ren \\docs\\new.txt new.txt",    // itself
      "ren \\docs\\*.txt y.txt",        // no wildcards
      "ren docs y",                     // directories stay
  };
  for (const std::string& text : refused) {
    EXPECT_EQ(run(text), line(msg::kDuplicateOrNotFound)) << text;
  }
  // The refusals all give the same message, so the directory is compared again to show that none
  // of them renamed anything on the way.
  EXPECT_EQ(names_in(c_ / "docs"), (std::vector<std::string>{"NEW.TXT", "other.txt"}));
  EXPECT_EQ(run("ren a"), line(msg::kRequiredParameterMissing));
}

TEST_F(Commands, CopyKeepsHostNameAndTimeInADirectory) {
  const std::time_t when = local_time(1994, 1, 30, 17, 7);
  write_file(c_ / "docs" / "My Report.txt", "report", when);
  std::filesystem::create_directory(c_ / "QVBACKUP");
  // The host name has a blank and a stem of nine characters, so it isn't an 8.3 name, and the
  // command has to reach the file through its alias. The copy still gets the long host name and
  // the source's time.
  EXPECT_EQ(run("copy C:\\DOCS\\" + dosfs::dos_alias("My Report.txt") + " \\qvbackup"),
            line("        1 file(s) copied"));
  EXPECT_EQ(read_file(c_ / "QVBACKUP" / "My Report.txt"), "report");
  EXPECT_EQ(mtime_of(c_ / "QVBACKUP" / "My Report.txt"), when);
  // The full listing also shows that no temporary file and no second entry under the alias is
  // left.
  EXPECT_EQ(names_in(c_ / "QVBACKUP"), (std::vector<std::string>{"My Report.txt"}));
}

TEST_F(Commands, CopyOntoAFileOverwritesIt) {
  write_file(c_ / "a.txt", "new");
  // The old contents are longer than the new, so a copy that wrote over them without cutting the
  // file would leave a tail and fail the comparison.
  write_file(c_ / "B.TXT", "old old old");
  EXPECT_EQ(run("copy a.txt b.txt"), line("        1 file(s) copied"));
  EXPECT_EQ(read_file(c_ / "B.TXT"), "new");
  EXPECT_EQ(run("copy a.txt fresh.txt"), line("        1 file(s) copied"));
  // A target that does not exist yet gets the typed name in upper case; an existing one, like
  // B.TXT above, is found without regard to case.
  EXPECT_EQ(read_file(c_ / "FRESH.TXT"), "new");
}

// Into a directory a copy keeps its host name and replaces only the entry of exactly that name:
// a twin spelt in another case is another file (to DOS another alias) and stays.
TEST_F(Commands, CopyIntoADirectoryReplacesOnlyItsExactHostName) {
  write_file(c_ / "src" / "Report.txt", "new");
  write_file(c_ / "dst" / "REPORT.TXT", "old");
  // Both spellings must exist side by side, which needs a host file system that tells cases apart.
  write_file(c_ / "dst" / "Report.txt", "older");
  EXPECT_EQ(run("copy \\src\\report.txt \\dst"), line("        1 file(s) copied"));
  EXPECT_EQ(names_in(c_ / "dst"), (std::vector<std::string>{"REPORT.TXT", "Report.txt"}));
  EXPECT_EQ(read_file(c_ / "dst" / "Report.txt"), "new");
  EXPECT_EQ(read_file(c_ / "dst" / "REPORT.TXT"), "old");
}

TEST_F(Commands, CopyNeverReplacesAFileThatOnlySharesAnAlias) {
  // The file there keeps its own 8.3 name, which is the alias of the source.
  const std::string alias = dosfs::dos_alias("My Report.txt");
  write_file(c_ / "src" / "My Report.txt", "new");
  write_file(c_ / "dst" / alias, "other");
  EXPECT_EQ(run("copy \\src\\" + alias + " \\dst"), line("        1 file(s) copied"));
  EXPECT_EQ(names_in(c_ / "dst"), (std::vector<std::string>{alias, "My Report.txt"}));
  EXPECT_EQ(read_file(c_ / "dst" / alias), "other");
  // A directory of another spelling stays beside the copy; one of the very name is not replaced.
  std::filesystem::create_directory(c_ / "dst" / "MY REPORT.TXT");
  std::filesystem::create_directory(c_ / "dst" / "my report.txt");
  // This source has exactly the name of the directory just made in dst, so its copy must be
  // refused, while "My Report.txt" can still be copied.
  write_file(c_ / "src" / "my report.txt", "x");
  const std::string other_alias = dosfs::dos_alias("my report.txt");
  const std::string copied = line(alias);
  const std::string refused = line(other_alias) + line(msg::kFileCreationError);
  // Files are taken in the order of their DOS names, and which alias sorts first depends on
  // dos_alias, so either order is accepted as computed here. The refused file has its name printed
  // before its error, doesn't stop the other copy and isn't counted.
  EXPECT_EQ(run("copy \\src\\*.* \\dst"),
            (alias < other_alias ? copied + refused : refused + copied) +
                line("        1 file(s) copied"));
  EXPECT_EQ(read_file(c_ / "dst" / "My Report.txt"), "new");
  EXPECT_TRUE(std::filesystem::is_directory(c_ / "dst" / "MY REPORT.TXT"));
}

TEST_F(Commands, CopyOfAWildcardNamesEachFileAndCountsThem) {
  write_file(c_ / "q" / "x.txt", "1");
  write_file(c_ / "q" / "y.txt", "2");
  std::filesystem::create_directory(c_ / "q" / "sub");
  // With a wildcard each file is named in its DOS form before the total; a copy of a single named
  // file prints the total alone. The subdirectory matches *.* but is neither named nor counted.
  EXPECT_EQ(run("copy \\q\\*.* A:\\"),
            line("X.TXT") + line("Y.TXT") + line("        2 file(s) copied"));
  EXPECT_EQ(names_in(a_), (std::vector<std::string>{"x.txt", "y.txt"}));
}

TEST_F(Commands, CopyErrorsChangeNothing) {
  write_file(c_ / "a.txt", "a");
  write_file(c_ / "b.txt", "b");
  // An error met while copying is still followed by the count. A missing parameter is caught
  // before the command runs, so plain "copy" below prints no count.
  const std::string none = line("        0 file(s) copied");
  EXPECT_EQ(run("copy missing.txt \\"), line(msg::kFileNotFound) + none);
  // Without a destination the copy goes to the current directory, which here is where the source
  // already lies.
  EXPECT_EQ(run("copy a.txt"), line(msg::kCopiedOntoItself) + none);
  EXPECT_EQ(run("copy a.txt \\"), line(msg::kCopiedOntoItself) + none);
  EXPECT_EQ(run("copy a.txt Q:\\"), line(msg::kInvalidDrive) + none);
  EXPECT_EQ(run("copy a.txt Q:"), line(msg::kInvalidDrive) + none);
  // The wildcard matches a.txt and b.txt, and several sources can't go into one named file.
  EXPECT_EQ(run("copy *.txt one.txt"), line(msg::kFileCreationError) + none);
  EXPECT_EQ(run("copy"), line(msg::kRequiredParameterMissing));
  EXPECT_EQ(names_in(c_), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(Commands, CopyNeverWritesThroughALinkedDirectory) {
  const std::filesystem::path outside = make_temp_dir("outside");
  std::filesystem::create_directory_symlink(outside, c_ / "out");
  write_file(c_ / "a.txt", "a");
  // The output is ignored on purpose: whatever the two commands print, what counts is that nothing
  // arrives behind the link. The first names the link as the target directory, the second as the
  // parent of a new file.
  run("copy a.txt out");
  run("copy a.txt out\\b.txt");
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  std::filesystem::remove_all(outside);
}

// A copy that fails half way (the file size limit stands in for a full disk) leaves the old
// target whole and no temporary file behind.
TEST_F(Commands, FailedCopyLeavesTheTargetAsItWas) {
  write_file(c_ / "big.dat", std::string(256 * 1024, 'n'));
  write_file(c_ / "dst" / "big.dat", "the old contents");
  // The limit applies to a whole process, and a lowered hard limit can't be raised again without
  // privilege. It is therefore set in a child, so that later tests can still write large files.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default this signal would end the child at the limit. Ignored, it lets the write fail
    // with an error that the copy can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    // The source is 256 KiB, so the copy fails after at most a quarter of it has been written.
    const rlimit limit{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const std::string shown = run("copy big.dat \\dst");
    // The child's result travels in its exit status, since a failed expectation recorded there
    // would not reach the parent. _exit leaves at once, without running the rest of the test
    // program in the child.
    const bool said = shown == line(msg::kInsufficientDiskSpace) +
                                   line(msg::kCopyFailedNothingLeft) +
                                   line("        0 file(s) copied");
    ::_exit(said ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // The exit status means something only if the child ended by itself, so WIFEXITED is asked
  // first; a child killed by a signal fails the test.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file(c_ / "dst" / "big.dat"), "the old contents");
  EXPECT_EQ(names_in(c_ / "dst"), (std::vector<std::string>{"big.dat"}));
}

TEST_F(Commands, VerPrintsAnEmptyLineThenAVersionOfTheStandardLayout) {
  const std::vector<std::string> lines = lines_of(run("ver"));
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0], "");
  // Each text below is 18 characters long, so comparing this much of the line tests its beginning.
  // The line must start with none of them.
  const std::string text = lines[1].substr(0, 18);
  for (const char* layout : {"MS-DOS Version 6.2", "PC DOS Version 6.3", "The Operating Syst"}) {
    EXPECT_NE(text, layout);
  }
}

TEST_F(Commands, RedirectionWritesOutputIntoAFileThatListsItself) {
  write_file(c_ / "a.txt", "a");
  // The output file is made before the command runs, which is why the listing can contain its own
  // name. Nothing is left for the screen.
  EXPECT_EQ(run("dir >shzlwpkv.xqw"), "");
  const std::string listing = read_file(c_ / "SHZLWPKV.XQW");
  EXPECT_NE(listing.find("SHZLWPKV XQW"), std::string::npos);
  // The name is padded to eight columns and the extension follows without a dot; the 1 is the size
  // of a.txt in bytes.
  EXPECT_NE(listing.find("A        TXT         1 "), std::string::npos);
  EXPECT_EQ(run("ver >VER.DAT"), "");
  EXPECT_EQ(read_file(c_ / "VER.DAT"), "\n" + line(msg::kVersion));
  // Errors go to the screen, never into the file.
  EXPECT_EQ(run("erase nothing >err.txt"), line(msg::kFileNotFound));
  // The file exists but is empty, because it was created before erase failed.
  EXPECT_EQ(read_file(c_ / "ERR.TXT"), "");
  // An existing file of that DOS name is the one written.
  write_file(c_ / "log.txt", "old");
  // The file found as log.txt is written under its own spelling, so the listing below has no
  // LOG.TXT.
  EXPECT_EQ(run("ver >LOG.TXT"), "");
  EXPECT_EQ(names_in(c_),
            (std::vector<std::string>{"ERR.TXT", "SHZLWPKV.XQW", "VER.DAT", "a.txt", "log.txt"}));
}

TEST_F(Commands, RedirectionToNoFileSaysSoAndRunsNothing) {
  std::filesystem::create_directory(c_ / "DIR.TXT");
  // The link's target does not exist. Opening it for writing in the ordinary way would try to
  // create that target outside the drive, so the link itself has to be refused.
  ASSERT_EQ(::symlink("/etc/passwd-of-nobody", (c_ / "DANGLE.TXT").c_str()), 0);
  // In turn: no name, two redirections, a directory, a missing drive, an invalid name, a link and
  // a missing parent. All give the same message, even the drive that other commands report as
  // invalid.
  for (const char* text : {"ver >", "ver >a>b", "ver >dir.txt", "ver >Q:X.TXT", "ver >bad|name",
                           "ver >dangle.txt", "ver >\\no\\x.txt"}) {
    EXPECT_EQ(run(text), line(msg::kFileCreationError)) << text;
  }
  // Only the two entries made above remain, so "ver >a>b" has created neither file.
  EXPECT_EQ(names_in(c_), (std::vector<std::string>{"DANGLE.TXT", "DIR.TXT"}));
}

TEST_F(Commands, DriveLetterAloneChangesTheCurrentDrive) {
  EXPECT_EQ(run("a:"), "");
  EXPECT_EQ(interpreter_->current_directory(), "A:\\");
  EXPECT_EQ(run("q:"), line(msg::kInvalidDrive));
  // The failed change to Q leaves the session on A, not back on C where it began.
  EXPECT_EQ(interpreter_->current_drive(), 'A');
}

TEST_F(Commands, FileServicesFindNamesWithoutRegardToCase) {
  write_file(c_ / "QVDATE.DAT", "x");
  write_file(c_ / "docs" / "Long name.txt", "y");
  // The path returned has the host's spelling and not the one asked for, so callers can open it
  // directly on a host that tells cases apart.
  EXPECT_EQ(interpreter_->find("qvdate.dat").value(), c_ / "QVDATE.DAT");
  EXPECT_EQ(interpreter_->find("\\DOCS\\" + dosfs::dos_alias("Long name.txt")).value(),
            c_ / "docs" / "Long name.txt");
  EXPECT_EQ(interpreter_->find("nothing.txt").status().error, dosfs::Error::NotFound);
  EXPECT_EQ(interpreter_->path_for_write("qvdate.dat").value(), c_ / "QVDATE.DAT");
  // An existing file is returned under its own name, and a new one gets the typed name in upper
  // case, the same rule that copy and redirection follow.
  EXPECT_EQ(interpreter_->path_for_write("new.dat").value(), c_ / "NEW.DAT");
  // "docs" is a directory by now, so it can't serve as a file to write.
  EXPECT_FALSE(interpreter_->path_for_write("docs").ok());
  EXPECT_FALSE(interpreter_->change_directory("\\nowhere").ok());
  EXPECT_TRUE(interpreter_->change_directory("DOCS").ok());
  EXPECT_EQ(interpreter_->current_directory(), "C:\\DOCS");
}

}  // namespace
}  // namespace qvb::dos::testing
