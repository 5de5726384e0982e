// The reply rules of the line read with prompt: a number reply and a text reply.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qvb::console {

// One number ("1", " 2 ", "1.5", "-3", "+4", ".5", "1E3"); empty gives 0. nullopt (redo) for
// letters, a second item after a comma, or a value a single-precision number cannot hold.
std::optional<float> parse_number_reply(std::string_view reply);
// Leading blanks and tabs and trailing blanks dropped; a reply starting with a double quote is
// taken up to the next one; otherwise a comma ends it. nullopt (redo) when more follows the comma.
std::optional<std::string> parse_text_reply(std::string_view reply);

}  // namespace qvb::console
