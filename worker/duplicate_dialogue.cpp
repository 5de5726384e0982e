/*
 * Asks what to do about duplicate names and carries out the answer through the interpreter.
 * Proceeding leads on to staging; quitting ends the run; resolving walks the pairs, each shown as
 * two listings and answered once, and then ends the run as well. Erasing and renaming do not
 * update the selection, so the walk closes by telling the user to restart. After each listing and
 * each action the interpreter is sent back to the root, and an action changes into the chosen
 * copy's directory for itself.
 */
#include "worker/duplicate_dialogue.h"

#include <optional>
#include <string>

#include "console/console.h"
#include "worker/duplicate_paths.h"
#include "worker/duplicate_scan.h"
#include "worker/duplicates.h"
#include "worker/frame.h"
#include "worker/stages.h"

namespace qvb::worker {

namespace {

// Why nothing was done, on the status line, with `detail` on the free row below the frame; it
// stays until a key is pressed, since the next screen begins with a clear.
void show_refusal(console::Console& console, std::string_view text, std::string_view detail) {
  console::Screen& screen = console.screen();
  clear_status_line(screen);
  screen.locate(22, 2);
  screen.print(text);
  screen.locate(24, 1);
  // Cut to the screen width so that a long path does not wrap past its row.
  screen.print(detail.substr(0, console::kColumns));
  console.wait_key();
}

// The copy the user picked, 1 or 2, as the slot of its directory; 0 for any other number.
int chosen_slot(float copy, const DuplicatePair& pair) {
  // The comparison is exact: 1.5 or 3 matches neither copy and gives 0, which is no slot because
  // slots are numbered from 1.
  if (copy == 1.0F) {
    return pair.first;
  }
  if (copy == 2.0F) {
    return pair.second;
  }
  return 0;
}

// Runs `line` in the chosen copy's directory, never anywhere else, then returns to the root.
void run_in_copy_directory(Worker& worker,
                           int slot,
                           const std::string& line,
                           std::string_view not_done) {
  const std::string_view directory = worker.state.selection.files.directory(slot);
  dos::Interpreter& interpreter = worker.host.interpreter();
  // True only once the directory is confirmed as current, so an erase or rename does not act on a
  // file of the same name elsewhere. The return to the root below follows in both cases, since a
  // failed check may still have moved the directory.
  if (enter_copy_directory(interpreter, directory)) {
    worker.host.run(line);
  } else {
    show_refusal(worker.console,
                 "Cannot change to this directory: nothing was " + std::string{not_done} +
                     ". Press any key.",
                 change_target(directory));
  }
  (void)interpreter.change_directory("\\");
}

// The number picks a directory, not a name: both copies have the same name, so the first slot's
// name serves for either. A number other than 1 or 2 runs no command.
void erase_copy(Worker& worker, const DuplicatePair& pair) {
  console::Screen& screen = worker.console.screen();
  clear_status_line(screen);
  screen.locate(22, 24);
  const float copy = worker.console.read_number("Number to erase ([enter] = cancel)");
  if (const int slot = chosen_slot(copy, pair); slot != 0) {
    run_in_copy_directory(worker, slot,
                          erase_command(worker.state.selection.files.name(pair.first)), "erased");
  }
}

// new_name belongs to the walk and is overwritten when a name is asked for. It is checked before
// the directory is changed, so a refused name runs no command.
void rename_copy(Worker& worker, const DuplicatePair& pair, std::string& new_name) {
  console::Screen& screen = worker.console.screen();
  clear_status_line(screen);
  screen.locate(22, 24);
  const float copy = worker.console.read_number("Number to rename ([enter] = cancel)");
  // Wider than chosen_slot: 1.5 still gets the question about the name, then selects slot 0 and
  // renames nothing.
  if (copy > 0.0F && copy < 3.0F) {
    clear_status_line(screen);
    screen.locate(22, 28);
    new_name = worker.console.read_text("New name for this file:");
  }
  const int slot = chosen_slot(copy, pair);
  if (slot == 0) {
    return;
  }
  if (!is_safe_new_name(new_name)) {
    show_refusal(worker.console, "A new name cannot hold <, > or |: nothing was renamed.",
                 "Press any key to continue.");
    return;
  }
  run_in_copy_directory(worker, slot,
                        rename_command(worker.state.selection.files.name(pair.first), new_name),
                        "renamed");
}

// The two copies side by side: each listed by the interpreter from its own directory.
void show_copy(Worker& worker, std::string_view label, int slot, std::string_view name) {
  const Selection& selection = worker.state.selection;
  worker.console.screen().print(label);
  // A directory text too short to have a tail causes no change, and the listing comes from
  // whatever directory is current. Outside the OS/2 layout "C:\DOS" gives "cd\DOS".
  if (const auto tail = directory_tail(selection.files.directory(slot), selection.version_text)) {
    worker.host.run("cd\\" + *tail);
  }
  worker.host.run("dir " + std::string{name});
}

void show_duplicate_screen(Worker& worker, const DuplicatePair& pair, int total) {
  console::Screen& screen = worker.console.screen();
  const std::string_view name = worker.state.selection.files.name(pair.first);
  dos::Interpreter& interpreter = worker.host.interpreter();

  screen.clear();
  screen.locate(2, 2);
  screen.print("Duplicate number ");
  screen.print_number(static_cast<float>(pair.number));
  screen.line_end();
  screen.locate(3, 2);
  screen.print_number(static_cast<float>(total));
  screen.print_line("duplicates total");
  draw_frame(screen);

  // The return to the root between the listings keeps the first copy's directory from carrying
  // over when the second has no tail to change to.
  show_copy(worker, "1", pair.first, name);
  (void)interpreter.change_directory("\\");
  show_copy(worker, "2", pair.second, name);
  screen.line_end();
  (void)interpreter.change_directory("\\");

  screen.set_window(1, 24);
  screen.locate(22, 13);
  screen.print_line("Selection:  (e = erase)  (r = rename)  (c = continue)");
}

// Exactly one answer per duplicate: an erase, a rename (either may be cancelled) or continue.
void answer_duplicate(Worker& worker, const DuplicatePair& pair, std::string& new_name) {
  switch (wait_for_choice(worker, "erc")) {
    case 'e':
      erase_copy(worker, pair);
      return;
    case 'r':
      rename_copy(worker, pair, new_name);
      return;
    default:
      return;
  }
}

void walk_duplicates(Worker& worker, int total) {
  Selection& selection = worker.state.selection;
  std::string new_name;
  // scan_duplicates asserts an empty list, so the recorded pairs are dropped and found afresh.
  forget_duplicates(selection);
  // The lists still describe the disk as listed, so the walk meets the pairs detection recorded.
  scan_duplicates(
      selection,
      [&](const DuplicatePair& pair) {
        show_duplicate_screen(worker, pair, total);
        answer_duplicate(worker, pair, new_name);
      },
      [](int /*row*/) {});

  console::Screen& screen = worker.console.screen();
  screen.clear();
  screen.locate(1, 1);
  screen.print_line("You may now restart the program. Press any key to continue");
  worker.console.wait_key();
  screen.clear();
}

void show_opening(console::Screen& screen, int duplicates) {
  screen.line_end();
  screen.print_number(static_cast<float>(duplicates));
  screen.print_line(" duplicates found (triplicates and so on not counted).");
  screen.print_line("You are strongly recommended to remove or rename duplicates whose dates");
  screen.print_line(" and times do not match.");
  screen.set_window(1, 24);
  screen.locate(22, 5);
  screen.print_line("Selection: (r = remove/rename duplicates) (q = quit) (p = proceed anyway)");
}

}  // namespace

std::string erase_command(std::string_view name) {
  return "erase " + std::string{name};
}

std::string rename_command(std::string_view name, std::string_view new_name) {
  return "rename " + std::string{name} + " " + std::string{new_name};
}

bool is_safe_new_name(std::string_view new_name) {
  return new_name.find_first_of("<>|") == std::string_view::npos;
}

Stage run_duplicate_dialogue(Worker& worker) {
  console::Screen& screen = worker.console.screen();
  // Counted before the walk, which empties the list and refills it one pair at a time.
  const auto total = static_cast<int>(worker.state.selection.duplicates.size());
  show_opening(screen, total);
  switch (wait_for_choice(worker, "qpr")) {
    case 'p':
      return Stage::Staging;
    case 'r':
      walk_duplicates(worker, total);
      return Stage::End;
    // Covers 'q'. The walk clears the screen by itself, so only this way out does it here.
    default:
      screen.clear();
      return Stage::End;
  }
}

}  // namespace qvb::worker
