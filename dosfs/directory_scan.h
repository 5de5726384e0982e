// The one read of a directory's names: getdents64 from the directory's start straight into one
// buffer (no stream, no second descriptor: a listing reads thousands). For directory.cpp and the
// name cache; everything else asks directory.h.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>

#include "dosfs/names.h"
#include "dosfs/status.h"

namespace qvb::dosfs {

// Calls `each(dir_fd, name, d_type)` for every visible entry. Moves the descriptor's position;
// it is set to the start first unless `at_start` says the descriptor was just opened.
template <typename Each>
Status scan_directory(int dir_fd, Each&& each, bool at_start = false) {
  if (!at_start && ::lseek(dir_fd, 0, SEEK_SET) != 0) {
    return Status::failure(Error::Io, errno);
  }
  alignas(dirent64) std::array<char, std::size_t{32} * 1024> buffer;
  for (;;) {
    const ssize_t got = ::getdents64(dir_fd, buffer.data(), buffer.size());
    if (got == 0) {
      return Status::success();
    }
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Status::failure(Error::Io, errno);
    }
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      const auto* d = reinterpret_cast<const dirent64*>(buffer.data() + at);
      if (!is_hidden(d->d_name)) {
        each(dir_fd, d->d_name, d->d_type);
      }
      at += d->d_reclen;
    }
  }
}

}  // namespace qvb::dosfs
