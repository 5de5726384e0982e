#include "worker/files.h"

#include <cerrno>
#include <fstream>
#include <sstream>

namespace qvb::worker {

dos::Result<std::string> read_dos_file(const dos::Interpreter& interpreter,
                                       std::string_view dos_path) {
  const dos::Result<std::filesystem::path> path = interpreter.find(dos_path);
  if (!path.ok()) {
    return path.status();
  }
  std::ifstream in(path.value(), std::ios::binary);
  if (!in) {
    return dos::Status::failure(dos::Error::Io, errno);
  }
  std::ostringstream contents;
  contents << in.rdbuf();
  if (in.bad()) {
    return dos::Status::failure(dos::Error::Io, EIO);
  }
  return contents.str();
}

dos::Status append_dos_file(const dos::Interpreter& interpreter,
                            std::string_view dos_path,
                            std::string_view text) {
  const dos::Result<std::filesystem::path> path = interpreter.path_for_write(dos_path);
  if (!path.ok()) {
    return path.status();
  }
  std::ofstream out(path.value(), std::ios::binary | std::ios::app);
  if (!out) {
    return dos::Status::failure(dos::Error::Io, errno);
  }
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  return out ? dos::Status::success() : dos::Status::failure(dos::Error::Io, EIO);
}

}  // namespace qvb::worker
