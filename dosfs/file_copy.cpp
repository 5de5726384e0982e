#include "dosfs/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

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

namespace {

// The source opened for a copy, with what it was then. O_NONBLOCK: a named pipe put in the file's
// place must not hold the copy up at its open. It changes nothing for a regular file, the only kind
// read below.
struct OpenedSource {
  UniqueFd fd;
  struct stat before {};
};

Result<OpenedSource> open_source(int source_dir, const std::string& source_name) {
  OpenedSource source;
  source.fd.reset(::openat(source_dir, source_name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!source.fd.valid() || ::fstat(source.fd.get(), &source.before) != 0) {
    return Status::failure(errno == ENOENT ? Error::NotFound : Error::Io, errno);
  }
  if (!S_ISREG(source.before.st_mode)) {
    return Status::failure(Error::InvalidPath);
  }
  return source;
}

// What one pass over the source wrote into `target`: the CRC-32 of the bytes (taken as they pass,
// so the copy's account needs no second read), the target as written, and whether the source
// changed meanwhile.
struct Written {
  std::uint32_t crc32 = 0;
  struct stat target {};
  bool source_changed = false;
};

// Only what the file held when it was opened is copied: a file that keeps growing still ends. The
// target takes the source's times and permission bits.
Result<Written> write_copy(const OpenedSource& source, int target, bool set_mode) {
  const struct stat& before = source.before;
  Written written;
  std::int64_t copied = 0;
  const Status read = read_chunks(source.fd.get(), static_cast<std::int64_t>(before.st_size),
                                  [&](std::span<const char> chunk) {
                                    copied += static_cast<std::int64_t>(chunk.size());
                                    written.crc32 = crc32(chunk, written.crc32);
                                    return write_all(target, chunk);
                                  });
  if (!read.ok()) {
    return read;
  }
  const std::array<timespec, 2> times = {before.st_atim, before.st_mtim};
  if (::futimens(target, times.data()) != 0 || ::fstat(target, &written.target) != 0) {
    return Status::failure(Error::Io, errno);
  }
  // An unnamed copy is made with the source's permission bits, which only a umask that cuts
  // them leaves to be set here.
  const mode_t mode = before.st_mode & 0777;
  if (set_mode && (written.target.st_mode & 0777) != mode &&
      (::fchmod(target, mode) != 0 || ::fstat(target, &written.target) != 0)) {
    return Status::failure(Error::Io, errno);
  }
  struct stat after {};
  written.source_changed = ::fstat(source.fd.get(), &after) != 0 ||
                           after.st_size != before.st_size ||
                           copied != static_cast<std::int64_t>(before.st_size) ||
                           !same_time(after.st_mtim, before.st_mtim);
  return written;
}

CopyOutcome outcome_of(const OpenedSource& source, const Written& written) {
  return {.source_changed = written.source_changed,
          .source = FileIdentity::of(source.before),
          .target = FileIdentity::of(written.target),
          .crc32 = written.crc32};
}

// Naming an unnamed copy failed for want of a way to link it (no /proc, a refused link): the copy
// is made again through a temporary. Any other failure (a full disk, an I/O error) is the copy's.
bool link_refused(const Status& status) {
  return status.sys_errno == ENOENT || status.sys_errno == EPERM || status.sys_errno == EACCES ||
         status.sys_errno == EXDEV;
}

// A new name: the copy is written unnamed and linked in once whole. Nullopt when the file system
// makes no unnamed files or refuses to link one, so that the caller copies through a temporary.
std::optional<Result<CopyOutcome>> copy_unnamed(const OpenedSource& source,
                                                int target_dir,
                                                const std::string& target_name) {
  Result<UniqueFd> file = create_unnamed(target_dir, source.before.st_mode & 0777);
  if (!file.ok()) {
    if (unnamed_unsupported(file.status())) {
      return std::nullopt;
    }
    return Result<CopyOutcome>(file.status());
  }
  const Result<Written> written = write_copy(source, file.value().get(), true);
  if (!written.ok()) {
    return Result<CopyOutcome>(written.status());
  }
  if (const Status named = name_unnamed(file.value().get(), target_dir, target_name, false);
      !named.ok()) {
    if (link_refused(named)) {
      return std::nullopt;
    }
    return Result<CopyOutcome>(named);
  }
  return Result<CopyOutcome>(outcome_of(source, written.value()));
}

Result<CopyOutcome> copy_through_temporary(const OpenedSource& source,
                                           int target_dir,
                                           const std::string& target_name,
                                           bool replaces) {
  if (::lseek(source.fd.get(), 0, SEEK_SET) != 0) {
    return Status::failure(Error::Io, errno);
  }
  auto target = AtomicFile::create(target_dir, target_name,
                                   {.mode = source.before.st_mode & 0777, .sync = replaces});
  if (!target.ok()) {
    return target.status();
  }
  const Result<Written> written = write_copy(source, target.value().fd(), false);
  if (!written.ok()) {
    return written.status();
  }
  if (const Status status = target.value().commit(); !status.ok()) {
    return status;
  }
  return outcome_of(source, written.value());
}

CopyOutcome outcome_of(PreparedCopy& copy) {
  if (copy.release) {
    copy.release(std::move(copy.file));
  }
  return CopyOutcome{.source = copy.source, .target = copy.target, .crc32 = copy.crc32};
}

// A prepared copy of the source as it stands under its name, named with the one link a new name
// takes, before the source is opened or the target looked at: the copy was made of this very file
// unchanged, so opening it again would read nothing new, and a link refuses any name that is
// taken. `kept` takes a matching copy whose name was taken, for the copy that looks at what holds
// the name; nullopt when the copy is to be made the usual way.
std::optional<CopyOutcome> link_prepared(const PreparedCopies& prepared,
                                         int source_dir,
                                         const std::string& source_name,
                                         int target_dir,
                                         const std::string& target_name,
                                         std::optional<PreparedCopy>& kept) {
  struct stat st {};
  if (!prepared || ::fstatat(source_dir, source_name.c_str(), &st, 0) != 0 ||
      !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  const FileIdentity looked = FileIdentity::of(st);
  std::optional<PreparedCopy> copy = prepared(looked);
  if (!copy || !copy->source.unchanged(looked)) {
    return std::nullopt;
  }
  const Status linked = link_new_name(copy->file.get(), target_dir, target_name);
  if (linked.ok()) {
    return outcome_of(*copy);
  }
  if (linked.error == Error::Exists) {
    kept = std::move(copy);
  }
  return std::nullopt;
}

// A prepared copy of the source as opened (the one kept from link_prepared, or one asked for now),
// named in its place; nullopt when there is none or it cannot be named (the copy is then made as
// if none had been prepared).
std::optional<CopyOutcome> take_prepared(const PreparedCopies& prepared,
                                         std::optional<PreparedCopy> copy,
                                         const OpenedSource& source,
                                         int target_dir,
                                         const std::string& target_name,
                                         bool replaces) {
  const FileIdentity opened = FileIdentity::of(source.before);
  if (!copy && prepared) {
    copy = prepared(opened);
  }
  if (!copy || !copy->source.unchanged(opened) ||
      !name_unnamed(copy->file.get(), target_dir, target_name, replaces).ok()) {
    return std::nullopt;
  }
  return outcome_of(*copy);
}

}  // namespace

Result<PreparedCopy> prepare_copy(int source_dir,
                                  const std::string& source_name,
                                  int target_dir,
                                  std::uint64_t most_bytes,
                                  bool write_out) {
  Result<OpenedSource> source = open_source(source_dir, source_name);
  if (!source.ok()) {
    return source.status();
  }
  if (static_cast<std::uint64_t>(source.value().before.st_size) > most_bytes) {
    return Status::failure(Error::Io, EFBIG);
  }
  Result<UniqueFd> file = create_unnamed(target_dir, source.value().before.st_mode & 0777);
  if (!file.ok()) {
    return file.status();
  }
  const Result<Written> written = write_copy(source.value(), file.value().get(), true);
  if (!written.ok()) {
    return written.status();
  }
  if (written.value().source_changed) {
    return Status::failure(Error::Io, EAGAIN);
  }
  if (write_out) {
    start_write_out(file.value().get());
  }
  return PreparedCopy{.file = std::move(file.value()),
                      .source = FileIdentity::of(source.value().before),
                      .target = FileIdentity::of(written.value().target),
                      .crc32 = written.value().crc32,
                      .release = {}};
}

Result<CopyOutcome> copy_file_at(int source_dir,
                                 const std::string& source_name,
                                 int target_dir,
                                 const std::string& target_name,
                                 const PreparedCopies& prepared) {
  std::optional<PreparedCopy> kept;
  if (std::optional<CopyOutcome> linked =
          link_prepared(prepared, source_dir, source_name, target_dir, target_name, kept)) {
    return *linked;
  }
  Result<OpenedSource> opened = open_source(source_dir, source_name);
  if (!opened.ok()) {
    return opened.status();
  }
  const OpenedSource& source = opened.value();
  const struct stat& before = source.before;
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
  if (std::optional<CopyOutcome> taken =
          take_prepared(prepared, std::move(kept), source, target_dir, target_name, replaces)) {
    return *taken;
  }
  if (!replaces) {
    if (std::optional<Result<CopyOutcome>> copied = copy_unnamed(source, target_dir, target_name)) {
      return *copied;
    }
  }
  return copy_through_temporary(source, target_dir, target_name, replaces);
}

}  // namespace qvb::dosfs
