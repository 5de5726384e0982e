// Directory texts of the selection as the resolution dialogue uses them: the tail below the root
// for the "cd\" display command, and the worker's own change into a copy's directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dos/interpreter.h"

namespace qvb::worker {

// The directory text without its first three characters (four under the OS/2 layout, whose
// directory texts begin with a blank): "C:\DOS" gives "DOS", "C:\" gives "". Nothing when the
// text is shorter than that.
std::optional<std::string> directory_tail(std::string_view directory,
                                          std::string_view version_text);

// The path to hand to the worker's own directory change: the text as stored, without the leading
// blank of the OS/2 heading shape; a text of blanks only (the root stored as " ") is the root.
std::string change_target(std::string_view directory);

// Makes the copy's directory current and checks that it is: true only when the current
// directory of the current drive is now that directory, so that a command run next acts there.
bool enter_copy_directory(dos::Interpreter& interpreter, std::string_view directory);

}  // namespace qvb::worker
