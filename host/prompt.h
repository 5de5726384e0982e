// The command interpreter on standard input and output, for the program qvbcmd: one command line,
// or the interactive prompt. Output is gathered and written in blocks, none held longer than a
// screen refresh, and all of it before a question waits for its key and when the line ends; a
// command's questions take single keys from standard input.
#pragma once

#include <string_view>

#include "dos/interpreter.h"

namespace qvb::host {

// False when the line reported an error (see Interpreter::run).
bool run_line(dos::Interpreter& interpreter, std::string_view line);

// Shows the current directory and ">", runs the line typed, and again, until EXIT (in any case,
// blanks around it allowed) or the end of input.
void run_prompt(dos::Interpreter& interpreter);

}  // namespace qvb::host
