// Owning wrappers for POSIX file descriptors and directory streams (reads and writes: file_io.h).
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <utility>

namespace qvb::dosfs {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset(std::exchange(other.fd_, -1));
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// A directory stream over its own descriptor; closing the stream closes the descriptor.
class DirStream {
 public:
  explicit DirStream(UniqueFd fd) {
    if (fd.valid()) {
      dir_ = ::fdopendir(fd.get());
      if (dir_ != nullptr) {
        fd.release();
      }
    }
  }
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
  ~DirStream() {
    if (dir_ != nullptr) {
      ::closedir(dir_);
    }
  }
  bool valid() const { return dir_ != nullptr; }
  DIR* get() const { return dir_; }

 private:
  DIR* dir_ = nullptr;
};

}  // namespace qvb::dosfs
