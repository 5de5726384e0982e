// Whole runs of the worker on real files in temporary drives, keys from a script, the screen
// model checked at each key the worker waits for, and the files checked afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "console/backend.h"
#include "console/console.h"
#include "dos/drives.h"
#include "dos/interpreter.h"
#include "dos/io.h"
#include "handoff/record.h"
#include "host/command_host.h"
#include "tests/worker/test_support.h"
#include "worker/command_lines.h"
#include "worker/run.h"
#include "worker/state.h"

namespace qvb::worker {
namespace {

namespace fs = std::filesystem;
using testing::local_time;
using testing::make_file;
using testing::mtime_of;
using testing::read_file;
using testing::run_process;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Keeps the screen as it was shown each time the worker took a key.
class RecordingBackend : public console::ScriptedBackend {
 public:
  struct Seen {
    console::KeyEvent key;
    console::Screen screen;
  };

  void present(console::Screen& screen) override {
    shown_ = screen;
    if (keep_presented) {
      presented.push_back(screen);
    }
    screen.dirty = false;
  }
  std::optional<console::KeyEvent> read_event(int timeout_ms) override {
    std::optional<console::KeyEvent> event = ScriptedBackend::read_event(timeout_ms);
    if (event) {
      seen.push_back({*event, shown_});
    }
    return event;
  }

  std::vector<Seen> seen;
  bool keep_presented = false;
  std::vector<console::Screen> presented;  // every screen shown, when kept

