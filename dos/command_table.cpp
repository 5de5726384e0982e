#include "dos/command_table.h"

#include <array>

#include "dos/command_handlers.h"
#include "dos/messages.h"

namespace qvb::dos {
namespace {

// Prints why a parsed command line was refused: "Invalid drive specification" when the refusal
// looks at the drive first and it is not ready, else the parser's message.
template <typename Request>
void report_refusal(Session& session, const Parsed<Request>& parsed) {
  const bool ready =
      !parsed.drive_first ||
      session.drives.drive(parsed.drive.value_or(session.drives.current_letter())) != nullptr;
  report_error(session, ready ? std::string_view(parsed.error) : messages::kInvalidDrive);
}

void say_nothing_more(Session& /*session*/) {}

// A command's handler as the table calls it: its request read from the line, the refusal
// reported (and `after_refusal` said) when the line asks for nothing it can do, else `act` run.
template <auto parse, auto act, auto after_refusal = say_nothing_more>
void parse_then_act(Session& session, const CommandLine& command) {
  const auto parsed = parse(command);
  if (!parsed.ok()) {
    report_refusal(session, parsed);
    after_refusal(session);
    return;
  }
  act(session, parsed.request);
}

constexpr Handler kMd = parse_then_act<parse_md, run_md>;
constexpr Handler kCd = parse_then_act<parse_cd, run_cd>;
constexpr Handler kErase = parse_then_act<parse_erase, run_erase>;
constexpr Handler kRename = parse_then_act<parse_rename, run_rename>;
constexpr Handler kCopy = parse_then_act<parse_copy, run_copy, say_none_copied>;
constexpr Handler kDir = parse_then_act<parse_dir, run_dir>;
constexpr Handler kPkzip = parse_then_act<parse_pkzip, run_pkzip>;
constexpr Handler kBackup = parse_then_act<parse_backup, run_backup>;
constexpr Handler kRestore = parse_then_act<parse_restore, run_restore>;
constexpr Handler kVer = [](Session& session, const CommandLine& /*command*/) { run_ver(session); };

// One row per spelling; aliases share a handler.
constexpr std::array kCommands = {
    CommandRow{"MD", {1, 1, ""}, kMd},         CommandRow{"MKDIR", {1, 1, ""}, kMd},
    CommandRow{"CD", {0, 1, ""}, kCd},         CommandRow{"CHDIR", {0, 1, ""}, kCd},
    CommandRow{"ERASE", {1, 1, ""}, kErase},   CommandRow{"DEL", {1, 1, ""}, kErase},
    CommandRow{"RENAME", {2, 2, ""}, kRename}, CommandRow{"REN", {2, 2, ""}, kRename},
    CommandRow{"COPY", {1, 2, ""}, kCopy},     CommandRow{"DIR", {0, 1, "S"}, kDir},
    CommandRow{"VER", {0, 0, ""}, kVer},       CommandRow{"PKZIP", {1, 1, ""}, kPkzip},
    CommandRow{"BACKUP", {2, 2, ""}, kBackup}, CommandRow{"RESTORE", {2, 2, "S"}, kRestore},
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
