// qvbutil: the full-screen worker. Started by qvbmain; everything it needs comes from qvdate.dat.
#include <csignal>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "apps/options.h"
#include "console/console.h"
#include "console/terminal.h"
#include "dos/interpreter.h"
#include "host/command_host.h"
#include "worker/run.h"

namespace {

constexpr qvb::apps::Program kProgram{
    "qvbutil",
    "Usage: qvbutil [--help | --version]\n"
    "The worker of qvb, started by qvbmain. It reads the hand-off file qvdate.dat\n"
    "in the root of the current drive (and erases it), selects every file dated on\n"
    "or after the start date, lets you erase or rename one copy of each name found\n"
    "in several directories, copies the files into \\QVBACKUP, zips them into a\n"
    "dated archive when asked, and moves the result to the target drive. Without\n"
    "qvdate.dat it ends at once.\n"
    "Drives as for qvbmain (QVB_DRIVE_<L>=DIR). It needs a terminal of at least\n"
    "80x25.\n"};

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> status = qvb::apps::read_options(kProgram, argc, argv)) {
    return *status;
  }
  // A write past a file-size limit (ulimit -f) then fails with EFBIG, like a full disk, and is
  // reported as one; the signal's default would kill the program mid-run.
  (void)std::signal(SIGXFSZ, SIG_IGN);
  // Both checks come before the terminal is taken over, so their one line stays readable.
  auto interpreter = qvb::dos::Interpreter::from_environment();
  if (!interpreter.ok()) {
    std::fprintf(stderr, "qvbutil: %s\n", qvb::dos::describe(interpreter.status()).c_str());
    return 1;
  }
  std::optional<qvb::console::TerminalBackend> backend;
  try {
    qvb::console::TerminalOptions options;
    options.mouse = false;  // the worker reads keys only
    backend.emplace(options);
  } catch (const std::runtime_error& error) {  // no usable terminal
    std::fprintf(stderr, "qvbutil: %s It needs a terminal of at least 80x25.\n", error.what());
    return 1;
  }
  qvb::console::Console console(*backend);
  qvb::host::CommandHost host(interpreter.value(), console);
  return qvb::worker::run_worker(console, host);
}
