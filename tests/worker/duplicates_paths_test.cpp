#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "duplicates_fixture.h"
#include "worker/duplicate_dialogue.h"
#include "worker/duplicate_paths.h"

namespace qvb::worker {
namespace {

TEST(DuplicatePaths, DirectoryTailDropsTheDriveAndRootOrOneMoreUnderTheOs2Layout) {
  struct TestCase {
    std::string directory;
    std::string version_text;
    std::optional<std::string> tail;
  };
  const std::vector<TestCase> cases = {
      {"C:\\DOS", "", "DOS"},
      {"C:\\", "", ""},
      {"C:\\DOCS\\OLD", "MS-DOS Version 6.2", "DOCS\\OLD"},
      // The root stored as a single blank is too short: no "cd\" step at all.
      {" ", "", std::nullopt},
      {"C:", "", std::nullopt},
      {" C:\\OS2", "The Operating Syst", "OS2"},
      {" C:\\", "The Operating Syst", ""},
      {"C:\\", "The Operating Syst", std::nullopt},
      // Only the exact version text selects the longer drop.
      {"C:\\DOS", "the operating syst", "DOS"},
  };
  for (const TestCase& test : cases) {
    EXPECT_EQ(directory_tail(test.directory, test.version_text), test.tail)
        << '"' << test.directory << "\" under \"" << test.version_text << '"';
  }
}

TEST(DuplicatePaths, ChangeTargetKeepsTheStoredTextButMapsBlanksToTheRoot) {
  struct TestCase {
    std::string directory;
    std::string target;
  };
  const std::vector<TestCase> cases = {
      {"C:\\DOS", "C:\\DOS"}, {"C:\\", "C:\\"}, {" ", "\\"}, {"", "\\"}, {" C:\\OS2", "C:\\OS2"},
  };
  for (const TestCase& test : cases) {
    EXPECT_EQ(change_target(test.directory), test.target) << '"' << test.directory << '"';
  }
}

TEST(DuplicateCommands, KeepTheListedNameAndOneBlankBeforeTheNewName) {
  EXPECT_EQ(erase_command("README.TXT"), "erase README.TXT");
  EXPECT_EQ(erase_command("README.   "), "erase README.   ");
  EXPECT_EQ(rename_command("A.TXT", "B.TXT"), "rename A.TXT B.TXT");
  EXPECT_EQ(rename_command("A.TXT", ""), "rename A.TXT ");
}

TEST(DuplicateCommands, RefuseNewNamesThatRedirectOrPipe) {
  EXPECT_TRUE(is_safe_new_name("NEW.TXT"));
  EXPECT_TRUE(is_safe_new_name(""));
  EXPECT_FALSE(is_safe_new_name("NEW.TXT >KEEP.DOC"));
  EXPECT_FALSE(is_safe_new_name("A<B"));
  EXPECT_FALSE(is_safe_new_name("A|B"));
}

TEST(DuplicatePaths, EnteringACopysDirectoryIsTrueOnlyWhenItIsNowTheCurrentOne) {
  struct TestCase {
    std::string directory;  // as the listing stored it
    bool entered;
    std::string current;  // the current directory afterwards
  };
  const std::vector<TestCase> cases = {
      {"C:\\SUB\\DEEP", true, "C:\\SUB\\DEEP"},
      {"C:\\", true, "C:\\"},
      {" ", true, "C:\\"},               // the root as the selection stores it
      {" C:\\SUB", true, "C:\\SUB"},     // the OS/2 heading shape
      {"c:\\sub", true, "C:\\SUB"},      // names are matched without regard to case
      {"C:\\GONE", false, "C:\\OTHER"},  // a failed change leaves the directory as it was
      {"C:\\SUB\\FILE.TXT", false, "C:\\OTHER"},
      {"A:\\", false, "C:\\OTHER"},  // another drive's directory: commands would still run here
      {"Q:\\", false, "C:\\OTHER"},  // a drive that is not ready
  };
  dups_test::TempDrive drive;
  drive.write("SUB/DEEP/KEEP.TXT", "");
  drive.write("SUB/FILE.TXT", "");
  drive.write("OTHER/KEEP.TXT", "");
  for (const TestCase& test : cases) {
    SCOPED_TRACE(test.directory);
    dos::Interpreter interpreter = drive.interpreter();
    ASSERT_TRUE(interpreter.change_directory("\\OTHER").ok());
    EXPECT_EQ(enter_copy_directory(interpreter, test.directory), test.entered);
    EXPECT_EQ(interpreter.current_directory(), test.current);
  }
}

}  // namespace
}  // namespace qvb::worker
