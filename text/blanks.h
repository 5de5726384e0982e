// Blanks in typed text: a blank is a space or a tab, as a command line and a typed reply both
// read it.
#pragma once

#include <string_view>

namespace qvb::text {

constexpr bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// The text without its leading blanks.
std::string_view skip_blanks(std::string_view text);
// The text without its leading and trailing blanks.
std::string_view trim_blanks(std::string_view text);

}  // namespace qvb::text
