/*
 * Names and inode numbers are gathered in parallel arrays, and each file is opened again by name
 * only when sync_all runs. Its threads share just a failure flag; the directory's own sync and the
 * in_place check follow once no file has failed.
 */
#include "dosfs/file_syncs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <limits>

#include "dosfs/fd.h"
#include "dosfs/workers.h"

namespace qvb::dosfs {

namespace {

// Syncs mostly wait for the device, so they overlap far past the count of cores: 64 threads sync
// 10,000 small files in about the time one sync of their file system takes.
constexpr unsigned kThreads = 64;
constexpr std::size_t kFilesPerThread = 16;

// The inode is compared before the fsync, so a name replaced since add() counts as a failure.
bool sync_file(int dir, const char* host_name, ino_t inode) {
  const UniqueFd file(::openat(dir, host_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  return file.valid() && ::fstat(file.get(), &info) == 0 && info.st_ino == inode &&
         ::fsync(file.get()) == 0;
}

}  // namespace

void FileSyncs::add(std::string_view host_name, ino_t inode) {
  assert(names_.size() + host_name.size() < std::numeric_limits<std::uint32_t>::max());
  // Offsets stay right when `names_` reallocates: "AB" then "C" start at 0 and 3.
  starts_.push_back(static_cast<std::uint32_t>(names_.size()));
  names_.append(host_name);
  names_.push_back('\0');
  inodes_.push_back(inode);
}

bool FileSyncs::sync_all(int dir) const {
  std::atomic<bool> failed = false;
  const std::size_t count = inodes_.size();
  // Rounded up: 17 files ask for 2 threads, none for 1, and 1,009 or more for 64.
  const unsigned threads = static_cast<unsigned>(
      std::clamp<std::size_t>((count + kFilesPerThread - 1) / kFilesPerThread, 1, kThreads));
  for_each_index(count, threads, [&](std::size_t i) {
    if (!sync_file(dir, names_.data() + starts_[i], inodes_[i])) {
      failed = true;
    }
  });
  return !failed && ::fsync(dir) == 0 && in_place(dir);
}

bool FileSyncs::in_place(int dir) const {
  struct stat dir_info {};
  if (::fstat(dir, &dir_info) != 0) {
    return false;
  }
  for (std::size_t i = 0; i < inodes_.size(); ++i) {
    struct stat info {};
    // Inode numbers are unique only within one file system, hence the device check.
    if (::fstatat(dir, names_.data() + starts_[i], &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        info.st_dev != dir_info.st_dev || info.st_ino != inodes_[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace qvb::dosfs
