// Whole runs of the worker on real files in temporary drives, keys from a script, the screen
// model checked at each key the worker waits for, and the files checked afterwards.
#include "tests/worker/run_fixture.h"

namespace qvb::worker::run_testing {
namespace {

// The hand-off record asks for files since 1 June 2024 (124 counts years from 1900), with
// compression on and .INI files left out. The script answers c at the ready screen and y at the
// erase question. The run is stopped twice on the way so that the screen and the selection can be
// checked between stages.
TEST_F(WorkerRun, CompressedRunWithoutIniFilesCopiesTheDatedArchiveToA) {
  make_usual_files();
  write_handoff({124, 6, 1, 1, 1, "A"});
  start("cy\r");

  // run_until stops before it runs the named stage, so the screen is what the earlier stages left.
  // stage_ keeps the place, and the next call goes on from here instead of starting over.
  run_until(Stage::Selection);
  EXPECT_TRUE(shows_at(screen(), 2, 2, "Searching all directories and subdirectories..."));
  EXPECT_TRUE(shows_at(screen(), 3, 2, "Backing up files since 6 / 1 / 124 "));
  EXPECT_TRUE(shows_at(screen(), 22, 35, "please wait"));
  // Only rows 5 to 20 scroll. The headings on rows 2 and 3 and the notice on row 22 lie outside
  // the window and outlast the listing.
  EXPECT_EQ(screen().window_first(), 5);
  EXPECT_EQ(screen().window_last(), 20);

  run_until(Stage::AfterSelection);
  // OLD.TXT is a day too early and WIN.INI is excluded. A name without extension is held with its
  // dot and three blanks, and budget.xls is held in upper case though the host file is in lower
  // case.
  EXPECT_EQ(selected_names(), (std::set<std::string>{"REPORT.TXT", "NOTES.   ", "BUDGET.XLS"}));
  EXPECT_EQ(selection().ini_excluded, 1);
  EXPECT_EQ(selection().source_drive, "C:");
  EXPECT_TRUE(screen_shows(screen(), "REPORT.TXT     6 / 15 / 24 in directory C:\\DOCS"));
  EXPECT_TRUE(screen_shows(screen(), "NOTES.         6 / 15 / 24 in directory C:\\"));

  run_to_end();
  ASSERT_GE(seen().size(), 2U);
  // seen() holds the screen as last shown before each key was taken, so entry 0 belongs to the c
  // and entry 1 to the y.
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
  // The exact set matters: the archive is on A: and no loose copy went with it.
  EXPECT_EQ(names_in(a_root()), (std::set<std::string>{archive}));
  const auto listed = run_process({"unzip", "-Z1", (a_root() / archive).string()});
  ASSERT_EQ(listed.status, 0) << listed.output;
  // The archive keeps the host's names, so budget.xls is in lower case here although the selection
  // holds BUDGET.XLS. Comparing sets leaves the order of the entries open.
  EXPECT_EQ(lines_of(listed.output), (std::set<std::string>{"NOTES", "REPORT.TXT", "budget.xls"}));
  // Listing reads only the directory of the archive; -t unpacks each entry and checks its CRC, so
  // damaged data would give a status other than 0.
  EXPECT_EQ(run_process({"unzip", "-tq", (a_root() / archive).string()}).status, 0);

  EXPECT_TRUE(names_in(staging()).empty()) << "answered y at the erase confirmation";
  // The erase step may take only the copies in \QVBACKUP; the user's originals, and the .INI file
  // that was never staged, must still be there.
  EXPECT_EQ(read_file(c_root() / "DOCS" / "REPORT.TXT"), "the report\n");
  EXPECT_TRUE(fs::exists(c_root() / "WIN.INI"));
  expect_root_cleaned_up();
}

TEST_F(WorkerRun, UncompressedRunThatQuitsLeavesDatedLooseCopiesInStaging) {
  make_usual_files();
  write_handoff({124, 6, 1, 0, 0, "A"});
  // Pushed before start() adds its text, so the worker meets the function key first, then x, then
  // Q.
  backend_.push({console::KeyCode::Function, 0, false, false, false, 1, 0, 0});
  start("xQ");
  run_to_end();

  // Three keys taken and the ready screen still up at the third: the function key and x were
  // passed over, and an upper case Q quits like a lower case one.
  ASSERT_EQ(seen().size(), 3U);
  EXPECT_TRUE(shows_at(seen()[2].screen, 2, 2, "Now ready to backup file(s) to drive A:"));
  EXPECT_TRUE(screen_is_blank(screen()));
  // With compression and the .INI exclusion both 0, the copies stay loose and WIN.INI is among
  // them; only OLD.TXT is missing.
  EXPECT_EQ(names_in(staging()),
            (std::set<std::string>{"REPORT.TXT", "WIN.INI", "NOTES", "budget.xls"}));
  // A copy dated at the time of the run would fail here; staging has to carry over the date of the
  // original.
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
  // Both settings must come before start(), which hands the interval to the new console and opens
  // the way for the first screens. With a longer interval, changes close together could be shown
  // as one, and single copy lines would be missed.
  backend_.keep_presented = true;
  refresh_interval_ = std::chrono::milliseconds(0);
  start("q");
  run_to_end();

  // The screens shown as the copy loop went, in order.
  std::vector<const console::Screen*> staging_screens;
  // The pointers kept here stay valid because the run is over and nothing more is added to
  // presented.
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
  // The search goes on from the seventh line's screen, so the eighth line has to appear later, and
  // at the top row of the window.
  const auto eighth = std::find_if(
      seventh, staging_screens.end(),
      [&](const console::Screen* shown) { return shows_at(*shown, 5, 1, copy_line(8) + " "); });
  ASSERT_NE(eighth, staging_screens.end()) << "the eighth line starts the cleared window";
  // Row 7 held the second copy line before. Blank now, it shows that the window was cleared and
  // not just written over from the top.
  EXPECT_TRUE(shows_at(**eighth, 7, 1, std::string(80, ' ')));
  EXPECT_TRUE(shows_at(**eighth, 3, 2, " 9 files to backup."));  // only the window was cleared
}

// The n comes after the copy has been made, so the same four files must be in both places: loose
// on A: and still in \QVBACKUP.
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
  // b chooses the backup, the blank answers the prompt for the diskette and y the erase question,
  // which is why the confirmation is the third screen seen.
  start("b y\r");
  run_to_end();

