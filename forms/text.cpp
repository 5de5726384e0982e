// Caption and message texts: access keys and word wrapping.
#include <algorithm>
#include <cctype>

#include "forms/forms.h"

namespace qvb::forms {

char AccessText::key() const {
  if (key_index < 0) {
    return 0;
  }
  return static_cast<char>(std::toupper(static_cast<unsigned char>(text.at(key_index))));
}

AccessText parse_access(std::string_view caption) {
  AccessText result;
  for (std::size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&' && i + 1 < caption.size()) {
      if (caption[i + 1] != '&' && result.key_index < 0) {
        result.key_index = static_cast<int>(result.text.size());
      }
      ++i;  // "&&" shows one ampersand
    }
    result.text += caption[i];
  }
  return result;
}

std::vector<std::string> wrap_text(std::string_view text, int width) {
  const auto limit = static_cast<std::size_t>(std::max(width, 1));
  std::vector<std::string> lines;
  std::string line;
  std::size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    const std::size_t gap_start = pos;
    while (pos < text.size() && text[pos] == ' ') {
      ++pos;
    }
    const std::size_t word_start = pos;
    while (pos < text.size() && text[pos] != ' ') {
      ++pos;
    }
    if (word_start == pos) {  // blanks at the end
      if (first) {
        line = std::string(text);
      }
      break;
    }
    // The text's leading blanks belong to its first word; the blanks between words are kept
    // within a line and dropped at a break.
    std::string_view gap = text.substr(gap_start, word_start - gap_start);
    std::string_view word = text.substr(word_start, pos - word_start);
    if (first) {
      word = text.substr(0, pos);
      gap = {};
      first = false;
    }
    const bool fits =
        line.empty() ? word.size() <= limit : line.size() + gap.size() + word.size() <= limit;
    if (fits) {
      if (!line.empty()) {
        line += gap;
      }
      line += word;
      continue;
    }
    if (!line.empty()) {
      lines.push_back(line);
      line.clear();
    }
    while (word.size() > limit) {
      lines.emplace_back(word.substr(0, limit));
      word.remove_prefix(limit);
    }
    line = std::string(word);
  }
  if (!line.empty() || lines.empty()) {
    lines.push_back(line);
  }
  return lines;
}

}  // namespace qvb::forms
