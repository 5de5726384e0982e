#include <string>

#include "dosfs/drives.h"
#include "handoff/record.h"
#include "worker/command_lines.h"
#include "worker/frame.h"
#include "worker/stages.h"

namespace qvb::worker {

namespace {

Stage standalone_end(Worker& worker) {
  console::Screen& screen = worker.console.screen();
  screen.clear();
  screen.print_line("This program is to be run by another program, not independently.");
  screen.print_line("Press any key to end this message.");
  worker.console.wait_key();
  return Stage::End;
}

// A target that is the drive being backed up (or inside it, or above it) would take staged copies
// over the user's own files, or a backup set into \QVBACKUP where "erase *.*" removes it.
bool target_is_source(const Worker& worker) {
  const std::string& drive_text = worker.state.handoff.drive_text;
  // No drive: the transfer commands say so themselves.
  return !drive_text.empty() && dos::target_clash(worker.host.interpreter(), drive_text.front(),
                                                  kStagingDirectory) != dosfs::TargetClash::None;
}

Stage target_refused_end(Worker& worker) {
  console::Screen& screen = worker.console.screen();
  screen.clear();
  screen.print_line("");
  screen.print_line(" The target drive " + worker.state.handoff.drive_text.substr(0, 1) +
                    ": is the drive being backed up, lies inside it or holds it:");
  screen.print_line(" nothing was staged, copied or erased. Choose another target drive and");
  screen.print_line(" start again. Press any key to end program.");
  worker.console.wait_key();
  screen.clear();
  return Stage::End;
}

// A link in place of the hand-off file was made by someone else: nothing is written through it,
// nothing read from it, and it stays for the user to look at.
Stage handoff_link_end(Worker& worker) {
  console::Screen& screen = worker.console.screen();
  screen.clear();
  screen.print_line(
      "qvdate.dat is a symbolic link: nothing was written through it or read from it.");
  screen.print_line("Press any key to end this message.");
  worker.console.wait_key();
  return Stage::End;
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
  worker.host.run("md\\qvbackup");

  // Either step may fail (a write-protected root); the values then stay 0 and empty.
  const dosfs::Result<std::filesystem::path> handoff_path =
      interpreter.path_for_write(handoff::kFileName);
  if (handoff_path.ok() &&
      handoff::append_sentinel(handoff_path.value()).outcome == handoff::WriteOutcome::IsLink) {
    return handoff_link_end(worker);
  }
  const dosfs::Result<std::string> contents = interpreter.read_file(handoff::kFileName);
  if (contents.ok()) {
    worker.state.handoff = handoff::parse(contents.value(), worker.state.handoff);
  }
  worker.host.run("ERASE qvdate.dat");

  if (worker.state.handoff.start_year == static_cast<float>(handoff::kSentinel)) {
    return standalone_end(worker);
  }
  if (target_is_source(worker)) {
    return target_refused_end(worker);
  }
  return Stage::Header;
}

Stage run_header(Worker& worker) {
  console::Screen& screen = worker.console.screen();
  const handoff::Record& start = worker.state.handoff;
  screen.locate(2, 2);
  screen.print_line("Searching all directories and subdirectories...");
  screen.locate(3, 2);
  screen.print("Backing up files since");
  screen.print_number(start.start_month);
  screen.print("/");
  screen.print_number(start.start_day);
  screen.print("/");
  screen.print_number(start.start_year);
  screen.line_end();
  screen.locate(22, 35);
  screen.print_line("please wait");
  draw_frame(screen);
  worker.console.present_now();
  return Stage::Selection;
}

char wait_for_choice(Worker& worker, std::string_view accepted) {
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
