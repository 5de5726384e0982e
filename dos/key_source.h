// Where answers to command questions come from. The worker binds it to its keyboard; `qvbcmd` to
// standard input.
#pragma once

#include <optional>

namespace qvb::dos {

class KeySource {
 public:
  virtual ~KeySource() = default;
  // Blocks until a key arrives; nullopt when no more input can come (closed standard input).
  // Enter is '\r'.
  virtual std::optional<char> read_key() = 0;
};

}  // namespace qvb::dos
