#include "dos/command_table.h"

#include <array>

#include "dos/command_handlers.h"
#include "dos/messages.h"

namespace qvb::dos {
namespace {

// One row per spelling; aliases share a handler.
constexpr std::array kCommands = {
    CommandRow{"MD", {1, 1, ""}, run_md},         CommandRow{"MKDIR", {1, 1, ""}, run_md},
    CommandRow{"CD", {0, 1, ""}, run_cd},         CommandRow{"CHDIR", {0, 1, ""}, run_cd},
    CommandRow{"ERASE", {1, 1, ""}, run_erase},   CommandRow{"DEL", {1, 1, ""}, run_erase},
    CommandRow{"RENAME", {2, 2, ""}, run_rename}, CommandRow{"REN", {2, 2, ""}, run_rename},
    CommandRow{"COPY", {1, 2, ""}, run_copy},     CommandRow{"DIR", {0, 1, "S"}, run_dir},
    CommandRow{"VER", {0, 0, ""}, run_ver},       CommandRow{"PKZIP", {1, 1, ""}, run_pkzip},
    CommandRow{"BACKUP", {2, 2, ""}, run_backup}, CommandRow{"RESTORE", {2, 2, "S"}, run_restore},
};

}  // namespace

const CommandRow* find_command(std::string_view name) {
  for (const CommandRow& row : kCommands) {
    if (row.name == name) {
      return &row;
    }
  }
  return nullptr;
}

std::string argument_error(const ArgumentRules& rules, const CommandLine& command) {
  if (!command.bad_switch.empty()) {
    return std::string(messages::kInvalidSwitch) + command.bad_switch;
  }
  for (const char letter : command.switches) {
    if (rules.switches.find(letter) == std::string_view::npos) {
      return std::string(messages::kInvalidSwitch) + "/" + letter;
    }
  }
  if (command.args.size() < rules.least) {
    return std::string(messages::kRequiredParameterMissing);
  }
  if (command.args.size() > rules.most) {
    return std::string(messages::kTooManyParameters);
  }
  return {};
}

}  // namespace qvb::dos
