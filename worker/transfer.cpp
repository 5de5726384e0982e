#include <string>

#include "worker/command_lines.h"
#include "worker/files.h"
#include "worker/frame.h"
#include "worker/listing_parser.h"
#include "worker/stages.h"

namespace qvb::worker {

namespace {

constexpr std::string_view kCopyDoneLines[] = {
    "You now can erase these copies of the backup files if all files have",
    "been successfully copied to your destination drive.",
};

constexpr std::string_view kBackupDoneLines[] = {
    "You now can erase these copies of the backup files if backup.exe has run",
    "and prompted you for disks, if not BACKUP.EXE is missing from your DOS",
    "directory. If so then you may have a DOS 6 without it. In any case choose",
    "no here, and backup the directory \\QVBACKUP with your backup program of",
    "choice (one using drivespace or doublespace provides additional",
    "compression) or in the future add the program BACKUP.EXE to your DOS or",
    "other OS system directory from an older DOS version and choose (b) again.",
};

void draw_ready_screen(Worker& worker, const std::string& letter) {
  console::Screen& screen = worker.console.screen();
  screen.set_window(1, 24);
  screen.clear();
  screen.locate(2, 2);
  screen.print("Now ready to backup file(s) to drive ");
  screen.print(letter);
  screen.print_line(":        ");
  screen.locate(22, 3);
  screen.print_line("  Selection: (b = use backup.exe)  (q = quit)  (c = copy files using copy)");
  draw_frame(screen);
}

void show_total(Worker& worker) {
  console::Screen& screen = worker.console.screen();
  worker.host.run("dir >skdiskds.wzp");
  const dos::Result<std::string> listing = read_dos_file(worker.host.interpreter(), kTotalFile);
  if (listing.ok()) {
    take_total_text(split_lines(listing.value()), worker.state.total_text);
  }
  worker.host.run("erase SKDISKDS.WZP");
  screen.clear();
  worker.state.total_text += " total";
  screen.print_line(worker.state.total_text);
  for (const std::string& note : worker.state.notes) {
    screen.print_line(note);
  }
}

template <std::size_t N>
Stage transfer_and_offer_erase(Worker& worker,
                               const std::string& command,
                               const std::string_view (&lines)[N]) {
  console::Screen& screen = worker.console.screen();
  screen.clear();
  worker.host.run(command);
  screen.clear();
  for (const std::string_view line : lines) {
    screen.print_line(line);
  }
  worker.host.run("erase *.*");
  screen.set_window(1, 24);
  screen.clear();
  return Stage::End;
}

}  // namespace

Stage run_transfer(Worker& worker) {
  console::Screen& screen = worker.console.screen();
  // Staging ends the run itself when it cannot enter \QVBACKUP; nothing below may run elsewhere.
  if (!worker.state.in_staging_directory) {
    screen.set_window(1, 24);
    screen.clear();
    return Stage::End;
  }
  std::string& letter = worker.state.handoff.drive_text;
  letter = letter.substr(0, 1);
  draw_ready_screen(worker, letter);
  show_total(worker);
  worker.console.present_now();

  switch (wait_for_choice(worker, "qcb")) {
    case 'c':
      return transfer_and_offer_erase(worker, copy_to_target_command(letter), kCopyDoneLines);
    case 'b':
      return transfer_and_offer_erase(
          worker, backup_command(worker.state.selection.source_drive, letter), kBackupDoneLines);
    default:
      screen.set_window(1, 24);
      screen.clear();
      return Stage::End;
  }
}

}  // namespace qvb::worker
