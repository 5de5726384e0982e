// The worker's own file reads and appends, through the interpreter's DOS names.
#pragma once

#include <string>
#include <string_view>

#include "dos/interpreter.h"
#include "dosfs/status.h"

namespace qvb::worker {

// The whole contents of the file a DOS path names.
dos::Result<std::string> read_dos_file(const dos::Interpreter& interpreter,
                                       std::string_view dos_path);
// Appends `text` to the file a DOS path names, creating it when missing; a link is refused
// (Io with ELOOP), never written through.
dos::Status append_dos_file(const dos::Interpreter& interpreter,
                            std::string_view dos_path,
                            std::string_view text);

}  // namespace qvb::worker
