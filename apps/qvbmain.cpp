// qvbmain: the windowed front end. Collects the backup choices and hands over to qvbutil.
#include <csignal>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "apps/options.h"
#include "console/terminal.h"
#include "dos/interpreter.h"
#include "frontend/main_form.h"
#include "frontend/services.h"

namespace {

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
    "It needs a terminal of at least 80x25.\n"};

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> status = qvb::apps::read_options(kProgram, argc, argv)) {
    return *status;
  }
  // A write past a file-size limit (ulimit -f) then fails with EFBIG, like a full disk, and is
  // reported as one; the signal's default would kill the program mid-run.
  (void)std::signal(SIGXFSZ, SIG_IGN);
  auto interpreter = qvb::dos::Interpreter::from_environment();
  if (!interpreter.ok()) {
    std::fprintf(stderr, "%s\n", qvb::dos::describe(interpreter.status()).c_str());
    return 1;
  }
  std::optional<qvb::console::TerminalBackend> backend;
  try {
    backend.emplace();
  } catch (const std::runtime_error& error) {  // no usable terminal
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  qvb::console::TerminalBackend& terminal = *backend;
  qvb::frontend::ProgramServices services(terminal, interpreter.value(),
                                          qvb::frontend::worker_beside_self(),
                                          [&terminal] { terminal.release(); });
  const auto ending = qvb::frontend::run_front_end(terminal, interpreter.value(), services);
  return ending == qvb::frontend::Ending::Failed ? 1 : 0;
}
