// qvbcmd: the DOS command interpreter on its own. `qvbcmd /c LINE` runs one line on the current
// drive; `qvbcmd` alone is an interactive prompt.
#include <optional>
#include <string>
#include <string_view>

#include "apps/options.h"
#include "apps/start.h"
#include "dos/interpreter.h"
#include "host/prompt.h"

namespace {

constexpr qvb::apps::Program kProgram{
    "qvbcmd",
    "Usage: qvbcmd [/c LINE]\n"
    "       qvbcmd /? | --help | --version\n"
    "The DOS command interpreter of qvb. With /c it runs LINE on the current drive\n"
    "and ends; alone it is a prompt that runs each line typed until EXIT. Commands:\n"
    "md, cd, erase (del), rename (ren), copy, dir [/s], ver, pkzip, backup and\n"
    "restore; ' >FILE' sends the output to FILE. Questions take single keys.\n"
    "Drives: QVB_DRIVE_<L>=DIR makes DIR drive L:; without QVB_DRIVE_C the current\n"
    "directory is drive C:.\n",
    /*dos_help=*/true};

// The words after /c, joined by blanks: the line as it was typed.
std::string line_of(int argc, char** argv) {
  std::string line;
  for (int i = 2; i < argc; ++i) {
    line += i > 2 ? " " : "";
    line += argv[i];
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> status = qvb::apps::read_help_or_version(kProgram, argc, argv)) {
    return *status;
  }
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (argc > 1 && first != "/c" && first != "/C") {
    return qvb::apps::refuse(kProgram, first);
  }
  std::optional<qvb::dos::Interpreter> interpreter = qvb::apps::open_drives(kProgram);
  if (!interpreter) {
    return 1;
  }
  if (argc == 1) {
    qvb::host::run_prompt(*interpreter);
    return 0;
  }
  // For scripts: 1 when the line reported an error.
  return qvb::host::run_line(*interpreter, line_of(argc, argv)) ? 0 : 1;
}
