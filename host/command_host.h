// The one host operation both programs use: run a command line through the interpreter and wait
// for it to end, with its output shown on the console and its questions answered from the keyboard.
#pragma once

#include <string_view>

#include "console/console.h"
#include "dos/interpreter.h"

namespace qvb::host {

class CommandHost {
 public:
  CommandHost(dos::Interpreter& interpreter, console::Console& console)
      : interpreter_(interpreter), console_(console) {}

  void run(std::string_view line);
  // The same, with what the program asks of the commands beyond the line (dos/command_hooks.h).
  void run(std::string_view line, const dos::CommandHooks& hooks);

  dos::Interpreter& interpreter() { return interpreter_; }

 private:
  dos::Interpreter& interpreter_;
  console::Console& console_;
};

}  // namespace qvb::host
