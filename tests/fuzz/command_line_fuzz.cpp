// The command-line parser over any line: it ends, and what it returns is shaped as the interpreter
// relies on (an upper-case name without blanks, switches as single upper-case letters).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dos/command_line.h"
#include "tests/fuzz/check.h"

namespace {

using qvb::fuzz::check;

bool is_lower(char c) {
  return c >= 'a' && c <= 'z';
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const qvb::dos::CommandLine parsed = qvb::dos::parse_command_line(line);
  for (const char c : parsed.name) {
    check(!is_lower(c) && !is_blank(c) && c != '/' && c != '\\',
          "a command name with a lower-case letter, a blank or a separator");
  }
  for (const std::string& arg : parsed.args) {
    for (const char c : arg) {
      check(!is_blank(c) && c != '/', "an argument with a blank or a switch in it");
    }
  }
  for (const char c : parsed.switches) {
    check(!is_lower(c), "a lower-case switch letter");
  }
  check(parsed.switches.size() <= line.size(), "more switches than characters");
  if (line.find('>') == std::string_view::npos) {
    check(!parsed.redirect.has_value() && !parsed.redirect_twice, "a redirection without '>'");
  }
  return 0;
}
