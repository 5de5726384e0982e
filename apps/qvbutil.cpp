// qvbutil: the full-screen worker. Started by qvbmain; everything it needs comes from qvdate.dat.
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "console/console.h"
#include "console/terminal.h"
#include "dos/interpreter.h"
#include "host/command_host.h"
#include "worker/run.h"

int main() {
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