  ASSERT_GE(seen().size(), 3U);
  const console::Screen& confirm = seen()[2].screen;
  EXPECT_TRUE(shows_at(confirm, 5, 1,
                       "You now can erase these copies of the backup files if backup.exe has run"));
  EXPECT_TRUE(shows_at(
      confirm, 11, 1, "other OS system directory from an older DOS version and choose (b) again."));
  EXPECT_TRUE(screen_shows(confirm, "Are you sure (Y/N)?"));
  // The staging directory has to be empty before the restore below; otherwise files found there
  // afterwards could be the staged copies and not those from the set.
  EXPECT_TRUE(names_in(staging()).empty());
  EXPECT_TRUE(fs::exists(a_root() / "BACKUP.001"));
  EXPECT_TRUE(fs::exists(a_root() / "CONTROL.001"));

  Sink sink;
  // One key for the prompt of restore; after it the source returns nullopt.
  Keys keys(" ");
  interpreter_->run("restore A: C:/s", sink, keys);
  // The set records DOS paths; the host names it restores to may be those DOS names.
  ASSERT_EQ(dos_names_in(staging()), (std::set<std::string>{"REPORT.TXT", "NOTES", "BUDGET.XLS"}))
      << sink.output;
  for (const auto& entry : fs::directory_iterator(staging())) {
    EXPECT_EQ(mtime_of(entry.path()), kNew) << entry.path();
  }
  // The bytes are checked as well as the names and dates, since a restored file could have the
  // right name and be empty or cut short.
  EXPECT_EQ(read_file(staging() / "REPORT.TXT"), "the report\n");
}

TEST_F(WorkerRun, NoQualifyingFileEndsWithTheNoFilesMessage) {
  make_file(c_root() / "DOCS" / "OLD.TXT", "old\n", kOld);
  // Compression is on, yet with nothing selected no archive may be made either: both \QVBACKUP and
  // A: are checked for being empty.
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
  // An empty hand-off file has to be treated just as a missing one.
  for (const bool empty_file : {false, true}) {
    SCOPED_TRACE(empty_file ? "empty hand-off file" : "no hand-off file");
    TempDir drive;
    env_.mapped['C' - 'A'] = drive.path().string();
    env_.cwd = drive.path();
    if (empty_file) {
      write_file(drive.path() / "qvdate.dat", "");
    }
    // The backend and the stage belong to the fixture and outlast one pass of the loop, so each
    // pass clears the screens seen and goes back to Startup before start() builds a new worker.
    backend_.seen.clear();
    stage_ = Stage::Startup;
    start("k");
    run_to_end();

    ASSERT_EQ(seen().size(), 1U);
    // The same text is expected at the key and after the end: this message stays, where a normal
    // run leaves a blank screen.
    for (const console::Screen* shown : {&seen()[0].screen, &screen()}) {
      EXPECT_TRUE(shows_at(*shown, 1, 1,
                           "This program is to be run by another program, not independently."));
      EXPECT_TRUE(shows_at(*shown, 2, 1, "Press any key to end this message."));
    }
    // In the second pass the file did exist, so this also checks that an empty hand-off file is
    // removed.
    EXPECT_FALSE(fs::exists(drive.path() / "qvdate.dat"));
    EXPECT_TRUE(fs::is_directory(drive.path() / "QVBACKUP"));
    EXPECT_FALSE(fs::exists(drive.path() / "VER.DAT")) << "no listing is made";
  }
}

TEST_F(WorkerRun, TakesEveryQualifyingFileWhole) {
  // 310 slots were all that a run once held.
  for (const int count : {310, 311, 312}) {
    SCOPED_TRACE(count);
    TempDir drive;
    env_.mapped['C' - 'A'] = drive.path().string();
    env_.cwd = drive.path();
    for (int i = 0; i < count; ++i) {
      // Counting from 1000 gives names of equal length, F1000.TXT to F1311.TXT at most, each a
      // valid and distinct DOS name.
      make_file(drive.path() / "MANY" / ("F" + std::to_string(1000 + i) + ".TXT"), "x", kNew);
    }
    write_file(drive.path() / "qvdate.dat", handoff::format({124, 6, 1, 0, 0, "A"}));
    backend_.seen.clear();
    stage_ = Stage::Startup;
    start("q");  // at the ready screen
    run_to_end();

    // count() is what the selection holds and qualified is what met the date; they are equal only
    // when no file was turned away for lack of room.
    EXPECT_EQ(selection().files.count(), count);
    EXPECT_EQ(selection().qualified, count);
    // A single key was taken, at the ready screen, so no question about a limit came up before it.
    ASSERT_EQ(seen().size(), 1U);
    const console::Screen& ready = seen()[0].screen;
    EXPECT_TRUE(shows_at(ready, 2, 2, "Now ready to backup file(s) to drive A:"));
    EXPECT_EQ(names_in(drive.path() / "QVBACKUP").size(), static_cast<std::size_t>(count));
    EXPECT_EQ(backend_.remaining(), 0U);
  }
}

TEST_F(WorkerRun, PastTheLimitAsksWhetherToGoOnWithTheFilesTaken) {
  for (const char answer : {'q', 'c'}) {
    SCOPED_TRACE(answer);
    TempDir drive;
    env_.mapped['C' - 'A'] = drive.path().string();
    env_.cwd = drive.path();
    for (int i = 0; i < 7; ++i) {
      make_file(drive.path() / "MANY" / ("F" + std::to_string(1000 + i) + ".TXT"), "x", kNew);
    }
    write_file(drive.path() / "qvdate.dat", handoff::format({124, 6, 1, 0, 0, "A"}));
    backend_.seen.clear();
    stage_ = Stage::Startup;
    // After c, q at the ready screen.
    start(answer == 'q' ? "q" : "cq").state.selection.files = SelectedFiles(5);
    // start() only builds the worker and runs no stage, so the selection with room for 5 files is
    // in place before the first stage. Seven files qualify, two more than fit.
    run_to_end();

    ASSERT_GE(seen().size(), 1U);
    const console::Screen& asked = seen()[0].screen;
    EXPECT_TRUE(screen_shows(asked, " 7 files qualified; the first 5 are taken"));
    EXPECT_TRUE(screen_shows(asked, "Press c to go on with these files or q to quit."));
    EXPECT_FALSE(fs::exists(drive.path() / "SHZLWPKV.XQW"));
    EXPECT_TRUE(screen_is_blank(screen()));
    // q at the question stops before staging and leaves 0 copies; c goes on with the 5 files
    // taken, and the second key then quits at the ready screen, where they stay.
    EXPECT_EQ(names_in(drive.path() / "QVBACKUP").size(), answer == 'q' ? 0U : 5U);
    EXPECT_EQ(backend_.remaining(), 0U);
  }
}

TEST_F(WorkerRun, WithoutTheStagingDirectoryNothingIsArchivedErasedOrCopied) {
  make_usual_files();
  // A plain file of this name keeps the directory from being made. It is the user's, so the run
  // must end without changing it.
  write_file(c_root() / "QVBACKUP", "a file of the user's that blocks md\n");
  write_handoff({124, 6, 1, 1, 0, "A"});
  start(" ");
  run_to_end();

  ASSERT_EQ(seen().size(), 1U);
  EXPECT_TRUE(screen_shows(seen()[0].screen, "The staging directory \\QVBACKUP cannot be used"));
  EXPECT_EQ(read_file(c_root() / "QVBACKUP"), "a file of the user's that blocks md\n");
  // These files would suffer if the archive and erase steps ran in the root in place of \QVBACKUP:
  // NOTES lies in the root itself, and an archive made there would carry today's name.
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
  // names_in lists directories too, so the blocking one is taken out before the loose copies are
  // compared.
  staged.erase(archive_name_for_today());
  EXPECT_EQ(staged, (std::set<std::string>{"REPORT.TXT", "WIN.INI", "NOTES", "budget.xls"}));
}

// A run that quit at the ready screen leaves today's archive in \QVBACKUP; a second run on the
// same day lists and selects it, so its own name comes up in the erase loop.
TEST_F(WorkerRun, ASecondCompressedRunOnTheSameDayKeepsTheArchive) {
  make_usual_files();
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    // The worker takes the hand-off file away in each run, so it has to be written again for the
    // second.
    write_handoff({124, 6, 1, 1, 0, "A"});
    stage_ = Stage::Startup;
    backend_.seen.clear();
    start("q");
    run_to_end();
    ASSERT_FALSE(seen().empty());
    // The earlier archive, selected by name, is no file that the archive failed to take.
    EXPECT_FALSE(screen_shows(seen()[0].screen, "are not in"));
  }
  const std::string archive = archive_name_for_today();
  EXPECT_TRUE(selected_names().contains(archive)) << "the second run selected the archive";
  // Exactly one name: the loose copies went into the archive and were erased, while the archive,
  // itself among the selected names, was not.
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
    // Set before the first local_time of the pass, because the file times and the start of the day
    // must be worked out in the zone under test.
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
    // Guards the test's own data. Day 0 of June has to come out as 31 May, and the two times must
    // lie one second apart on either side of midnight, or the border would not be tested.
    ASSERT_EQ(start_of_day - local_time(test.year, test.month, test.day - 1, 23, 59, 59), 1);
    // The record counts years from 1900, with two-digit years below 50 taken as 20xx: 2024 gives
    // 24 and then 124, while 1999 stays 99.
    const int two_digit = test.year % 100;
    write_file(
        drive.path() / "qvdate.dat",
        handoff::format({static_cast<float>(two_digit < 50 ? two_digit + 100 : two_digit),
                         static_cast<float>(test.month), static_cast<float>(test.day), 0, 0, "A"}));
    stage_ = Stage::Startup;
    // No keys are needed, as the run is stopped right after the selection, before the ready
    // screen.
    start("");
    run_until(Stage::AfterSelection);
    // In the 1999 case NEXTDAY.TXT is dated 1 January 2000 and listed with year 00, which must
    // still count as later than 99.
    EXPECT_EQ(selected_names(), (std::set<std::string>{"ONDAY.TXT", "NEXTDAY.TXT"}));
  }
}

}  // namespace
}  // namespace qvb::worker::run_testing
