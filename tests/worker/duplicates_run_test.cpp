// Whole worker runs over a temporary drive that holds duplicate names, answered by scripted keys;
// what counts is what is on the disk afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "duplicates_fixture.h"

namespace qvb::worker {
namespace {

using dups_test::RecordingBackend;
using dups_test::TempDrive;

// DUP.TXT stands twice (root and SUB); TRI.TXT three times (SUB, SUB\DEEP, SUB\DEEP\MORE). The
// listing goes down from the root, so the walk offers DUP.TXT first (1 = root, 2 = SUB), then
// TRI.TXT (1 = SUB, 2 = SUB\DEEP); the copy in MORE is never offered.
const std::map<std::string, std::string> kFiles = {
    {"DUP.TXT", "dup root"},          {"SOLO.TXT", "solo"},
    {"SUB/DUP.TXT", "dup sub"},       {"SUB/TRI.TXT", "tri sub"},
    {"SUB/DEEP/TRI.TXT", "tri deep"}, {"SUB/DEEP/MORE/TRI.TXT", "tri more"},
};

void fill(const TempDrive& drive) {
  for (const auto& [path, contents] : kFiles) {
    drive.write(path, contents);
  }
  // 1 January 1994, not compressed, .ini files kept, target drive A.
  drive.write_handoff(handoff::Record{94, 1, 1, 0, 0, "A"});
}

// Every regular file below `relative` (host names, '/' separated) with its contents.
std::map<std::string, std::string> files_below(const TempDrive& drive,
                                               const std::string& relative) {
  std::map<std::string, std::string> files;
  const std::filesystem::path base = drive.root() / relative;
  if (!std::filesystem::exists(base)) {
    return files;
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(base)) {
    if (entry.is_regular_file()) {
      const std::string name = entry.path().lexically_relative(base).generic_string();
      files[name] = drive.read(entry.path().lexically_relative(drive.root())).value_or("");
    }
  }
  return files;
}

// The user's files afterwards: the drive without the worker's own files and the staging directory.
std::map<std::string, std::string> user_files(const TempDrive& drive) {
  std::map<std::string, std::string> files = files_below(drive, "");
  for (auto it = files.begin(); it != files.end();) {
    const bool own = it->first.starts_with("QVBACKUP/") || it->first == "VER.DAT" ||
                     it->first.starts_with(".xdg/");
    it = own ? files.erase(it) : std::next(it);
  }
  return files;
}

std::map<std::string, std::string> with(std::map<std::string, std::string> files,
                                        const std::vector<std::string>& gone,
                                        const std::map<std::string, std::string>& added = {}) {
  for (const std::string& path : gone) {
    files.erase(path);
  }
  files.insert(added.begin(), added.end());
  return files;
}

TEST(DuplicateRun, QuitStagesNothingAndBlanksTheScreen) {
  TempDrive drive;
  fill(drive);
  RecordingBackend backend;
  // Keys that answer nothing on the opening screen come first.
  for (const console::KeyCode code :
       {console::KeyCode::Up, console::KeyCode::Function, console::KeyCode::Enter}) {
    backend.push(console::KeyEvent{.code = code, .function_number = 1});
  }
  ASSERT_TRUE(dups_test::run_with_keys(drive, "xc\x1bQ", backend));
  EXPECT_EQ(backend.remaining(), 0U);
  EXPECT_EQ(user_files(drive), kFiles);
  EXPECT_TRUE(files_below(drive, "QVBACKUP").empty());
  ASSERT_FALSE(backend.shown.empty());
  std::string blank;
  for (int row = 0; row < console::kRows; ++row) {
    blank += std::string(console::kColumns, ' ') + "\n";
  }
  EXPECT_EQ(backend.shown.back(), blank);
}

TEST(DuplicateRun, ProceedStagesEverySelectedFileDuplicatesIncluded) {
  TempDrive drive;
  fill(drive);
  RecordingBackend backend;
  // P at the question, then q at the transfer question.
  ASSERT_TRUE(dups_test::run_with_keys(drive, "Pq", backend));
  EXPECT_EQ(user_files(drive), kFiles);
  // Each copy went in, so the one listed last holds each name.
  const std::map<std::string, std::string> staged = {
      {"DUP.TXT", "dup sub"}, {"SOLO.TXT", "solo"}, {"TRI.TXT", "tri more"}};
  EXPECT_EQ(files_below(drive, "QVBACKUP"), staged);
}

TEST(DuplicateRun, TheWalkActsOnTheChosenCopyOnly) {
  struct TestCase {
    std::string what;
    std::string keys;  // after "r": the answers to DUP.TXT and TRI.TXT, then the closing key
    std::vector<std::string> gone;
    std::map<std::string, std::string> added;
  };
  const std::vector<TestCase> cases = {
      {"continue twice", "cc", {}, {}},
      {"other keys wait, capitals answer", "x\x1bpqE2\rC", {"SUB/DUP.TXT"}, {}},
      {"erase 1", "e1\rc", {"DUP.TXT"}, {}},
      {"erase 2", "ce2\r", {"SUB/DEEP/TRI.TXT"}, {}},
      {"erase 2 of both", "e2\re2\r", {"SUB/DUP.TXT", "SUB/DEEP/TRI.TXT"}, {}},
      {"erase cancelled by Enter and by 0", "e\re0\r", {}, {}},
      {"erase 3 does nothing", "e3\rc", {}, {}},
      {"a refused number is asked again", "ex\r1,2\r2\rc", {"SUB/DUP.TXT"}, {}},
      {"rename 1", "r1\rNEW.TXT\rc", {"DUP.TXT"}, {{"NEW.TXT", "dup root"}}},
      {"rename 2", "cr2\rnew.txt\r", {"SUB/DEEP/TRI.TXT"}, {{"SUB/DEEP/NEW.TXT", "tri deep"}}},
      {"rename cancelled", "r\rc", {}, {}},
      {"rename 1.5 asks for the name, renames nothing", "r1.5\rNEW.TXT\rc", {}, {}},
      {"rename to an empty name", "r1\r\rc", {}, {}},
      {"rename onto an existing name", "r1\rSOLO.TXT\rc", {}, {}},
      {"rename with redirection refused", "r1\rX.TXT >OUT.TXT\r c", {}, {}},
  };
  for (const TestCase& test : cases) {
    SCOPED_TRACE(test.what);
    TempDrive drive;
    fill(drive);
    RecordingBackend backend;
    ASSERT_TRUE(dups_test::run_with_keys(drive, "r" + test.keys + " ", backend));
    EXPECT_EQ(backend.remaining(), 0U) << "every key was taken";
    EXPECT_EQ(user_files(drive), with(kFiles, test.gone, test.added));
    EXPECT_TRUE(files_below(drive, "QVBACKUP").empty()) << "a walk never stages";
    ASSERT_GE(backend.shown.size(), 2U);
    EXPECT_NE(backend.shown[backend.shown.size() - 2].find(
                  "You may now restart the program. Press any key to continue"),
              std::string::npos);
  }
}

// A name without extension is listed as "NOTES.   ": the blanks reach the interpreter, which
// ends the argument at the first one.
TEST(DuplicateRun, ANameWithoutExtensionIsErasedAndRenamedInItsOwnDirectory) {
  for (const std::string answer : {"e2\r", "r2\rOLD\r"}) {
    SCOPED_TRACE(answer);
    TempDrive drive;
    drive.write("NOTES", "root");
    drive.write("SUB/NOTES", "sub");
    drive.write_handoff(handoff::Record{94, 1, 1, 0, 0, "A"});
    RecordingBackend backend;
    ASSERT_TRUE(dups_test::run_with_keys(drive, "r" + answer + " ", backend));
    EXPECT_EQ(drive.read("NOTES"), "root");
    EXPECT_FALSE(drive.read("SUB/NOTES"));
    EXPECT_EQ(drive.read("SUB/OLD"),
              answer[0] == 'r' ? std::optional<std::string>("sub") : std::nullopt);
  }
}

// The rows of each per-duplicate screen as it waited for its answer, in order.
std::vector<std::vector<std::string>> answer_screens(const RecordingBackend& backend) {
  std::vector<std::vector<std::string>> screens;
  for (const std::string& screen : backend.shown) {
    std::vector<std::string> rows = dups_test::rows_of(screen);
    const bool waits =
        rows.size() == 25 && rows[21].find("Selection:  (e = erase)") != std::string::npos;
    if (waits && (screens.empty() || screens.back()[1] != rows[1])) {
      screens.push_back(std::move(rows));
    }
  }
  return screens;
}

std::size_t count_rows_starting(const std::vector<std::string>& rows, const std::string& prefix) {
  std::size_t count = 0;
  for (const std::string& row : rows) {
    count += row.starts_with(prefix) ? 1 : 0;
  }
  return count;
}

// The interpreter lists each directory in name order, so the root gives A.TXT, then B.TXT.
TEST(DuplicateRun, TheWalkNumbersEachRecordedNameAndListsItsFirstTwoCopies) {
  TempDrive drive;
  drive.write("B.TXT", "b");
  drive.write("A.TXT", "a");
  drive.write("ONE/B.TXT", "b one");
  drive.write("ONE/A.TXT", "a one");
  drive.write("ONE/C.TXT", "c one");
  drive.write("TWO/A.TXT", "a two");
  drive.write("TWO/C.TXT", "c two");
  drive.write_handoff(handoff::Record{94, 1, 1, 0, 0, "A"});
  RecordingBackend backend;
  // Erasing the first copy of the first name changes nothing in what the walk shows next.
  ASSERT_TRUE(dups_test::run_with_keys(drive, "re1\rcc ", backend));

  const auto screens = answer_screens(backend);
  ASSERT_EQ(screens.size(), 3U);
  const std::vector<std::string> names = {"A        TXT", "B        TXT", "C        TXT"};
  for (std::size_t k = 0; k < screens.size(); ++k) {
    SCOPED_TRACE(k + 1);
    EXPECT_TRUE(screens[k][1].starts_with("║Duplicate number  " + std::to_string(k + 1) + " "));
    EXPECT_TRUE(screens[k][2].starts_with("║ 3 duplicates total"));
    // Both copies of this name are listed, and no other name.
    for (const std::string& name : names) {
      EXPECT_EQ(count_rows_starting(screens[k], name), name == names[k] ? 2U : 0U) << name;
    }
  }
  EXPECT_FALSE(drive.read("A.TXT"));
  EXPECT_EQ(drive.read("ONE/A.TXT"), "a one");
  EXPECT_EQ(drive.read("TWO/A.TXT"), "a two");
}

// Each question stands at its own place, to the column, and the questions come in this order.
TEST(DuplicateRun, EveryQuestionIsWrittenAtItsRowAndColumn) {
  TempDrive drive;
  fill(drive);
  RecordingBackend backend;
  // Erase cancelled for DUP.TXT, rename of the first TRI.TXT, then the closing key.
  ASSERT_TRUE(dups_test::run_with_keys(drive, "re\rr1\rNEW.TXT\r ", backend));
  EXPECT_EQ(drive.read("SUB/NEW.TXT"), "tri sub");

  const auto padded = [](std::string text, std::size_t width) {
    text.resize(width, ' ');
    return text;
  };
  const auto status = [&](int column, const std::string& text) {
    return "║" + padded(std::string(static_cast<std::size_t>(column - 2), ' ') + text, 78) + "║";
  };
  struct Expected {
    int row;
    std::string text;
  };
  const std::vector<Expected> expected = {
      {6, padded(" 2  duplicates found (triplicates and so on not counted).", 80)},
      {7, padded("You are strongly recommended to remove or rename duplicates whose dates", 80)},
      {8, padded(" and times do not match.", 80)},
      {22, status(5, "Selection: (r = remove/rename duplicates) (q = quit) (p = proceed anyway)")},
      {22, status(13, "Selection:  (e = erase)  (r = rename)  (c = continue)")},
      {22, status(24, "Number to erase ([enter] = cancel)? ")},
      {2, status(2, "Duplicate number  2 ")},
      {22, status(24, "Number to rename ([enter] = cancel)? ")},
      {22, status(28, "New name for this file:? ")},
      {1, padded("You may now restart the program. Press any key to continue", 80)},
  };
  std::size_t at = 0;
  for (const Expected& want : expected) {
    SCOPED_TRACE(want.text);
    while (at < backend.shown.size()) {
      const std::vector<std::string> rows = dups_test::rows_of(backend.shown[at]);
      if (rows.size() == 25 && rows[static_cast<std::size_t>(want.row - 1)] == want.text) {
        break;
      }
      ++at;
    }
    ASSERT_LT(at, backend.shown.size()) << "not shown, or not after the one before";
  }
}

TEST(DuplicateRun, AFailedChangeIntoTheCopysDirectoryLeavesBothCopies) {
  for (const char action : {'e', 'r'}) {
    SCOPED_TRACE(action);
    TempDrive drive;
    fill(drive);
    RecordingBackend backend;
    // SUB goes away (moved aside) after the walk has shown DUP.TXT and before the answer.
    backend.trigger = static_cast<std::uint8_t>(action);
    backend.before_key = [&] {
      std::filesystem::rename(drive.root() / "SUB", drive.root() / "MOVED");
    };
    const std::string answer = action == 'e' ? "e2\r" : "r2\rNEW.TXT\r";
    // One key for the message, then TRI.TXT (its directories are gone too) and the closing key.
    ASSERT_TRUE(dups_test::run_with_keys(drive, "r" + answer + " e1\r  ", backend));
    std::map<std::string, std::string> expected;
    for (const auto& [path, contents] : kFiles) {
      expected[path.starts_with("SUB/") ? "MOVED/" + path.substr(4) : path] = contents;
    }
    EXPECT_EQ(user_files(drive), expected);
    bool told = false;
    for (const std::string& screen : backend.shown) {
      const std::vector<std::string> rows = dups_test::rows_of(screen);
      told = told || (rows.size() == 25 &&
                      rows[21].find("Cannot change to this directory") != std::string::npos &&
                      rows[23].starts_with("C:\\SUB "));
    }
    EXPECT_TRUE(told);
  }
}

}  // namespace
}  // namespace qvb::worker
