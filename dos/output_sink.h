// Where command output goes, and the two shapes of line every command writes to it. The worker
// binds the sinks to its screen; `qvbcmd` to standard output.
#pragma once

#include <string>
#include <string_view>

namespace qvb::dos {

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // Text as a teletype gets it: '\n' ends a line. DOS's "\r\n" is written as "\n".
  virtual void write(std::string_view text) = 0;
};

// Writes one line ('\n' added).
void say(OutputSink& sink, std::string_view line);

// A count right-aligned in nine columns, then its suffix: "        2 file(s) copied".
std::string count_line(int count, std::string_view suffix);

}  // namespace qvb::dos
