#include "dosfs/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>

#include "dosfs/crc32.h"
#include "dosfs/file_io.h"

namespace qvb::dosfs {
namespace {

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

FileIdentity FileIdentity::of(const struct stat& st) {
  return {.device = st.st_dev,
          .inode = st.st_ino,
          .size = static_cast<std::uint64_t>(st.st_size),
          .mtime = st.st_mtim,
          .ctime = st.st_ctim};
}

bool FileIdentity::unchanged(const FileIdentity& other) const {
  return same_file(other) && size == other.size && same_time(mtime, other.mtime) &&
         same_time(ctime, other.ctime);
}

Result<CopyOutcome> copy_file_at(int source_dir,
                                 const std::string& source_name,
                                 int target_dir,
                                 const std::string& target_name) {
  // O_NONBLOCK: a named pipe put in the file's place must not hold the copy up at its open. It
  // changes nothing for a regular file, the only kind read below.
  const UniqueFd source(
      ::openat(source_dir, source_name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat before {};
  if (!source.valid() || ::fstat(source.get(), &before) != 0) {
    return Status::failure(errno == ENOENT ? Error::NotFound : Error::Io, errno);
  }
  if (!S_ISREG(before.st_mode)) {
    return Status::failure(Error::InvalidPath);
  }
  // A copy that replaces a file is synced before its rename, so that a crash leaves the old file or
  // the new one; a new name is not (as cp does not): its source is still there, and the worker
  // syncs the target drive itself before it offers to erase anything.
  struct stat existing {};
  const bool replaces =
      ::fstatat(target_dir, target_name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
  if (replaces && S_ISLNK(existing.st_mode) &&
      ::fstatat(target_dir, target_name.c_str(), &existing, 0) != 0) {
    existing = {};  // a dangling link, replaced like a file
  }
  if (replaces && S_ISDIR(existing.st_mode)) {
    return Status::failure(Error::Exists, EISDIR);
  }
  if (replaces && existing.st_dev == before.st_dev && existing.st_ino == before.st_ino) {
    return Status::failure(Error::SameFile);
  }
  auto target = AtomicFile::create(target_dir, target_name,
                                   {.mode = before.st_mode & 0777, .sync = replaces});
  if (!target.ok()) {
    return target.status();
  }
  // Only what the file held when it was opened: a file that keeps growing still ends. The CRC is
  // taken of the bytes as they pass, so the copy's account needs no second read.
  CopyOutcome outcome;
  std::int64_t copied = 0;
  const Status read = read_chunks(source.get(), static_cast<std::int64_t>(before.st_size),
                                  [&](std::span<const char> chunk) {
                                    copied += static_cast<std::int64_t>(chunk.size());
                                    outcome.crc32 = crc32(chunk, outcome.crc32);
                                    return write_all(target.value().fd(), chunk);
                                  });
  if (!read.ok()) {
    return read;
  }
  const std::array<timespec, 2> times = {before.st_atim, before.st_mtim};
  struct stat written {};
  if (::futimens(target.value().fd(), times.data()) != 0 ||
      ::fstat(target.value().fd(), &written) != 0) {
    return Status::failure(Error::Io, errno);
  }
  struct stat after {};
  outcome.source = FileIdentity::of(before);
  outcome.target = FileIdentity::of(written);
  outcome.source_changed = ::fstat(source.get(), &after) != 0 || after.st_size != before.st_size ||
                           copied != static_cast<std::int64_t>(before.st_size) ||
                           !same_time(after.st_mtim, before.st_mtim);
  if (const Status status = target.value().commit(); !status.ok()) {
    return status;
  }
  return outcome;
}

}  // namespace qvb::dosfs
