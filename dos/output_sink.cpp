/*
 * Builds each line as one string, so that say hands text and line end to the sink in a single
 * write.
 */
#include "dos/output_sink.h"

#include <array>
#include <cstdio>

namespace qvb::dos {

void say(OutputSink& sink, std::string_view line) {
  std::string text(line);
  text += '\n';
  sink.write(text);
}

std::string count_line(int count, std::string_view suffix) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%9d", count);
  return std::string(text.data()) + std::string(suffix);
}

}  // namespace qvb::dos
