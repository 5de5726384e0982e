// Where command output goes and where answers to command questions come from. The worker binds
// these to its screen and keyboard; `qvbcmd` to standard output and standard input.
#pragma once

#include <optional>
#include <string_view>

namespace qvb::dos {

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // Text as a teletype gets it: '\n' ends a line. DOS's "\r\n" is written as "\n".
  virtual void write(std::string_view text) = 0;
};

class KeySource {
 public:
  virtual ~KeySource() = default;
  // Blocks until a key arrives; nullopt when no more input can come (closed standard input).
  // Enter is '\r'.
  virtual std::optional<char> read_key() = 0;
};

}  // namespace qvb::dos
