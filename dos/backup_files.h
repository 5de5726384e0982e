// Files for the backup set's writer and restore walker: a file written under a hidden temporary
// name beside its target and renamed over it when whole, and a read that fills its buffer.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <span>
#include <string>

#include "dos/fd.h"
#include "dos/status.h"

namespace qvb::dos::backup_files {

// Writes a file so that its target changes in one step, and fills buffers from a descriptor.
// AtomicFile::create() opens a temporary in the given directory, the caller writes through fd(),
// and commit() renames it over the target. If commit() fails or never runs, the destructor unlinks
// the temporary. The directory descriptor is only borrowed and must stay open until then.
inline Status io_failure(int sys_errno) {
  return Status::failure(sys_errno == ENOENT ? Error::NotFound : Error::Io, sys_errno);
}

// Reads up to `bytes.size()`; fewer only at the end of the file.
inline Result<std::size_t> read_full(int fd, std::span<char> bytes) {
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return io_failure(errno);
    }
    // With 6 bytes left in the file, a 10-byte span gets 6, then 0 here, and the result is 6.
    if (n == 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  return got;
}

struct AtomicOptions {
  std::optional<mode_t> mode;
};

class AtomicFile {
 public:
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  AtomicFile(AtomicFile&& other) noexcept
      : dir_fd_(other.dir_fd_),
        name_(std::move(other.name_)),
        temp_(std::move(other.temp_)),
        mode_(other.mode_),
        fd_(std::move(other.fd_)) {
    // A moved-from string may keep its text, and the source's destructor would then unlink the new
    // owner's file.
    other.temp_.clear();
  }
  AtomicFile& operator=(AtomicFile&&) = delete;
  ~AtomicFile() {
    if (!temp_.empty()) {
      ::unlinkat(dir_fd_, temp_.c_str(), 0);
    }
  }

  static Result<AtomicFile> create(int dir_fd, std::string name, AtomicOptions options = {}) {
    mode_t mode = 0666;
    if (options.mode) {
      mode = *options.mode;
    } else {
      // The mask can be read only by setting it, so it is put back at once; 022 turns 0666 into
      // 0644.
      const mode_t mask = ::umask(0);
      ::umask(mask);
      mode &= ~mask;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string temp = ".~qvb" + std::to_string(::getpid()) + "-" + std::to_string(attempt) +
                         "-" + name.substr(0, 32);
      // O_EXCL makes a taken name fail with EEXIST, which moves on to the next attempt; 0600 holds
      // until commit() applies the final mode.
      const int fd = ::openat(dir_fd, temp.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        return AtomicFile(dir_fd, std::move(name), std::move(temp), mode, UniqueFd(fd));
      }
      if (errno != EEXIST) {
        return io_failure(errno);
      }
    }
    return Status::failure(Error::Io, EEXIST);
  }

  int fd() const { return fd_.get(); }
  Status commit() {
    // Closing before the rename lets a write error reported by close() leave the target untouched.
    if (::fchmod(fd_.get(), mode_) != 0 || ::close(fd_.release()) != 0 ||
        ::renameat(dir_fd_, temp_.c_str(), dir_fd_, name_.c_str()) != 0) {
      return io_failure(errno);
    }
    temp_.clear();
    return Status::success();
  }

 private:
  AtomicFile(int dir_fd, std::string name, std::string temp, mode_t mode, UniqueFd fd)
      : dir_fd_(dir_fd),
        name_(std::move(name)),
        temp_(std::move(temp)),
        mode_(mode),
        fd_(std::move(fd)) {}

  int dir_fd_ = -1;
  std::string name_;
  std::string temp_;
  mode_t mode_ = 0;
  UniqueFd fd_;
};

}  // namespace qvb::dos::backup_files
