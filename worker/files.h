// The worker's own file reads, through the interpreter's DOS names.
#pragma once

#include <string>
#include <string_view>

#include "dos/interpreter.h"
#include "dosfs/status.h"

namespace qvb::worker {

// The whole contents of the file a DOS path names.
dosfs::Result<std::string> read_dos_file(const dos::Interpreter& interpreter,
                                         std::string_view dos_path);

}  // namespace qvb::worker
