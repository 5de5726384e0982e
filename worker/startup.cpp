#include <cstring>
#include <optional>
#include <string>

#include "dosfs/drives.h"
#include "handoff/file.h"
#include "handoff/record.h"
#include "worker/command_lines.h"
#include "worker/frame.h"
#include "worker/stages.h"

namespace qvb::worker {

namespace {

Stage standalone_end(Worker& worker) {
  return message_end(worker,
                     {"This program is to be run by another program, not independently.",
                      "Press any key to end this message."},
                     Message::Kept);
}

// Something other than a regular file of one name under the hand-off file's name was made by
// someone else: nothing is written to it, read from it or erased, and it stays for the user to look
// at. The run ends as when the file is missing. So it does when the file could not be made or read
// (a write-protected root): the values would be all zero, a start date that stages the whole drive.
Stage handoff_not_taken_end(Worker& worker, const handoff::Taken& taken) {
  const std::string what =
      taken.found == handoff::Found::Missing || taken.found == handoff::Found::RegularFile
          ? "qvdate.dat could not be made or read: " + std::string(std::strerror(taken.error)) + "."
          : "qvdate.dat is " + handoff::found_text(taken.found) +
                ": nothing was written to it, read from it or erased.";
  return message_end(worker, {what, "Press any key to end this message."}, Message::Kept);
}

}  // namespace

Stage run_startup(Worker& worker) {
  console::Screen& screen = worker.console.screen();
  dos::Interpreter& interpreter = worker.host.interpreter();
  screen.set_window(1, 24);
  screen.clear();
  // A failed change leaves the process where it was; the names below then refer to that
  // directory, and nothing here erases anything but the hand-off file.
  (void)interpreter.change_directory("\\");
  worker.host.run(make_staging_command());

  // The file is found by its DOS name; everything after is done on the one file opened.
  const dosfs::Result<std::filesystem::path> handoff_path =
      interpreter.path_of_entry(handoff::kFileName);
  handoff::Taken taken;
  if (handoff_path.ok()) {
    taken = handoff::take_file(handoff_path.value(), worker.state.handoff);
  } else {
    taken.error = handoff_path.status().sys_errno;
  }
  if (!taken.read) {
    return handoff_not_taken_end(worker, taken);
  }
  worker.state.handoff = taken.record;

  if (worker.state.handoff.start_year == static_cast<float>(handoff::kSentinel)) {
    return standalone_end(worker);
  }
  // A target that is the drive being backed up (or inside it, or above it) would take staged
  // copies over the user's own files, or a backup set into \QVBACKUP where "erase *.*" removes it.
  if (dos::target_is_source(interpreter, worker.state.handoff.drive_text,
                            handoff::kStagingDirectory)) {
    return target_refused_end(worker, kNothingStaged);
  }
  return Stage::Header;
}

Stage target_refused_end(Worker& worker, std::string_view what_stays) {
  return message_end(
      worker,
      {"",
       " The target drive " + worker.state.handoff.drive_text.substr(0, 1) +
           ": is the drive being backed up, lies inside it or holds it:",
       what_stays, " Choose another target drive and start again. Press any key to end program."});
}

Stage message_end(Worker& worker, std::initializer_list<std::string_view> lines, Message after) {
  console::Screen& screen = worker.console.screen();
  screen.set_window(1, 24);
  screen.clear();
  for (const std::string_view line : lines) {
    screen.print_line(line);
  }
  worker.console.wait_key();
  if (after == Message::Cleared) {
    screen.clear();
  }
  return Stage::End;
}

Stage run_header(Worker& worker) {
  console::Screen& screen = worker.console.screen();
  const handoff::Record& start = worker.state.handoff;
  screen.locate(2, 2);
  screen.print_line("Searching all directories and subdirectories...");
  screen.locate(3, 2);
  screen.print("Backing up files since");
  print_start_date(screen, start);
  screen.line_end();
  screen.locate(22, 35);
  screen.print_line("please wait");
  draw_frame(screen);
  worker.console.present_now();
  return Stage::Selection;
}

char wait_for_choice(Worker& worker, std::string_view accepted) {
  if (const std::optional<char> answer = worker.answers.choose(accepted)) {
    return *answer;
  }
  for (;;) {
    const std::string key = worker.console.read_key();
    if (key.size() != 1) {
      continue;
    }
    const char c = key[0];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != '\0' && accepted.find(lower) != std::string_view::npos) {
      return lower;
    }
  }
}

}  // namespace qvb::worker
