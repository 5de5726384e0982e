// A plain line terminal on a file descriptor, without the cell screen: whole lines, and single
// keys read raw (no echo, no Enter needed) when the descriptor is a terminal. The command prompt
// reads through it.
#pragma once

#include <optional>
#include <string>

namespace qvb::console {

// One byte; reads interrupted by a signal are retried. nullopt at the end of input or on an error.
std::optional<char> read_byte(int fd);

// One line without its line end, carriage returns dropped; nullopt at the end of input with
// nothing read.
std::optional<std::string> read_line(int fd);

// One key. On a terminal it is read raw, the settings coming back after the key and on Ctrl-C or
// a termination signal during the wait; Enter gives '\r'. Elsewhere it is the next byte.
std::optional<char> read_key(int fd);

}  // namespace qvb::console
