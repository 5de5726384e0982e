// What the names a listing shows still mean when commands act on them later: aliases that other
// entries do not disturb, and copies beside case twins.
#include "dos/messages.h"
#include "dosfs/directory.h"
#include "dosfs/names.h"
#include "tests/dos/drive_fixture.h"

namespace qvb::dos::testing {
namespace {

// The DOS name that `host_name` shows under in `dir`.
std::string dos_name_in(const std::filesystem::path& dir, std::string_view host_name) {
  auto entries = dosfs::read_directory(dir);
  EXPECT_TRUE(entries.ok());
  for (const dosfs::DirEntry& entry : entries.value()) {
    if (entry.host_name == host_name) {
      return entry.dos_name;
    }
  }
  return {};
}

using ListedNames = DriveTest;

// Files that keep their own 8.3 names come and go without moving any alias, so a name taken
// from a listing goes on naming the same file.
TEST_F(ListedNames, KeptNamesComingAndGoingMoveNoAlias) {
  write_file(c_ / "X" / "report a.txt", "a");
  write_file(c_ / "X" / "report b.txt", "b");
  write_file(c_ / "X" / "REPORT.TXT", "kept");
  const std::string b_name = dos_name_in(c_ / "X", "report b.txt");
  EXPECT_EQ(b_name, dosfs::dos_alias("report b.txt"));
  run("cd\\X");
  EXPECT_EQ(run("erase REPORT.TXT"), "");
  write_file(c_ / "X" / "NEW.TXT", "new");
  EXPECT_EQ(run("copy NEW.TXT OTHER.TXT"), "        1 file(s) copied\n");
  EXPECT_EQ(dos_name_in(c_ / "X", "report b.txt"), b_name);
  EXPECT_EQ(run("erase " + b_name), "");
  EXPECT_EQ(names_in(c_ / "X"), (std::vector<std::string>{"NEW.TXT", "OTHER.TXT", "report a.txt"}));
}

// A host name alone with its alias stem gets the same alias in every directory, so the staged
// copy carries its source's DOS name.
TEST_F(ListedNames, AnUnsharedStemGivesTheSameAliasInTheStagingDirectory) {
  write_file(c_ / "DOCS" / "My Notes.text", "notes");
  write_file(c_ / "QVBACKUP" / "REPORT.TXT", "other");
  const std::string name = dos_name_in(c_ / "DOCS", "My Notes.text");
  EXPECT_EQ(name, dosfs::dos_alias("My Notes.text"));
  EXPECT_EQ(run("copy \\DOCS\\" + name + " \\qvbackup"), "        1 file(s) copied\n");
  EXPECT_EQ(dos_name_in(c_ / "QVBACKUP", "My Notes.text"), name);
}

// A host name unique in its directory keeps one DOS name wherever it stands, so the copy in the
// staging directory carries the name of its source and a duplicate scan by DOS names sees it.
TEST_F(ListedNames, SameHostNameHasTheSameAliasInEveryDirectory) {
  write_file(c_ / "A" / "Long Name.txt", "first");
  write_file(c_ / "B" / "Long Name.txt", "second");
  write_file(c_ / "B" / "Long Na0.txt", "neighbour");
  EXPECT_EQ(dos_name_in(c_ / "A", "Long Name.txt"), dos_name_in(c_ / "B", "Long Name.txt"));
}

TEST_F(ListedNames, ACopyInTheStagingDirectoryKeepsTheDosNameOfItsSource) {
  write_file(c_ / "DOCS" / "report-final.txt", "final");
  write_file(c_ / "QVBACKUP" / "report-draft.txt", "draft");
  const std::string source_name = dos_name_in(c_ / "DOCS", "report-final.txt");
  run("copy \\DOCS\\" + source_name + " \\qvbackup");
  EXPECT_EQ(dos_name_in(c_ / "QVBACKUP", "report-final.txt"), source_name);
  // Erasing the copy by the name it was copied under takes the copy, nothing else.
  run("cd\\qvbackup");
  run("erase " + source_name);
  EXPECT_EQ(names_in(c_ / "QVBACKUP"), (std::vector<std::string>{"report-draft.txt"}));
}

// A DOS name taken from a listing still names the same file after another aliased file of the
// same directory is erased: the duplicate walk erases by names listed before its own erases.
TEST_F(ListedNames, EraseByAListedNameTakesThatFileAfterAnotherIsGone) {
  write_file(c_ / "X" / "report a.txt", "a");
  write_file(c_ / "X" / "report b.txt", "b");
  write_file(c_ / "X" / "report c.txt", "c");
  const std::string a_name = dos_name_in(c_ / "X", "report a.txt");
  const std::string b_name = dos_name_in(c_ / "X", "report b.txt");
  run("cd\\X");
  EXPECT_EQ(run("erase " + a_name), "");
  EXPECT_EQ(run("erase " + b_name), "");
  EXPECT_EQ(names_in(c_ / "X"), (std::vector<std::string>{"report c.txt"}));
}

// Twins arrive side by side: a copy beside a case twin, or of both twins, keeps each host name.
// A file copied in after another of its DOS name replaces it, whatever case either is spelt in,
// and takes its own spelling; case twins of one directory, two DOS files, both arrive.
TEST_F(ListedNames, CopyReplacesACaseVariantButKeepsCaseTwinsApart) {
  write_file(c_ / "src" / "Report.txt", "new");
  write_file(c_ / "dst" / "REPORT.TXT", "old");
  write_file(c_ / "dst" / "keep.txt", "keep");
  EXPECT_EQ(run("copy \\src\\*.* \\dst"), "REPORT.TXT\n        1 file(s) copied\n");
  EXPECT_EQ(names_in(c_ / "dst"), (std::vector<std::string>{"Report.txt", "keep.txt"}));
  EXPECT_EQ(read_file(c_ / "dst" / "Report.txt"), "new");
  write_file(c_ / "other" / "REPORT.TXT", "upper again");
  EXPECT_EQ(run("copy \\other\\report.txt \\dst"), "        1 file(s) copied\n");
  EXPECT_EQ(names_in(c_ / "dst"), (std::vector<std::string>{"REPORT.TXT", "keep.txt"}));
  EXPECT_EQ(read_file(c_ / "dst" / "REPORT.TXT"), "upper again");
  write_file(c_ / "twins" / "a.txt", "lower");
  write_file(c_ / "twins" / "A.TXT", "upper");
  std::filesystem::create_directory(c_ / "staged");
  EXPECT_EQ(run("copy \\twins\\*.* \\staged"),
            line(std::min(dosfs::dos_alias("A.TXT"), dosfs::dos_alias("a.txt"))) +
                line(std::max(dosfs::dos_alias("A.TXT"), dosfs::dos_alias("a.txt"))) +
                "        2 file(s) copied\n");
  EXPECT_EQ(read_file(c_ / "staged" / "a.txt"), "lower");
  EXPECT_EQ(read_file(c_ / "staged" / "A.TXT"), "upper");
}

// Linux keeps "Report.txt" and "REPORT.TXT" apart (DOS shows them as two aliases); a copy of
// "Report.txt" replaces the file of its own host name and leaves the other one alone.
TEST_F(ListedNames, CopyBesideTwoCaseTwinsReplacesOnlyItsOwnName) {
  write_file(c_ / "src" / "Report.txt", "new");
  write_file(c_ / "dst" / "Report.txt", "old");
  write_file(c_ / "dst" / "REPORT.TXT", "another file");
  EXPECT_EQ(run("copy \\src\\report.txt \\dst"), "        1 file(s) copied\n");
  EXPECT_EQ(names_in(c_ / "dst"), (std::vector<std::string>{"REPORT.TXT", "Report.txt"}));
  EXPECT_EQ(read_file(c_ / "dst" / "Report.txt"), "new");
  EXPECT_EQ(read_file(c_ / "dst" / "REPORT.TXT"), "another file");
  EXPECT_EQ(run("copy \\src\\*.* \\dst"), "REPORT.TXT\n        1 file(s) copied\n");
  EXPECT_EQ(read_file(c_ / "dst" / "REPORT.TXT"), "another file");
}

// "Twin.txt" and "twin.TXT" both show under aliases, so no entry holds the DOS name TWIN.TXT;
// still no command may make a third host name that differs from them only in case.
TEST_F(ListedNames, NoCommandCreatesANameThatCaseTwinsSpell) {
  write_file(c_ / "Twin.txt", "one");
  write_file(c_ / "twin.TXT", "two");
  write_file(c_ / "a.txt", "a");
  const std::string creation_error = std::string(messages::kFileCreationError) + "\n";
  const struct {
    const char* line;
    std::string printed;
  } cases[] = {
      {"md TWIN.TXT", std::string(messages::kUnableToCreateDirectory) + "\n"},
      {"ren a.txt TWIN.TXT", std::string(messages::kDuplicateOrNotFound) + "\n"},
      {"copy a.txt TWIN.TXT", creation_error + "        0 file(s) copied\n"},
      {"ver >TWIN.TXT", creation_error},
      {"pkzip TWIN.TXT", std::string(messages::kZipFailed) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(run(c.line), c.printed);
    EXPECT_EQ(names_in(c_), (std::vector<std::string>{"Twin.txt", "a.txt", "twin.TXT"}));
    EXPECT_EQ(read_file(c_ / "Twin.txt"), "one");
    EXPECT_EQ(read_file(c_ / "twin.TXT"), "two");
  }
}

// A drive text that begins with '>' (as "copy *.* >:\\" for a drive letter lost on the way) is a
// redirection to no DOS name: refused before anything runs, creating and overwriting nothing.
TEST_F(ListedNames, ARedirectionToNoDosNameTouchesNothing) {
  write_file(c_ / "a.txt", "a");
  write_file(c_ / "B.TXT", "b");
  for (const char* line : {"copy *.* >:\\", "copy *.* >:", "copy *.* >", "dir >:\\"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(run(line), std::string(messages::kFileCreationError) + "\n");
    EXPECT_EQ(names_in(c_), (std::vector<std::string>{"B.TXT", "a.txt"}));
    EXPECT_EQ(read_file(c_ / "a.txt"), "a");
    EXPECT_TRUE(std::filesystem::is_empty(a_));
  }
}

}  // namespace
}  // namespace qvb::dos::testing
