/*
 * Finds the file a DOS path names through the interpreter, then reads it; a failed lookup returns
 * its own status unread.
 */
#include "worker/files.h"

#include "dosfs/file_io.h"

namespace qvb::worker {

dosfs::Result<std::string> read_dos_file(const dos::Interpreter& interpreter,
                                         std::string_view dos_path) {
  const dosfs::Result<std::filesystem::path> path = interpreter.find(dos_path);
  if (!path.ok()) {
    return path.status();
  }
  return dosfs::read_file(path.value());
}

}  // namespace qvb::worker
