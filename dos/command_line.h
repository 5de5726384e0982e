// A command line read the way the interpreter reads it: the command name (ending at a blank, `/`
// or `\`), blank-separated arguments with their `/X` switches taken out, and a `>FILE` redirection.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvb::dos {

struct CommandLine {
  std::string name;                     // upper-cased; empty for a blank line
  std::vector<std::string> args;        // as typed, switches removed
  std::string switches;                 // the switch letters, upper-cased, in order
  std::string bad_switch;               // the first switch that is no single character ("/XY")
  std::optional<std::string> redirect;  // the text after '>', up to the next blank ("" when none)
  bool redirect_twice = false;          // a second '>' on the line

  bool has_switch(char upper_letter) const {
    return switches.find(upper_letter) != std::string::npos;
  }
};

CommandLine parse_command_line(std::string_view line);

}  // namespace qvb::dos