 private:
  console::Screen shown_;
};

// The code page 437 text of `length` cells from a 1-based row and column.
std::string text_at(const console::Screen& screen, int row, int column, std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    text += static_cast<char>(screen.cell(row - 1, column - 1 + static_cast<int>(i)).ch);
  }
  return text;
}

// Checks that `text` stands at a 1-based row and column.
::testing::AssertionResult shows_at(const console::Screen& screen,
                                    int row,
                                    int column,
                                    std::string_view text) {
  const std::string there = text_at(screen, row, column, text.size());
  if (there == text) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "row " << row << " holds \"" << there << "\"";
}

std::string row_of(const console::Screen& screen, int row) {
  return text_at(screen, row, 1, console::kColumns);
}

bool screen_is_blank(const console::Screen& screen) {
  for (int row = 1; row <= console::kRows; ++row) {
    if (row_of(screen, row) != std::string(console::kColumns, ' ')) {
      return false;
    }
  }
  return true;
}

bool screen_shows(const console::Screen& screen, std::string_view text) {
  for (int row = 1; row <= console::kRows; ++row) {
    if (row_of(screen, row).find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// File names as DOS shows them, upper case.
std::set<std::string> dos_names_in(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.insert(upper(entry.path().filename().string()));
  }
  return names;
}

std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.insert(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::set<std::string> names_in(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class Sink : public dos::OutputSink {
 public:
  void write(std::string_view text) override { output += text; }
  std::string output;
};

class Keys : public dos::KeySource {
 public:
  explicit Keys(std::string keys) : keys_(std::move(keys)) {}
  std::optional<char> read_key() override {
    if (keys_.empty()) {
      return std::nullopt;
    }
    const char key = keys_.front();
    keys_.erase(0, 1);
    return key;
  }

 private:
  std::string keys_;
};

// Start date 1 June 2024; "new" files are dated after it, "old" ones before.
const std::time_t kNew = local_time(2024, 6, 15, 10, 30, 0);
const std::time_t kOld = local_time(2024, 5, 31, 12, 0, 0);

class WorkerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(c_root() / "TOOLS");
    env_.mapped['C' - 'A'] = c_root().string();
    env_.mapped['A' - 'A'] = a_root().string();
    env_.home = home_.path().string();
    env_.cwd = c_root() / "TOOLS";  // started from the front end's directory
  }

  const fs::path& c_root() const { return c_.path(); }
  const fs::path& a_root() const { return a_.path(); }
  fs::path staging() const { return c_root() / "QVBACKUP"; }

  void write_handoff(const handoff::Record& record) {
    write_file(c_root() / "qvdate.dat", handoff::format(record));
  }

  // A drive C with files of both ages, an .INI file, a name without extension and a host name
  // that is no DOS name in upper case.
  void make_usual_files() {
    make_file(c_root() / "DOCS" / "REPORT.TXT", "the report\n", kNew);
    make_file(c_root() / "DOCS" / "OLD.TXT", "old\n", kOld);
    make_file(c_root() / "WIN.INI", "[windows]\n", kNew);
    make_file(c_root() / "NOTES", "notes\n", kNew);
    make_file(c_root() / "TOOLS" / "budget.xls", std::string(5000, 'b'), kNew);
  }

  Worker& start(std::string_view keys) {
    backend_.push_text(keys);
    backend_.idle_limit = 200;
    auto table = dos::DriveTable::create(env_);
    EXPECT_TRUE(table.ok());
    interpreter_ = std::make_unique<dos::Interpreter>(
        std::make_unique<dos::DriveTable>(std::move(table.value())));
    console_ = std::make_unique<console::Console>(backend_);
    host_ = std::make_unique<host::CommandHost>(*interpreter_, *console_);
    worker_ = std::make_unique<Worker>(Worker{*console_, *host_});
    return *worker_;
  }

  // Runs stages until `next` is the one to run (or the run ended).
  Stage run_until(Stage next) {
    while (stage_ != next && stage_ != Stage::End) {
      stage_ = run_stage(*worker_, stage_);
    }
    return stage_;
  }
  void run_to_end() { run_until(Stage::End); }

  const console::Screen& screen() const { return console_->screen(); }
  const std::vector<RecordingBackend::Seen>& seen() const { return backend_.seen; }
  const Selection& selection() const { return worker_->state.selection; }

  std::set<std::string> selected_names() const {
    std::set<std::string> names;
    for (int i = 1; i <= selection().count; ++i) {
      names.insert(selection().name[static_cast<std::size_t>(i)]);
    }
    return names;
  }

  // What every run leaves behind in the root, whatever its end.
  void expect_root_cleaned_up() const {
    EXPECT_FALSE(fs::exists(c_root() / "qvdate.dat"));
    EXPECT_FALSE(fs::exists(c_root() / "QVDATE.DAT"));
    EXPECT_FALSE(fs::exists(c_root() / "SHZLWPKV.XQW"));
    EXPECT_TRUE(fs::is_directory(staging()));
  }

  TempDir c_;
  TempDir a_;
  TempDir home_;
  dos::DriveEnvironment env_;
  RecordingBackend backend_;
  std::unique_ptr<dos::Interpreter> interpreter_;
  std::unique_ptr<console::Console> console_;
  std::unique_ptr<host::CommandHost> host_;
  std::unique_ptr<Worker> worker_;
  Stage stage_ = Stage::Startup;
};

TEST_F(WorkerRun, CompressedRunWithoutIniFilesCopiesTheDatedArchiveToA) {
  make_usual_files();
  write_handoff({124, 6, 1, 1, 1, "A"});
  start("cy\r");

  run_until(Stage::Selection);
  EXPECT_TRUE(shows_at(screen(), 2, 2, "Searching all directories and subdirectories..."));
  EXPECT_TRUE(shows_at(screen(), 3, 2, "Backing up files since 6 / 1 / 124 "));
  EXPECT_TRUE(shows_at(screen(), 22, 35, "please wait"));
  EXPECT_EQ(screen().window_first(), 5);
  EXPECT_EQ(screen().window_last(), 20);

  run_until(Stage::AfterSelection);
  EXPECT_EQ(selected_names(), (std::set<std::string>{"REPORT.TXT", "NOTES.   ", "BUDGET.XLS"}));
  EXPECT_EQ(selection().ini_excluded, 1);
  EXPECT_EQ(selection().source_drive, "C:");
  EXPECT_TRUE(screen_shows(screen(), "REPORT.TXT     6 / 15 / 24 in directory C:\\DOCS"));
  EXPECT_TRUE(screen_shows(screen(), "NOTES.         6 / 15 / 24 in directory C:\\"));

  run_to_end();
  ASSERT_GE(seen().size(), 2U);
  const console::Screen& ready = seen()[0].screen;
  EXPECT_TRUE(shows_at(ready, 2, 2, "Now ready to backup file(s) to drive A:        "));
  EXPECT_TRUE(shows_at(
      ready, 22, 3, "  Selection: (b = use backup.exe)  (q = quit)  (c = copy files using copy)"));
  EXPECT_NE(row_of(ready, 5).find("bytes total"), std::string::npos) << row_of(ready, 5);

  const console::Screen& confirm = seen()[1].screen;
  EXPECT_TRUE(shows_at(confirm, 5, 1,
                       "You now can erase these copies of the backup files if all files have"));
  EXPECT_TRUE(shows_at(confirm, 6, 1, "been successfully copied to your destination drive."));
  EXPECT_TRUE(screen_shows(confirm, "Are you sure (Y/N)?"));
  EXPECT_TRUE(screen_is_blank(screen()));

  const std::string archive = archive_name_for_today();
  EXPECT_EQ(names_in(a_root()), (std::set<std::string>{archive}));
  const auto listed = run_process({"unzip", "-Z1", (a_root() / archive).string()});
  ASSERT_EQ(listed.status, 0) << listed.output;
  EXPECT_EQ(lines_of(listed.output), (std::set<std::string>{"NOTES", "REPORT.TXT", "budget.xls"}));
  EXPECT_EQ(run_process({"unzip", "-tq", (a_root() / archive).string()}).status, 0);

  EXPECT_TRUE(names_in(staging()).empty()) << "answered y at the erase confirmation";
  EXPECT_EQ(read_file(c_root() / "DOCS" / "REPORT.TXT"), "the report\n");
  EXPECT_TRUE(fs::exists(c_root() / "WIN.INI"));
  expect_root_cleaned_up();
}

TEST_F(WorkerRun, UncompressedRunThatQuitsLeavesDatedLooseCopiesInStaging) {
  make_usual_files();
  write_handoff({124, 6, 1, 0, 0, "A"});
  backend_.push({console::KeyCode::Function, 0, false, false, false, 1, 0, 0});
  start("xQ");
  run_to_end();

  ASSERT_EQ(seen().size(), 3U);
  EXPECT_TRUE(shows_at(seen()[2].screen, 2, 2, "Now ready to backup file(s) to drive A:"));
  EXPECT_TRUE(screen_is_blank(screen()));
  EXPECT_EQ(names_in(staging()),
            (std::set<std::string>{"REPORT.TXT", "WIN.INI", "NOTES", "budget.xls"}));
  for (const char* name : {"REPORT.TXT", "WIN.INI", "NOTES", "budget.xls"}) {
    EXPECT_EQ(mtime_of(staging() / name), kNew) << name;
  }
  EXPECT_EQ(read_file(staging() / "budget.xls"), std::string(5000, 'b'));
  EXPECT_TRUE(names_in(a_root()).empty());
  expect_root_cleaned_up();
}

TEST_F(WorkerRun, StagingShowsEachCopyLineAndClearsTheWindowAfterEverySeventh) {
  make_file(c_root() / "ROOT.TXT", "r", kNew);
  for (int i = 1; i <= 8; ++i) {
    make_file(c_root() / "DOCS" / ("F" + std::to_string(i) + ".TXT"), "f", kNew);
  }
  write_handoff({124, 6, 1, 0, 0, "A"});
  backend_.keep_presented = true;
  start("q");
  run_to_end();

  // The screens shown after each command of the copy loop, in order.
  std::vector<const console::Screen*> staging_screens;
  for (const console::Screen& shown : backend_.presented) {
    if (shows_at(shown, 2, 2, "Copying backup files to \\qvbackup...         ")) {
      staging_screens.push_back(&shown);
    }
  }
  ASSERT_FALSE(staging_screens.empty());
  const console::Screen& first = *staging_screens.front();
  EXPECT_TRUE(shows_at(first, 3, 2, " 9 files to backup.   0 .ini files excluded."));
  EXPECT_TRUE(shows_at(first, 22, 29, "preparing backup files"));

  auto copy_line = [](int i) {
    return i == 1 ? std::string("copy C:\\ROOT.TXT \\qvbackup")
                  : "copy C:\\DOCS\\F" + std::to_string(i - 1) + ".TXT \\qvbackup";
  };
  // Each copy line is followed by the interpreter's one line of output.
  const auto seventh = std::find_if(
      staging_screens.begin(), staging_screens.end(),
      [&](const console::Screen* shown) { return shows_at(*shown, 17, 1, copy_line(7) + " "); });
  ASSERT_NE(seventh, staging_screens.end());
  for (int i = 1; i <= 7; ++i) {
    EXPECT_TRUE(shows_at(**seventh, 5 + 2 * (i - 1), 1, copy_line(i) + " ")) << i;
  }
  const auto eighth = std::find_if(
      seventh, staging_screens.end(),
      [&](const console::Screen* shown) { return shows_at(*shown, 5, 1, copy_line(8) + " "); });
  ASSERT_NE(eighth, staging_screens.end()) << "the eighth line starts the cleared window";
  EXPECT_TRUE(shows_at(**eighth, 7, 1, std::string(80, ' ')));
  EXPECT_TRUE(shows_at(**eighth, 3, 2, " 9 files to backup."));  // only the window was cleared
}

TEST_F(WorkerRun, EraseConfirmationAnsweredNoKeepsTheStagedCopies) {
  make_usual_files();
  write_handoff({124, 6, 1, 0, 0, "A"});
  start("cn\r");
  run_to_end();

  const std::set<std::string> staged{"REPORT.TXT", "WIN.INI", "NOTES", "budget.xls"};
  EXPECT_EQ(names_in(staging()), staged);
  EXPECT_EQ(names_in(a_root()), staged);
  EXPECT_EQ(mtime_of(a_root() / "REPORT.TXT"), kNew);
}

TEST_F(WorkerRun, BackupOfTheStagedFilesRestoresThemWithTheirDates) {
  make_usual_files();
  write_handoff({124, 6, 1, 0, 1, "a"});
  start("b y\r");
  run_to_end();

  ASSERT_GE(seen().size(), 3U);
  const console::Screen& confirm = seen()[2].screen;
  EXPECT_TRUE(shows_at(confirm, 5, 1,
                       "You now can erase these copies of the backup files if backup.exe has run"));
  EXPECT_TRUE(shows_at(
      confirm, 11, 1, "other OS system directory from an older DOS version and choose (b) again."));
  EXPECT_TRUE(screen_shows(confirm, "Are you sure (Y/N)?"));
  EXPECT_TRUE(names_in(staging()).empty());
  EXPECT_TRUE(fs::exists(a_root() / "BACKUP.001"));
  EXPECT_TRUE(fs::exists(a_root() / "CONTROL.001"));

  Sink sink;
  Keys keys(" ");
  interpreter_->run("restore A: C:/s", sink, keys);
  // The set records DOS paths; the host names it restores to may be those DOS names.
  ASSERT_EQ(dos_names_in(staging()), (std::set<std::string>{"REPORT.TXT", "NOTES", "BUDGET.XLS"}))
      << sink.output;
  for (const auto& entry : fs::directory_iterator(staging())) {
    EXPECT_EQ(mtime_of(entry.path()), kNew) << entry.path();
  }
  EXPECT_EQ(read_file(staging() / "REPORT.TXT"), "the report\n");
}

TEST_F(WorkerRun, NoQualifyingFileEndsWithTheNoFilesMessage) {
  make_file(c_root() / "DOCS" / "OLD.TXT", "old\n", kOld);
  write_handoff({124, 6, 1, 1, 0, "A"});
  start(" ");
  run_to_end();

  ASSERT_EQ(seen().size(), 1U);
  const console::Screen& message = seen()[0].screen;
  EXPECT_EQ(row_of(message, 1), std::string(80, ' '));
  EXPECT_TRUE(shows_at(message, 2, 1,
                       "No files were found since  6 / 1 / 124 . Restart program if you wish"));
  EXPECT_TRUE(shows_at(message, 3, 1, "to try another date. Press any key now to end program."));
  EXPECT_TRUE(screen_is_blank(screen()));
  EXPECT_TRUE(names_in(staging()).empty());
  EXPECT_TRUE(names_in(a_root()).empty());
  expect_root_cleaned_up();
}

TEST_F(WorkerRun, StartedAloneItSaysSoAndLeavesTheMessageOnScreen) {
  for (const bool empty_file : {false, true}) {
    SCOPED_TRACE(empty_file ? "empty hand-off file" : "no hand-off file");
    TempDir drive;
    env_.mapped['C' - 'A'] = drive.path().string();
    env_.cwd = drive.path();
    if (empty_file) {
      write_file(drive.path() / "qvdate.dat", "");
    }
    backend_.seen.clear();
    stage_ = Stage::Startup;
    start("k");
    run_to_end();

    ASSERT_EQ(seen().size(), 1U);
    for (const console::Screen* shown : {&seen()[0].screen, &screen()}) {
      EXPECT_TRUE(shows_at(*shown, 1, 1,
                           "This program is to be run by another program, not independently."));
      EXPECT_TRUE(shows_at(*shown, 2, 1, "Press any key to end this message."));
    }
    EXPECT_FALSE(fs::exists(drive.path() / "qvdate.dat"));
    EXPECT_TRUE(fs::is_directory(drive.path() / "QVBACKUP"));
    EXPECT_FALSE(fs::exists(drive.path() / "VER.DAT")) << "no listing is made";
  }
}

// A target that is the source drive under another letter, inside it or above it, or that holds
// \QVBACKUP through a link: refused before the listing, nothing staged, copied or erased.
TEST_F(WorkerRun, TargetThatIsNoOtherPlaceThanTheSourceIsRefused) {
  enum class Target { SourceRoot, InsideSource, TheStagingDirectory, HoldsSource, LinkedStaging };
  for (const Target kind : {Target::SourceRoot, Target::InsideSource, Target::TheStagingDirectory,
                            Target::HoldsSource, Target::LinkedStaging}) {
    SCOPED_TRACE(static_cast<int>(kind));
    TempDir outer;
    const fs::path c = outer.path() / "C";
    make_file(c / "DOCS" / "REPORT.TXT", "the report\n", kNew);
    fs::path a;
    switch (kind) {
      case Target::SourceRoot:
        a = c;
        break;
      case Target::InsideSource:
        a = c / "BACKUPS";
        break;
      case Target::TheStagingDirectory:
        a = c / "QVBACKUP";
        break;
      case Target::HoldsSource:
        a = outer.path();
        break;
      case Target::LinkedStaging:
        a = outer.path() / "A";
        fs::create_directories(a);
        fs::create_directory_symlink(a, c / "QVBACKUP");
        break;
    }
    fs::create_directories(a);
    write_file(a / "CONTROL.001", "an older set\n");
    env_.mapped['C' - 'A'] = c.string();
    env_.mapped['A' - 'A'] = a.string();
    env_.cwd = c;
    write_file(c / "qvdate.dat", handoff::format({124, 6, 1, 0, 0, "a"}));
    backend_.seen.clear();
    stage_ = Stage::Startup;
    start("cy ");
    run_to_end();

    ASSERT_EQ(seen().size(), 1U);
    EXPECT_TRUE(shows_at(seen()[0].screen, 2, 1,
                         " The target drive a: is the drive being backed up, lies inside it or "
                         "holds it:"));
    EXPECT_TRUE(screen_shows(seen()[0].screen, " nothing was staged, copied or erased."));
    EXPECT_TRUE(screen_is_blank(screen()));
    EXPECT_EQ(read_file(a / "CONTROL.001"), "an older set\n");
    EXPECT_EQ(read_file(c / "DOCS" / "REPORT.TXT"), "the report\n");
    EXPECT_FALSE(fs::exists(c / "SHZLWPKV.XQW")) << "no listing is made";
    int copies = 0;
    for (const auto& entry : fs::recursive_directory_iterator(outer.path())) {
      copies += entry.path().filename() == "REPORT.TXT" ? 1 : 0;
    }
    EXPECT_EQ(copies, 1) << "no copy was made anywhere";
  }
}

// A link in place of the hand-off file, to a file that would read as a good hand-off: the worker
// appends nothing through it, reads nothing from it and leaves it.
TEST_F(WorkerRun, HandoffFileThatIsALinkIsNeitherWrittenThroughNorRead) {
  make_usual_files();
  TempDir outside;
  const std::string theirs = handoff::format({124, 6, 1, 0, 0, "A"});
  write_file(outside.path() / "theirs.txt", theirs);
  fs::create_symlink(outside.path() / "theirs.txt", c_root() / "qvdate.dat");
  start("k");
  run_to_end();

  ASSERT_EQ(seen().size(), 1U);
  for (const console::Screen* shown : {&seen()[0].screen, &screen()}) {
    EXPECT_TRUE(shows_at(*shown, 1, 1, "qvdate.dat is a symbolic link: nothing was written"));
    EXPECT_TRUE(shows_at(*shown, 2, 1, "Press any key to end this message."));
  }
  EXPECT_EQ(read_file(outside.path() / "theirs.txt"), theirs);
  EXPECT_TRUE(fs::is_symlink(c_root() / "qvdate.dat"));
  EXPECT_FALSE(fs::exists(c_root() / "VER.DAT")) << "no listing is made";
  EXPECT_TRUE(names_in(staging()).empty());
}

TEST_F(WorkerRun, MoreFilesThanSlotsAsksWhetherToGoOnWithTheFirst310) {
  for (const char answer : {'q', 'c'}) {
    SCOPED_TRACE(answer);
    TempDir drive;
    env_.mapped['C' - 'A'] = drive.path().string();
    env_.cwd = drive.path();
    for (int i = 0; i < kCapacity + 2; ++i) {
      make_file(drive.path() / "MANY" / ("F" + std::to_string(1000 + i) + ".TXT"), "x", kNew);
    }
    write_file(drive.path() / "qvdate.dat", handoff::format({124, 6, 1, 0, 0, "A"}));
    backend_.seen.clear();
    stage_ = Stage::Startup;
    start(answer == 'q' ? "q" : "cq");  // after c, q at the ready screen
    run_to_end();

    ASSERT_GE(seen().size(), 1U);
    const console::Screen& asked = seen()[0].screen;
    EXPECT_TRUE(screen_shows(asked, " 312 files qualified; the first 310 are taken"));
    EXPECT_TRUE(screen_shows(asked, "Press c to go on with these files or q to quit."));
    EXPECT_FALSE(fs::exists(drive.path() / "SHZLWPKV.XQW"));
    EXPECT_TRUE(screen_is_blank(screen()));
    EXPECT_EQ(names_in(drive.path() / "QVBACKUP").size(), answer == 'q' ? 0U : 310U);
    EXPECT_EQ(backend_.remaining(), 0U);
  }
}

TEST_F(WorkerRun, WithoutTheStagingDirectoryNothingIsArchivedErasedOrCopied) {
  make_usual_files();
  write_file(c_root() / "QVBACKUP", "a file of the user's that blocks md\n");
  write_handoff({124, 6, 1, 1, 0, "A"});
  start(" ");
  run_to_end();

  ASSERT_EQ(seen().size(), 1U);
  EXPECT_TRUE(screen_shows(seen()[0].screen, "The staging directory \\QVBACKUP cannot be used"));
  EXPECT_EQ(read_file(c_root() / "QVBACKUP"), "a file of the user's that blocks md\n");
  EXPECT_EQ(read_file(c_root() / "DOCS" / "REPORT.TXT"), "the report\n");
  EXPECT_TRUE(fs::exists(c_root() / "NOTES"));
  EXPECT_FALSE(fs::exists(c_root() / archive_name_for_today()));
  EXPECT_TRUE(names_in(a_root()).empty());
}

TEST_F(WorkerRun, LooseCopiesStayWhenNoArchiveCouldBeMade) {
  make_usual_files();
  // A directory of the archive's name: pkzip cannot write the archive.
  fs::create_directories(staging() / archive_name_for_today());
  write_handoff({124, 6, 1, 1, 0, "A"});
  start("q");
  run_to_end();

  ASSERT_EQ(seen().size(), 1U);
  EXPECT_TRUE(screen_shows(seen()[0].screen, "no copy was erased; they all stay in \\QVBACKUP."));
  std::set<std::string> staged = names_in(staging());
  staged.erase(archive_name_for_today());
  EXPECT_EQ(staged, (std::set<std::string>{"REPORT.TXT", "WIN.INI", "NOTES", "budget.xls"}));
}

// A run that quit at the ready screen leaves today's archive in \QVBACKUP; a second run on the
// same day lists and selects it, so its own name comes up in the erase loop.
TEST_F(WorkerRun, ASecondCompressedRunOnTheSameDayKeepsTheArchive) {
  make_usual_files();
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    write_handoff({124, 6, 1, 1, 0, "A"});
    stage_ = Stage::Startup;
    start("q");
    run_to_end();
  }
  const std::string archive = archive_name_for_today();
  EXPECT_TRUE(selected_names().contains(archive)) << "the second run selected the archive";
  ASSERT_EQ(names_in(staging()), (std::set<std::string>{archive}));
  const auto listed = run_process({"unzip", "-Z1", (staging() / archive).string()});
  ASSERT_EQ(listed.status, 0) << listed.output;
  // VER.DAT, left in the root by the first run, is a file like any other to the second.
  EXPECT_EQ(lines_of(listed.output),
            (std::set<std::string>{"NOTES", "REPORT.TXT", "WIN.INI", "budget.xls", "VER.DAT"}));
}

// The listing shows local dates: a file from the last second before the start date is left,
// one from its first second is taken, also on the days the clocks change.
TEST_F(WorkerRun, StartDateBorderFollowsLocalTime) {
  struct Case {
    const char* tz;
    int year;
    int month;
    int day;
  };
  const Case cases[] = {
      {"America/New_York", 2024, 6, 1},
      {"America/New_York", 2021, 3, 14},  // clocks go forward at 2:00
      {"America/New_York", 2021, 11, 7},  // clocks go back at 2:00
      {"Europe/Berlin", 2021, 3, 28},
      {"UTC", 1999, 12, 31},  // the day after is in 2000, listed as 00
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.tz) + " " + std::to_string(test.month) + "/" +
                 std::to_string(test.day) + "/" + std::to_string(test.year));
    const ScopedEnv tz("TZ", test.tz);
    TempDir drive;
    env_.mapped['C' - 'A'] = drive.path().string();
    env_.cwd = drive.path();
    const std::time_t start_of_day = local_time(test.year, test.month, test.day, 0, 0, 0);
    make_file(drive.path() / "BEFORE.TXT", "b",
              local_time(test.year, test.month, test.day - 1, 23, 59, 59));
    make_file(drive.path() / "ONDAY.TXT", "o", start_of_day);
    make_file(drive.path() / "NEXTDAY.TXT", "n",
              local_time(test.year, test.month, test.day + 1, 12, 0, 0));
    ASSERT_EQ(start_of_day - local_time(test.year, test.month, test.day - 1, 23, 59, 59), 1);
    const int two_digit = test.year % 100;
    write_file(
        drive.path() / "qvdate.dat",
        handoff::format({static_cast<float>(two_digit < 50 ? two_digit + 100 : two_digit),
                         static_cast<float>(test.month), static_cast<float>(test.day), 0, 0, "A"}));
    stage_ = Stage::Startup;
    start("");
    run_until(Stage::AfterSelection);
    EXPECT_EQ(selected_names(), (std::set<std::string>{"ONDAY.TXT", "NEXTDAY.TXT"}));
  }
}

}  // namespace
}  // namespace qvb::worker
