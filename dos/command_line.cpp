/*
 * Turns one typed line into a CommandLine. The first redirection is cut out before anything else,
 * so its file does not count as an argument. The command name is read from what is left, and
 * add_word then sorts each remaining word into arguments and switches. Bad switches and a second
 * '>' are only recorded in the result for the caller to judge.
 */
#include "dos/command_line.h"

#include "dosfs/names.h"
#include "text/blanks.h"

namespace qvb::dos {
namespace {

using text::is_blank;
using text::skip_blanks;

// Takes the first " >FILE" out of the line; the rest of the line stays in `rest`.
std::optional<std::string> take_redirection(std::string_view line, std::string& rest, bool& twice) {
  const std::size_t at = line.find('>');
  if (at == std::string_view::npos) {
    rest = std::string(line);
    return std::nullopt;
  }
  std::string_view after = skip_blanks(line.substr(at + 1));
  std::size_t end = 0;
  while (end < after.size() && !is_blank(after[end])) {
    ++end;
  }
  std::string target(after.substr(0, end));
  rest = std::string(line.substr(0, at));
  rest += ' ';
  rest += after.substr(end);
  // The target is searched too, since a second '>' may touch the first: ">>X" gives the target
  // ">X".
  twice = target.find('>') != std::string::npos || rest.find('>') != std::string::npos;
  return target;
}

// One word: its argument part (before the first '/') and its switches.
void add_word(std::string_view word, CommandLine& command) {
  const std::size_t slash = word.find('/');
  if (slash != 0) {
    command.args.emplace_back(word.substr(0, slash));
  }
  if (slash == std::string_view::npos) {
    return;
  }
  std::string_view switches = word.substr(slash);
  while (!switches.empty()) {
    switches.remove_prefix(1);  // the '/'
    const std::size_t next = switches.find('/');
    const std::string_view text = switches.substr(0, next);
    // Only the first malformed switch is kept: "/S/XY/" stores S, then "/XY", and the empty text
    // after the last slash is dropped.
    if (text.size() == 1) {
      command.switches += dosfs::ascii_upper(text);
    } else if (command.bad_switch.empty()) {
      command.bad_switch = "/" + std::string(text);
    }
    switches.remove_prefix(next == std::string_view::npos ? switches.size() : next);
  }
}

}  // namespace

CommandLine parse_command_line(std::string_view line) {
  CommandLine command;
  std::string rest;
  command.redirect = take_redirection(line, rest, command.redirect_twice);
  std::string_view text = skip_blanks(rest);
  std::size_t end = 0;
  // The stopping character stays in the text, so "cd\DOS" gives the name "CD" and the argument
  // "\DOS".
  while (end < text.size() && !is_blank(text[end]) && text[end] != '/' && text[end] != '\\') {
    ++end;
  }
  command.name = dosfs::ascii_upper(text.substr(0, end));
  text.remove_prefix(end);
  for (;;) {
    text = skip_blanks(text);
    if (text.empty()) {
      break;
    }
    std::size_t word_end = 0;
    while (word_end < text.size() && !is_blank(text[word_end])) {
      ++word_end;
    }
    add_word(text.substr(0, word_end), command);
    text.remove_prefix(word_end);
  }
  return command;
}

}  // namespace qvb::dos
