/*
 * Narrows the view from its ends without copying, so the result points into the caller's
 * characters and is empty when all are blanks.
 */
#include "text/blanks.h"

namespace qvb::text {

std::string_view skip_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) {
    text.remove_prefix(1);
  }
  return text;
}

std::string_view trim_blanks(std::string_view text) {
  text = skip_blanks(text);
  while (!text.empty() && is_blank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace qvb::text
