// qvbutil: the full-screen worker. Started by qvbmain; everything it needs comes from qvdate.dat.
// With --unattended it runs from a schedule: no terminal, no questions, a log on standard output.
#include <optional>
#include <string>
#include <string_view>

#include "apps/options.h"
#include "apps/start.h"
#include "console/backend.h"
#include "console/console.h"
#include "console/terminal.h"
#include "dos/interpreter.h"
#include "host/command_host.h"
#include "worker/answers.h"
#include "worker/run.h"
#include "worker/unattended.h"

namespace {

constexpr qvb::apps::Program kProgram{
    "qvbutil",
    "Usage: qvbutil [--help | --version]\n"
    "       qvbutil --unattended [--transfer=copy|backup]\n"
    "The worker of qvb, started by qvbmain. It reads the hand-off file qvdate.dat\n"
    "in the root of the current drive (and erases it), selects every file dated on\n"
    "or after the start date, lets you erase or rename one copy of each name found\n"
    "in several directories, copies the files into \\QVBACKUP, zips them into a\n"
    "dated archive when asked, and moves the result to the target drive. Without\n"
    "qvdate.dat it ends at once.\n"
    "--unattended runs the same stages from a schedule, without a terminal or a\n"
    "question: duplicates proceed, the files are copied to the target drive (or\n"
    "written there by BACKUP with --transfer=backup), the staged copies are erased\n"
    "only when every selected file arrived, and the screen's lines go to standard\n"
    "output. Exit status: 0 every selected file arrived, 1 some did not (each is\n"
    "named on standard error), 2 bad usage.\n"
    "Drives as for qvbmain (QVB_DRIVE_<L>=DIR). Without --unattended it needs a\n"
    "terminal with cursor addressing of at least 80x25.\n"};

struct WorkerOptions {
  qvb::worker::Answers answers;
  bool transfer_given = false;
};

// The options of a run: nullopt and the options, or the status to end with.
std::optional<int> read_worker_options(int argc, char** argv, WorkerOptions& options) {
  if (const std::optional<int> status = qvb::apps::read_help_or_version(kProgram, argc, argv)) {
    return status;
  }
  constexpr std::string_view kTransfer = "--transfer=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--unattended") {
      options.answers.unattended = true;
    } else if (argument.starts_with(kTransfer)) {
      const std::string_view kind = argument.substr(kTransfer.size());
      if (kind != "copy" && kind != "backup") {
        return qvb::apps::usage_error(
            kProgram, "--transfer takes copy or backup, not '" + std::string(kind) + "'");
      }
      options.answers.transfer = kind == "copy" ? 'c' : 'b';
      options.transfer_given = true;
    } else {
      return qvb::apps::refuse(kProgram, argument);
    }
  }
  if (options.transfer_given && !options.answers.unattended) {
    return qvb::apps::usage_error(kProgram, "--transfer is for a run with --unattended");
  }
  return std::nullopt;
}

// The run from a schedule: every key read is answered at once, and the report goes to stderr.
int run_unattended(qvb::dos::Interpreter& interpreter, const qvb::worker::Answers& answers) {
  qvb::console::AnsweringBackend backend('y');
  qvb::console::Console console(backend);
  qvb::host::CommandHost host(interpreter, console);
  const qvb::worker::RunReport report = qvb::worker::run_unattended(console, host, answers, stdout);
  for (const std::string& problem : report.problems) {
    qvb::apps::complain(kProgram, problem);
  }
  return report.status;
}

}  // namespace

int main(int argc, char** argv) {
  WorkerOptions options;
  if (const std::optional<int> status = read_worker_options(argc, argv, options)) {
    return *status;
  }
  // Both checks come before the terminal is taken over, so their one line stays readable.
  std::optional<qvb::dos::Interpreter> interpreter = qvb::apps::open_drives(kProgram);
  if (!interpreter) {
    return 1;
  }
  if (options.answers.unattended) {
    return run_unattended(*interpreter, options.answers);
  }
  std::optional<qvb::console::TerminalBackend> backend;
  qvb::console::TerminalOptions terminal_options;
  terminal_options.mouse = false;  // the worker reads keys only
  if (!qvb::apps::open_terminal(kProgram, backend, terminal_options)) {
    return 1;
  }
  qvb::console::Console console(*backend);
  qvb::host::CommandHost host(*interpreter, console);
  return qvb::worker::run_worker(console, host);
}
