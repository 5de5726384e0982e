// The built-in commands: one table row per spelling (aliases share a handler), with the argument
// counts and switches each accepts. A row's handler reads the command's request from the line
// (command_requests.h) and reports a refused one itself, so each command's own code only acts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "dos/command_line.h"
#include "dos/session.h"

namespace qvb::dos {

using Handler = void (*)(Session&, const CommandLine&);

// What a command accepts: how many arguments and which switch letters.
struct ArgumentRules {
  std::size_t least = 0;
  std::size_t most = 0;
  std::string_view switches;
};

struct CommandRow {
  std::string_view name;
  ArgumentRules rules;
  Handler handler = nullptr;
};

// The table row of a command name (upper-cased), or nullptr.
const CommandRow* find_command(std::string_view name);

// The DOS message for a line that breaks the rules ("Invalid switch - /X", "Required parameter
// missing", "Too many parameters"), or "" when the handler may run.
std::string argument_error(const ArgumentRules& rules, const CommandLine& command);

}  // namespace qvb::dos
