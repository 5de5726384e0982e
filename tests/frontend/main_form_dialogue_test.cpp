// The main form's backup and restore dialogue: the date check, every button's handler, the
// hand-off file and the endings, on the cell screen and a temporary drive C: (started in C:\TOOLS).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "frontend/rules.h"
#include "tests/frontend/fixture.h"

namespace qvb::frontend {
namespace {

using testing::alt;
using testing::Fixture;
using testing::kEnter;
using testing::message_boxes;

// Compares whole cells with a default-constructed Cell, not just their characters. The tests apply
// it to the last screen shown, to see that the form was taken off when the program ended.
bool blank(const console::Screen& screen) {
  for (int y = 0; y < console::kRows; ++y) {
    for (int x = 0; x < console::kColumns; ++x) {
      if (screen.cell(y, x) != console::Cell{}) {
        return false;
      }
    }
  }
  return true;
}

struct DateCase {
  std::string text;
  bool accepted;
  float year;
  float month;
  float day;
};

// Each number comes from two characters as (first - 48) * 10 + (second - 48), whether or not they
// are digits: the blank in " 1/30/94" gives (32 - 48) * 10 + 1 = -159, which is then rejected as a
// month. Years below 50 get 100 added, so 49 becomes 149 while 50 stays 50.
TEST(DateCheck, StoresTheNumbersAndAcceptsOrRejects) {
  const std::vector<DateCase> cases = {
      {"01/30/94", true, 94, 1, 30},
      {"01/30/1994", true, 94, 1, 30},  // the year from the last two characters
      {"01-30-94", true, 94, 1, 30},    // separators are not examined
      {"1/30/94", false, 0, 0, 0},      // too short: nothing stored
      {"13/01/94", false, 94, 13, 1},   // rejected after storing
      {"00/10/94", false, 94, 0, 10},
      {"01/00/94", false, 94, 1, 0},
      {"01/32/94", false, 94, 1, 32},
      {"02/31/94", true, 94, 2, 31},  // no month-length check
      {"12/31/49", true, 149, 12, 31},
      {"01/01/50", true, 50, 1, 1},
      {"01/30/9x", true, 162, 1, 30},  // (57-48)*10 + (120-48)
      {" 1/30/94", false, 94, -159, 30},
      {"01/30/00", true, 100, 1, 30},
  };
  for (const DateCase& c : cases) {
    Fixture f;
    f.command("comp");
    f.form().set_text("Text1", c.text);
    // Queued before the handler runs, because the message box reads its key from inside that call.
    // An accepted date opens no box and leaves the key unread.
    f.keys({kEnter});  // for the message box of a rejection
    f.command("Command1");
    const handoff::Record& r = f.values().record;
    EXPECT_EQ(r.start_year, c.year) << c.text;
    EXPECT_EQ(r.start_month, c.month) << c.text;
    EXPECT_EQ(r.start_day, c.day) << c.text;
    EXPECT_EQ(f.form().visible("Frame2"), c.accepted) << c.text;
    EXPECT_TRUE(f.form().visible("Frame1")) << c.text;
    EXPECT_EQ(f.form().default_button(), c.accepted ? "Command3" : "Command1") << c.text;
    // The compression flag is set on acceptance, not when the menu item is chosen, so a rejected
    // text leaves it at its starting 0.
    EXPECT_EQ(r.compression, c.accepted ? 1.0F : 0.0F) << c.text;
    EXPECT_EQ(f.form().text("Text1"), c.text) << "the text is kept as typed";
    const std::vector<std::string> boxes = message_boxes(f.backend);
    if (c.accepted) {
      EXPECT_TRUE(boxes.empty()) << c.text;
    } else {
      EXPECT_EQ(boxes, std::vector<std::string>{std::string(kImproperDate)}) << c.text;
    }
  }
}

// Numbers are stored before they are range-checked, so the second text replaces 94, 1, 30 with 93,
// 13, 5 although it is rejected. Frame2 stays open from the first text, and going on from there
// writes these numbers to the file.
TEST(DateCheck, RejectionAfterAcceptanceKeepsFrame2AndTheRejectedNumbers) {
  Fixture f;
  f.command("uncom");
  f.form().set_text("Text1", "01/30/94");
  f.command("Command1");
  f.form().set_text("Text1", "13/05/93");
  f.keys({kEnter});
  f.command("Command1");
  EXPECT_TRUE(f.form().visible("Frame2"));
  EXPECT_EQ(f.form().default_button(), "Command3");
  f.command("Command4");
  f.command("Command5");
  EXPECT_EQ(testing::read_file(f.handoff_path()), " 93 \r\n 13 \r\n 5 \r\n 0 \r\n 0 \r\nA\r\n");
}

// The Backup item chosen last decides the flag: after comp and uncom it is 0, where comp alone
// gives 1 in the table above.
TEST(DateCheck, CompressionFollowsLabel1WhenTheDateIsAccepted) {
  Fixture f;
  f.command("comp");
  f.command("uncom");
  f.form().set_text("Text1", "01/30/94");
  f.command("Command1");
  EXPECT_EQ(f.values().record.compression, 0.0F);
  EXPECT_EQ(f.form().caption("Label1"), "Backup uncompressed");
}

// Cancel clears the entry, not the state behind it: the record, Label1's caption and the default
// button keep their values until a later handler sets them anew.
TEST(Handlers, CancelHidesTheFirstTwoFramesAndEmptiesTheDate) {
  Fixture f;
  f.command("comp");
  f.form().set_text("Text1", "01/30/94");
  f.command("Command1");
  f.command("Command2");
  EXPECT_FALSE(f.form().visible("Frame1"));
  EXPECT_FALSE(f.form().visible("Frame2"));
  EXPECT_EQ(f.form().text("Text1"), "");
  EXPECT_EQ(f.values().record.start_year, 94.0F) << "stored values stay";
  EXPECT_EQ(f.form().caption("Label1"), "Backup compressed");
  EXPECT_EQ(f.form().default_button(), "Command3");
  // A Backup item brings the date entry back, with the default button on OK again.
  f.command("uncom");
  EXPECT_TRUE(f.form().visible("Frame1"));
  EXPECT_EQ(f.form().focus(), "Text1");
  EXPECT_EQ(f.form().default_button(), "Command1");
}

// The whole backup dialogue by keys: Enter clicks the default button of each frame in turn.
TEST(Handlers, DefaultButtonMovesThroughTheDialogueToTheWorkerStart) {
  // Each run ends when its keys are used up, and the form keeps its state for the next one, so the
  // dialogue can be checked between steps. The 'c' picks the compressed item in the menu opened by
  // Alt+B; the date then lands in Text1, which has the focus.
  Fixture f;
  f.keys({alt('b'), console::KeyEvent{.code = console::KeyCode::Char, .ch = 'c'}});
  f.type("01/30/94");
  f.keys({kEnter});
  f.run();
  EXPECT_EQ(f.form().focus(), "Text1");
  EXPECT_TRUE(f.form().visible("Frame2"));
  EXPECT_EQ(f.form().default_button(), "Command3");
  f.keys({kEnter});
  f.run();
  EXPECT_FALSE(f.form().visible("Frame1"));
  EXPECT_FALSE(f.form().visible("Frame2"));
  EXPECT_TRUE(f.form().visible("Frame3"));
  EXPECT_EQ(f.form().default_button(), "Command5");
  EXPECT_EQ(f.values().record.ini_exclusion, 1.0F);
  EXPECT_EQ(f.screen().cell(12, 25).ch, 201) << "Command5 drawn as the default";
  f.keys({kEnter});
  f.run();
  EXPECT_EQ(f.ending(), Ending::WorkerStarted);
  // One value per line: year, month, day, two flags and the drive text. Numbers carry a blank on
  // both sides, the text none. The "A" is not typed here; text2 holds it from the start.
  EXPECT_EQ(testing::read_file(f.handoff_path()), " 94 \r\n 1 \r\n 30 \r\n 1 \r\n 1 \r\nA\r\n");
  ASSERT_EQ(f.services.worker_starts.size(), 1U);
  EXPECT_EQ(f.services.worker_starts[0], f.drive.path() / "TOOLS");
  EXPECT_EQ(f.interpreter.current_directory(), "C:\\TOOLS");
  EXPECT_TRUE(f.services.command_lines.empty());
}

// Year 5 is below 50 and is stored as 105. Command6 empties text2 and Command5 accepts that, so
// the file still has its sixth line, with no characters in it.
TEST(Handlers, HandoffFileHoldsYear105AndAnEmptyDriveText) {
  Fixture f;
  f.command("uncom");
  f.form().set_text("Text1", "01/30/05");
  f.command("Command1");
  f.command("Command4");
  f.command("Command6");
  EXPECT_EQ(f.form().text("text2"), "");
  EXPECT_EQ(f.form().focus(), "text2");
  f.command("Command5");
  EXPECT_EQ(f.ending(), Ending::WorkerStarted);
  EXPECT_EQ(testing::read_file(f.handoff_path()), " 105 \r\n 1 \r\n 30 \r\n 0 \r\n 0 \r\n\r\n");
}

TEST(Handlers, HandoffFileReplacesAnOlderOne) {
  Fixture f;
  {
    // The inner block closes the stream, so the old bytes are in the file before the handler opens
    // it. Being longer than the new contents, they would show in the comparison if the file were
    // not cut to length.
    std::ofstream old(f.drive.path() / "qvdate.dat", std::ios::binary);
    old << "left over from an earlier run, longer than the new contents\r\n";
  }
  f.command("comp");
  f.form().set_text("Text1", "01/30/94");
  f.command("Command1");
  f.command("Command3");
  f.command("Command5");
  EXPECT_EQ(testing::read_file(f.drive.path() / "qvdate.dat"),
            " 94 \r\n 1 \r\n 30 \r\n 1 \r\n 1 \r\nA\r\n");
  // The drive matches names without regard to case, so the existing lower-case file is reused.
  // This check needs a host file system that tells case apart.
  EXPECT_FALSE(std::filesystem::exists(f.handoff_path())) << "no second file of the same name";
}

TEST(Handlers, RestoreCommandLineUsesTheDriveTextAndTheStartDrive) {
  struct Case {
    std::string drive_text;
    std::string line;
  };
  // The drive text is put before a colon, then the start drive and "/s" follow; an empty text
  // leaves the colon alone.
  const std::vector<Case> cases = {{"A", "restore A: C:/s"}, {"", "restore : C:/s"}};
  for (const Case& c : cases) {
    Fixture f;
    f.command("rest");
    EXPECT_EQ(f.form().caption("Label5"), "   Restore from drive...");
    EXPECT_TRUE(f.form().visible("Frame3"));
    EXPECT_EQ(f.form().default_button(), "") << "restore moves no default button";
    f.form().set_text("text2", c.drive_text);
    f.command("Command5");
    EXPECT_EQ(f.services.command_lines, std::vector<std::string>{c.line});
    EXPECT_TRUE(f.services.worker_starts.empty());
    EXPECT_EQ(f.ending(), Ending::Restored);
    EXPECT_FALSE(std::filesystem::exists(f.handoff_path()));
    EXPECT_EQ(f.interpreter.current_directory(), "C:\\") << "run from the root";
  }
}

// The rest item sets a mode that the later date and ini answers do not reset. Command5 therefore
// runs the command line, with the untouched "A" from text2, and neither writes the file nor starts
// the worker.
TEST(Handlers, RestoreModeLastsThroughALaterBackup) {
  Fixture f;
  f.command("comp");
  f.command("rest");
  EXPECT_TRUE(f.form().visible("Frame1")) << "Restore leaves Frame1 as it was";
  EXPECT_EQ(f.form().focus(), "Text1");
  EXPECT_EQ(f.form().default_button(), "Command1");
  f.form().set_text("Text1", "01/30/94");
  f.command("Command1");
  f.command("Command3");
  EXPECT_EQ(f.form().caption("Label5"), "   Restore from drive...");
  f.command("Command5");
  EXPECT_EQ(f.services.command_lines, std::vector<std::string>{"restore A: C:/s"});
  EXPECT_TRUE(f.services.worker_starts.empty());
  EXPECT_FALSE(std::filesystem::exists(f.handoff_path()));
}

TEST(Handlers, RestoreRefusesADriveTextThatWouldRedirect) {
  Fixture f;
  f.command("rest");
  f.form().set_text("text2", "A: >OUT");
  f.keys({kEnter});
  f.command("Command5");
  EXPECT_EQ(message_boxes(f.backend), std::vector<std::string>{std::string(kImproperDrive)});
  EXPECT_TRUE(f.services.command_lines.empty());
  EXPECT_EQ(f.ending(), Ending::Running);
  // The start directory is still current, so the refusal comes before the change to the root that
  // an accepted restore makes.
  EXPECT_EQ(f.interpreter.current_directory(), "C:\\TOOLS");
}

// Drive letters that name no other place than C: are refused at the drive question.
TEST(Handlers, TargetThatIsNoOtherPlaceThanTheCurrentDriveIsRefused) {
  struct Case {
    const char* what;
    std::string drive_text;
    std::string mapped;  // where D: goes, relative to C:'s root
  };
  // Each row names a place that holds C:, lies within it or is the same directory under another
  // name. The lower-case row shows that the letter's case does not matter.
  const std::vector<Case> cases = {
      {"C: itself", "C", ""},
      {"inside C:", "d", "BACKUPS"},
      {"the staging directory", "D", "QVBACKUP"},
      {"above C:", "D", ".."},
      {"C: by a link", "D", "LINK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    // The link leads back to C:'s own root. It has to exist before the next line, which would
    // otherwise make LINK a plain directory and turn this case into another one inside C:.
    std::filesystem::create_directory_symlink(f.drive.path(), f.drive.path() / "LINK");
    std::filesystem::create_directories(f.drive.path() / c.mapped);
    // The fixture has already built its front end with this member, so the new drive table is
    // assigned into it before the first command.
    f.interpreter = testing::make_interpreter(f.drive.path(), {{'D', f.drive.path() / c.mapped}});
    f.command("comp");
    f.form().set_text("Text1", "01/30/94");
    f.command("Command1");
    f.command("Command3");
    f.form().set_text("text2", c.drive_text);
    f.keys({kEnter});
    f.command("Command5");
    EXPECT_EQ(message_boxes(f.backend), std::vector<std::string>{std::string(kTargetIsSource)});
    EXPECT_EQ(f.ending(), Ending::Running) << "the drive question stays";
    EXPECT_TRUE(f.services.worker_starts.empty());
    EXPECT_FALSE(std::filesystem::exists(f.handoff_path()));
    EXPECT_EQ(f.interpreter.current_directory(), "C:\\TOOLS");
  }
}

TEST(Handlers, WorkerThatCannotStartShowsTheMessageAndEnds) {
  Fixture f;
  // The fake start_worker hands this result back, so the failure comes only after the hand-off
  // file has been written.
  f.services.result.status = dosfs::Status::failure(dosfs::Error::NotFound);
  f.command("comp");
  f.form().set_text("Text1", "01/30/94");
  f.command("Command1");
  f.command("Command3");
  f.keys({kEnter});
  f.command("Command5");
  EXPECT_EQ(message_boxes(f.backend), std::vector<std::string>{std::string(kWorkerNotFound)});
  EXPECT_EQ(f.ending(), Ending::Failed);
  EXPECT_TRUE(f.front_end.app.quitting());
  EXPECT_TRUE(blank(f.backend.shown.back())) << "the form is closed once the message is confirmed";
  EXPECT_TRUE(std::filesystem::exists(f.handoff_path())) << "the hand-off file may stay";
}

// Whatever stands in the hand-off file's place but a file is left as it is, and the message says
// what it is instead of naming the worker.
TEST(Handlers, HandoffNameTakenByAnythingButAFileIsLeftAndSaid) {
  struct Case {
    const char* what;
    // Puts the obstacle in place. It returns void so that the FIFO case can use ASSERT_EQ, whose
    // failure leaves only the lambda: the test itself goes on.
    std::function<void(const std::filesystem::path& name, const std::filesystem::path& theirs)>
        make;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"directory", [](const auto& name, const auto&) { std::filesystem::create_directory(name); },
       "  qvdate.dat in the root directory is a directory: nothing was written. Remove it and "
       "start again."},
      {"link",
       [](const auto& name, const auto& theirs) { std::filesystem::create_symlink(theirs, name); },
       "  qvdate.dat in the root directory is a symbolic link: nothing was written. Remove it and "
       "start again."},
      {"FIFO", [](const auto& name, const auto&) { ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0); },
       "  qvdate.dat in the root directory is a FIFO: nothing was written. Remove it and start "
       "again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    // A second directory outside C:, so that the link points out of the drive.
    testing::TempDir outside;
    const std::filesystem::path theirs = outside.path() / "theirs.txt";
    std::ofstream(theirs, std::ios::binary) << "someone else's file\n";
    c.make(f.handoff_path(), theirs);
    f.command("comp");
    f.form().set_text("Text1", "01/30/94");
    f.command("Command1");
    f.command("Command3");
    f.keys({kEnter});
    f.command("Command5");
    EXPECT_EQ(message_boxes(f.backend), std::vector<std::string>{c.message});
    EXPECT_EQ(f.ending(), Ending::Failed);
    EXPECT_TRUE(f.services.worker_starts.empty());
    // In the link case, a write that followed the hand-off name would land in this file.
    EXPECT_EQ(testing::read_file(theirs), "someone else's file\n");
    // symlink_status looks at the name itself. Following the link would find theirs.txt, a regular
    // file, and the check would fail although nothing was replaced.
    EXPECT_FALSE(
        std::filesystem::is_regular_file(std::filesystem::symlink_status(f.handoff_path())));
  }
}

// The 'c' means Close here because Alt+Space opened the window menu; after Alt+B the same letter
// picks the compressed backup.
TEST(Handlers, ExitAndCloseEndTheProgram) {
  struct Case {
    const char* name;
    std::vector<console::KeyEvent> keys;
  };
  const std::vector<Case> cases = {
      {"Exit by its access letter", {alt('b'), {.code = console::KeyCode::Char, .ch = 'x'}}},
      {"Close from the control box", {alt(' '), {.code = console::KeyCode::Char, .ch = 'c'}}},
      {"Alt+F4", {{.code = console::KeyCode::Function, .alt = true, .function_number = 4}}},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.keys(c.keys);
    f.run();
    EXPECT_EQ(f.ending(), Ending::Exit) << c.name;
    EXPECT_TRUE(f.services.command_lines.empty()) << c.name;
    EXPECT_TRUE(f.services.worker_starts.empty()) << c.name;
    EXPECT_FALSE(std::filesystem::exists(f.handoff_path())) << c.name;
    // Calling back() on an empty vector is undefined, so the test stops here if no screen was
    // shown.
    ASSERT_FALSE(f.backend.shown.empty()) << c.name;
    EXPECT_TRUE(blank(f.backend.shown.back())) << c.name << ": the form is closed";
  }
}

}  // namespace
}  // namespace qvb::frontend
