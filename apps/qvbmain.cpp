// qvbmain: the windowed front end. Collects the backup choices and hands over to qvbutil.
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "console/terminal.h"
#include "dos/interpreter.h"
#include "frontend/main_form.h"
#include "frontend/services.h"

int main() {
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
