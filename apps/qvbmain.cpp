// qvbmain: the windowed front end. Collects the backup choices and hands over to qvbutil.
#include <optional>

#include "apps/options.h"
#include "apps/start.h"
#include "console/terminal.h"
#include "dos/interpreter.h"
#include "frontend/main_form.h"
#include "frontend/services.h"

namespace {

// Starts the front end in a fixed order: options, drives, terminal, and last the form. --help,
// --version or an argument it does not take ends the program with the status from read_options; a
// later step that fails ends it with status 1. The interpreter and the terminal live in main and
// go both to the services and to run_front_end, so the two work on the same objects.
constexpr qvb::apps::Program kProgram{
    "qvbmain",
    "Usage: qvbmain [--help | --version]\n"
    "The front end of qvb, a backup of every file dated on or after a start date.\n"
    "Open the menu with Alt+B or F10, choose Backup compressed, Backup uncompressed\n"
    "or Restore, type the start date (01/30/94), answer whether .ini files are left\n"
    "out and name the target drive; qvbmain then hands over to qvbutil beside it,\n"
    "which does the backup.\n"
    "Keys: Tab and Shift+Tab move between fields, Enter presses the highlighted\n"
    "button, Esc closes a menu, Alt+F4 ends the program.\n"
    "Drives: QVB_DRIVE_<L>=DIR makes DIR drive L:. Without QVB_DRIVE_C the\n"
    "directory qvbmain starts in is drive C:; drive A: is $XDG_DATA_HOME/qvb/A\n"
    "(~/.local/share/qvb/A).\n"
    "It needs a terminal with cursor addressing of at least 80x25; NO_COLOR=1\n"
    "draws without colours.\n"};

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> status = qvb::apps::read_options(kProgram, argc, argv)) {
    return *status;
  }
  std::optional<qvb::dos::Interpreter> interpreter = qvb::apps::open_drives(kProgram);
  if (!interpreter) {
    return 1;
  }
  std::optional<qvb::console::TerminalBackend> backend;
  if (!qvb::apps::open_terminal(kProgram, backend)) {
    return 1;
  }
  qvb::console::TerminalBackend& terminal = *backend;
  // The lambda refers into backend, which is declared before services and so destroyed after it;
  // keep that order.
  qvb::frontend::ProgramServices services(terminal, *interpreter,
                                          qvb::frontend::worker_beside_self(),
                                          [&terminal] { terminal.release(); });
  const auto ending = qvb::frontend::run_front_end(terminal, *interpreter, services);
  // Only Ending::Failed gives status 1; every other ending counts as success.
  return ending == qvb::frontend::Ending::Failed ? 1 : 0;
}
