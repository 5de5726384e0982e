// The date check, the restore command line and the hand-off file writer.
#include "frontend/rules.h"

#include <cstdint>

namespace qvb::frontend {

namespace {

// Two characters as a number, on code page 437 codes in signed 16-bit arithmetic: digits give
// 0 to 99, anything else what the formula gives (from -528 to 2277).
int two_digit_value(std::string_view text, std::size_t at) {
  const int first = static_cast<unsigned char>(text[at]);
  const int second = static_cast<unsigned char>(text[at + 1]);
  return static_cast<std::int16_t>((first - 48) * 10 + (second - 48));
}

}  // namespace

DateCheck check_date(std::string_view text) {
  DateCheck check;
  if (text.size() < 8) {
    return check;
  }
  check.stored = true;
  check.month = two_digit_value(text, 0);
  check.day = two_digit_value(text, 3);
  check.year = two_digit_value(text, text.size() - 2);
  check.accepted = check.month >= 1 && check.day >= 1 && check.month <= 12 && check.day <= 31;
  if (check.accepted) {
    check.year = handoff::comparable_year(check.year);
  }
  return check;
}

std::string restore_command_line(std::string_view drive_text, std::string_view start_directory) {
  std::string line = "restore ";
  line += drive_text;
  line += ": ";
  line += start_directory.substr(0, 2);
  line += "/s";
  return line;
}

bool drive_text_is_safe(std::string_view drive_text) {
  return drive_text.find_first_of("<>|") == std::string_view::npos;
}

handoff::WriteResult write_handoff(const dos::Interpreter& interpreter,
                                   const handoff::Record& record) {
  const auto path = interpreter.path_of_entry(handoff::kFileName);
  if (!path.ok()) {
    handoff::WriteResult failed;
    failed.error = path.status().sys_errno;
    return failed;
  }
  return handoff::write_file(path.value(), record);
}

std::string handoff_in_the_way(handoff::Found found) {
  return "  qvdate.dat in the root directory is " + handoff::found_text(found) +
         ": nothing was written. Remove it and start again.";
}

}  // namespace qvb::frontend
