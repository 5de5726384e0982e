// qvbcmd: the DOS command interpreter on its own. `qvbcmd /c LINE` runs one line on the current
// drive; `qvbcmd` alone is an interactive prompt.
#include <cstdio>
#include <string>
#include <string_view>

#include "dos/interpreter.h"
#include "host/prompt.h"

int main(int argc, char** argv) {
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (argc > 1 && first != "/c" && first != "/C") {
    std::fprintf(stderr, "usage: qvbcmd [/c LINE]\n");
    return 2;
  }
  auto interpreter = qvb::dos::Interpreter::from_environment();
  if (!interpreter.ok()) {
    std::fprintf(stderr, "%s\n", qvb::dos::describe(interpreter.status()).c_str());
    return 1;
  }
  if (argc == 1) {
    qvb::host::run_prompt(interpreter.value());
    return 0;
  }
  std::string line;
  for (int i = 2; i < argc; ++i) {
    line += i > 2 ? " " : "";
    line += argv[i];
  }
  qvb::host::run_line(interpreter.value(), line);
  return 0;
}
