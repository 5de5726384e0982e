// The drive table as the environment sets it up: which QVB_DRIVE_<L> values can be a drive's root,
// and the line that says what is wrong with one that cannot.
#include "dosfs/drives.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/interpreter.h"
#include "tests/support/files.h"

namespace qvb::dos {
namespace {

TEST(DriveTable, AMappingThatIsNoAbsoluteExistingDirectorySaysWhatIsWrongWithIt) {
  const test::TempDir base("drives");
  const std::filesystem::path dir = base.path() / "drive";
  std::filesystem::create_directories(dir);
  test::write_file(base.path() / "file.txt", "not a directory");
  struct Case {
    char letter;
    std::string value;
    std::string problem;  // "" when the value can be the drive's root
  };
  const std::string file = (base.path() / "file.txt").string();
  const std::string missing = (base.path() / "missing").string();
  const std::vector<Case> cases = {
      {'C', dir.string(), ""},
      {'C', "drive", "QVB_DRIVE_C=drive is a relative path; a drive's root is named from /"},
      {'C', ".", "QVB_DRIVE_C=. is a relative path; a drive's root is named from /"},
      {'C', file, "QVB_DRIVE_C=" + file + " is a file, not a directory"},
      {'C', missing, "QVB_DRIVE_C=" + missing + " does not exist"},
      {'C', file + "/sub", "QVB_DRIVE_C=" + file + "/sub does not exist"},
      // Any letter, not only the one that holds the current directory.
      {'A', missing, "QVB_DRIVE_A=" + missing + " does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    dosfs::DriveEnvironment env;
    env.cwd = dir;
    env.home = base.path().string();
    env.mapped[2] = dir.string();
    env.mapped[static_cast<std::size_t>(c.letter - 'A')] = c.value;
    EXPECT_EQ(dosfs::mapping_problem(c.letter, c.value), c.problem);
    EXPECT_EQ(dosfs::first_mapping_problem(env), c.problem);
    const dosfs::Result<dosfs::DriveTable> table = dosfs::DriveTable::create(env);
    EXPECT_EQ(table.ok(), c.problem.empty());
    if (!c.problem.empty()) {
      EXPECT_EQ(describe(table.status(), env), c.problem);
    }
  }
}

}  // namespace
}  // namespace qvb::dos
