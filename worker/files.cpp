#include "worker/files.h"

#include <fcntl.h>

#include <cerrno>

#include "dosfs/file_io.h"

namespace qvb::worker {

dos::Result<std::string> read_dos_file(const dos::Interpreter& interpreter,
                                       std::string_view dos_path) {
  const dos::Result<std::filesystem::path> path = interpreter.find(dos_path);
  if (!path.ok()) {
    return path.status();
  }
  return dos::read_file(path.value());
}

dos::Status append_dos_file(const dos::Interpreter& interpreter,
                            std::string_view dos_path,
                            std::string_view text) {
  const dos::Result<std::filesystem::path> path = interpreter.path_for_write(dos_path);
  if (!path.ok()) {
    return path.status();
  }
  // Never through a link: ELOOP says the name is one.
  const dos::UniqueFd fd(
      ::open(path.value().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) {
    return dos::Status::failure(dos::Error::Io, errno);
  }
  return dos::write_all(fd.get(), text);
}

}  // namespace qvb::worker
