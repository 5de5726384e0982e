// Caption and message texts: access keys and word wrapping.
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
  std::vector<std::string> lines;
  const auto limit = static_cast<std::size_t>(width);
  std::string line;
  std::size_t pos = 0;
  // Leading blanks belong to the first word, so they stay at the start of the first line.
  while (pos < text.size()) {
    std::size_t word_start = pos;
    if (!line.empty() || !lines.empty()) {
      while (word_start < text.size() && text[word_start] == ' ') {
        ++word_start;
      }
    }
    std::size_t word_end = word_start;
    while (word_end < text.size() && text[word_end] == ' ') {
      ++word_end;  // leading blanks of the text
    }
    while (word_end < text.size() && text[word_end] != ' ') {
      ++word_end;
    }
    if (word_start == word_end) {
      break;  // only blanks left
    }
    std::string_view word = text.substr(word_start, word_end - word_start);
    const std::size_t needed = line.empty() ? word.size() : line.size() + 1 + word.size();
    if (needed <= limit) {
      if (!line.empty()) {
        line += ' ';
      }
      line += word;
    } else {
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
    pos = word_end;
  }
  if (!line.empty() || lines.empty()) {
    lines.push_back(line);
  }
  return lines;
}

}  // namespace qvb::forms
