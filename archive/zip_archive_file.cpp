// A libzip source with both sides of an archive file: reads of the old archive and seeks in it,
// and writes of the new one through an AtomicFile that libzip's commit renames into place.
#include "archive/zip_archive_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "archive/zip_central.h"
#include "dosfs/fd.h"
#include "dosfs/file_io.h"

namespace qvb::archive {
namespace {

// Answers libzip's source commands for one archive file, with one FileState behind them from
// open_archive_file until libzip frees the source. Reads, seeks and stats go to the descriptor of
// the old archive, which stays open while the new one is built. Writes go through a held run of
// bytes into a temporary, and the commit puts out that run, completes the zip64 fields and then
// renames. A failing command leaves its error in the state, where libzip fetches it with
// ZIP_SOURCE_ERROR.
struct FileState {
  dosfs::UniqueFd dir;
  std::string name;
  dosfs::UniqueFd old;  // the archive as it was; invalid when there was none
  std::optional<mode_t> mode;
  std::optional<dosfs::AtomicFile> next;  // the new archive while it is written
  std::string unwritten;  // bytes from `unwritten_at` on, held so that the file gets large writes
  std::uint64_t unwritten_at = 0;
  std::uint64_t at = 0;   // where libzip writes next
  std::uint64_t end = 0;  // the new archive's length so far, what is held included
  zip_error_t error{};

  FileState() { zip_error_init(&error); }
  // Not copyable: a zip_error_t can own a message string, which two copies would both free.
  FileState(const FileState&) = delete;
  FileState& operator=(const FileState&) = delete;
  ~FileState() { zip_error_fini(&error); }
};

// Records the error and gives the -1 that libzip takes as failure, so that a handler can do both
// in one return.
zip_int64_t fail(FileState& state, int code, int sys_errno) {
  zip_error_set(&state.error, code, sys_errno);
  return -1;
}

// Returns the size of the filled struct, as libzip expects of this command, not 0.
zip_int64_t stat_old(FileState& state, void* data, zip_uint64_t length) {
  // The macro yields null, with the error already set, when libzip's buffer is too small for the
  // struct.
  auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &state.error);
  if (st == nullptr) {
    return -1;
  }
  struct stat file {};
  if (!state.old.valid()) {
    return fail(state, ZIP_ER_READ, ENOENT);  // libzip's sign for "no archive yet"
  }
  if (::fstat(state.old.get(), &file) != 0) {
    return fail(state, ZIP_ER_READ, errno);
  }
  zip_stat_init(st);
  st->size = static_cast<zip_uint64_t>(file.st_size);
  st->mtime = file.st_mtim.tv_sec;
  // libzip trusts only the fields flagged here, so a field added above needs its flag too.
  st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
  return sizeof(*st);
}

// Reads from the descriptor's own position, which ZIP_SOURCE_OPEN rewinds and seek() moves, so
// reads and seeks must stay on the same descriptor.
zip_int64_t read_old(FileState& state, void* data, zip_uint64_t length) {
  const dosfs::Result<std::size_t> got = dosfs::read_some(
      state.old.get(), {static_cast<std::byte*>(data), static_cast<std::size_t>(length)});
  return got.ok() ? static_cast<zip_int64_t>(got.value())
                  : fail(state, ZIP_ER_READ, got.status().sys_errno);
}

// lseek's new offset is dropped, since libzip wants 0 for a seek that worked and asks for the
// position through tell().
zip_int64_t seek(FileState& state, int fd, void* data, zip_uint64_t length, int code) {
  auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &state.error);
  if (args == nullptr) {
    return -1;
  }
  if (::lseek(fd, args->offset, args->whence) < 0) {
    return fail(state, code, errno);
  }
  return 0;
}

zip_int64_t tell(FileState& state, int fd, int code) {
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  return at < 0 ? fail(state, code, errno) : at;
}

zip_int64_t begin_write(FileState& state) {
  // What killed runs left here goes first, so that debris never piles up.
  (void)dosfs::remove_stale_temporaries(state.dir.get());
  // The old archive's permission bits go along to the new one; `mode` is empty when there was no
  // old archive.
  dosfs::Result<dosfs::AtomicFile> next =
      dosfs::AtomicFile::create(state.dir.get(), state.name, {.mode = state.mode});
  if (!next.ok()) {
    return fail(state, ZIP_ER_TMPOPEN, next.status().sys_errno);
  }
  state.next.emplace(std::move(next.value()));
  return 0;
}

// libzip writes each header and each few kilobytes of data on its own, and seeks back to write
// each member's header again once its data is written. The last bytes written are held, where
// those seeks land, and go to the file a megabyte at a time and before the commit.
constexpr std::size_t kWriteAtOnce = std::size_t{1} << 20;

dosfs::Status write_unwritten(FileState& state) {
  if (state.unwritten.empty()) {
    return dosfs::Status::success();
  }
  // The descriptor may stand elsewhere after an earlier seek back, so the place is set before the
  // run is written.
  if (::lseek(state.next->fd(), static_cast<off_t>(state.unwritten_at), SEEK_SET) < 0) {
    return dosfs::Status::failure(dosfs::Error::Io, errno);
  }
  const dosfs::Status status = state.next->write(state.unwritten);
  // The next run starts where this one ended, so a write that simply carries on needs no new
  // start.
  state.unwritten_at += state.unwritten.size();
  state.unwritten.clear();
  return status;
}

zip_int64_t write_next(FileState& state, const void* data, zip_uint64_t length) {
  const auto size = static_cast<std::size_t>(length);
  // A write may overlap the held run or begin right at its end. With 500 bytes held from 1000,
  // positions 1000 to 1500 fit; 999 or 1501 would leave the run in two parts, so it is written out
  // and a new one starts at the position.
  if (state.at < state.unwritten_at || state.at > state.unwritten_at + state.unwritten.size()) {
    if (const dosfs::Status status = write_unwritten(state); !status.ok()) {
      return fail(state, ZIP_ER_WRITE, status.sys_errno);
    }
    state.unwritten_at = state.at;
  }
  const auto offset = static_cast<std::size_t>(state.at - state.unwritten_at);
  // Grows the run only by what reaches past its end. With 500 bytes held from 1000, 30 bytes at
  // 1014 land at offset 14 and change the middle only, while 30 bytes at 1500 make it 530 long.
  if (offset + size > state.unwritten.size()) {
    state.unwritten.resize(offset + size);
  }
  state.unwritten.replace(offset, size, static_cast<const char*>(data), size);
  state.at += size;
  // A seek back to rewrite a header must not shorten the archive, so the end only moves forward
  // here.
  state.end = std::max(state.end, state.at);
  const dosfs::Status status =
      state.unwritten.size() >= kWriteAtOnce ? write_unwritten(state) : dosfs::Status::success();
  return status.ok() ? static_cast<zip_int64_t>(length)
                     : fail(state, ZIP_ER_WRITE, status.sys_errno);
}

// Moves only the number `at`, not the descriptor, which knows nothing of the bytes still held.
// Seeking past the end is accepted and leaves `end` alone until something is written there.
zip_int64_t seek_next(FileState& state, void* data, zip_uint64_t length) {
  auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &state.error);
  if (args == nullptr) {
    return -1;
  }
  const std::int64_t from = args->whence == SEEK_SET   ? 0
                            : args->whence == SEEK_CUR ? static_cast<std::int64_t>(state.at)
                                                       : static_cast<std::int64_t>(state.end);
  // With an end of 2000, SEEK_END and an offset of -22 give 1978; an offset of -2001 is refused,
  // as it would turn into a huge unsigned position.
  if (from + args->offset < 0) {
    return fail(state, ZIP_ER_SEEK, EINVAL);
  }
  state.at = static_cast<std::uint64_t>(from + args->offset);
  return 0;
}

// The order matters: complete_zip64_fields works on the descriptor, so the held bytes must be in
// the file first, and the rename comes last so that a failure before it leaves the old archive in
// place.
zip_int64_t commit_next(FileState& state) {
  if (const dosfs::Status status = write_unwritten(state); !status.ok()) {
    state.next.reset();
    return fail(state, ZIP_ER_WRITE, status.sys_errno);
  }
  if (const dosfs::Status whole = complete_zip64_fields(state.next->fd()); !whole.ok()) {
    state.next.reset();
    return fail(state, ZIP_ER_WRITE, whole.sys_errno);
  }
  const dosfs::Status status = state.next->commit();
  state.next.reset();
  return status.ok() ? 0 : fail(state, ZIP_ER_RENAME, status.sys_errno);
}

zip_int64_t remove_archive(FileState& state) {
  // An archive that is already gone counts as removed.
  if (::unlinkat(state.dir.get(), state.name.c_str(), 0) != 0 && errno != ENOENT) {
    return fail(state, ZIP_ER_REMOVE, errno);
  }
  return 0;
}

zip_int64_t file_callback(void* opaque, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto& state = *static_cast<FileState*>(opaque);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      // The descriptor was opened once in open_archive_file, so opening is only a rewind. With no
      // old archive the lseek fails and so does the open.
      return ::lseek(state.old.get(), 0, SEEK_SET) < 0 ? fail(state, ZIP_ER_SEEK, errno) : 0;
    case ZIP_SOURCE_READ:
      return read_old(state, data, length);
    // The descriptor stays open, as libzip may open the source again; it is closed when the state
    // is deleted.
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT:
      return stat_old(state, data, length);
    case ZIP_SOURCE_SEEK:
      return seek(state, state.old.get(), data, length, ZIP_ER_SEEK);
    case ZIP_SOURCE_TELL:
      return tell(state, state.old.get(), ZIP_ER_TELL);
    case ZIP_SOURCE_BEGIN_WRITE:
      return begin_write(state);
    case ZIP_SOURCE_WRITE:
      return write_next(state, data, length);
    case ZIP_SOURCE_SEEK_WRITE:
      return seek_next(state, data, length);
    case ZIP_SOURCE_TELL_WRITE:
      // Taken from the state, since the descriptor's position lags behind by what is held.
      return static_cast<zip_int64_t>(state.at);
    case ZIP_SOURCE_COMMIT_WRITE:
      return commit_next(state);
    case ZIP_SOURCE_ROLLBACK_WRITE:
      state.unwritten.clear();
      state.next.reset();  // the temporary goes with it
      return 0;
    case ZIP_SOURCE_REMOVE:
      return remove_archive(state);
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&state.error, data, length);
    case ZIP_SOURCE_FREE:
      // Nothing may touch `state` after this.
      delete &state;  // NOLINT(cppcoreguidelines-owning-memory): libzip owns the source
      return 0;
    // libzip goes by this list, so a command handled above must be named here as well; -1 ends it.
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(
          ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
          ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_BEGIN_WRITE,
          ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_COMMIT_WRITE,
          ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_REMOVE, ZIP_SOURCE_SUPPORTS, -1);
    default:
      return fail(state, ZIP_ER_OPNOTSUPP, 0);
  }
}

}  // namespace

dosfs::Result<ArchiveFile> open_archive_file(const std::filesystem::path& path) {
  auto state = std::make_unique<FileState>();
  // A bare name such as "a.zip" has an empty parent, which stands for the current directory.
  const std::filesystem::path dir = path.parent_path().empty() ? "." : path.parent_path();
  dosfs::Result<dosfs::UniqueFd> opened = dosfs::open_directory(dir);
  if (!opened.ok()) {
    return dosfs::Status::failure(dosfs::Error::Io, opened.status().sys_errno);
  }
  state->dir = std::move(opened.value());
  state->name = path.filename().string();
  state->old.reset(::openat(state->dir.get(), state->name.c_str(), O_RDONLY | O_CLOEXEC));
  // A missing archive is no failure: `old` stays invalid and a new one can still be written.
  if (!state->old.valid() && errno != ENOENT) {
    return dosfs::Status::failure(dosfs::Error::Io, errno);
  }
  ArchiveFile file;
  struct stat st {};
  if (state->old.valid()) {
    if (::fstat(state->old.get(), &st) != 0) {
      return dosfs::Status::failure(dosfs::Error::Io, errno);
    }
    // Keeps the permission bits and drops the file type: 0100644 becomes 0644.
    state->mode = st.st_mode & 07777U;
  }
  file.empty = !state->old.valid() || st.st_size == 0;
  zip_error_t error;
  zip_error_init(&error);
  // The source holds a bare pointer to the state, which the unique_ptr still owns here, so a
  // failed creation frees it on return.
  file.source = zip_source_function_create(file_callback, state.get(), &error);
  zip_error_fini(&error);
  if (file.source == nullptr) {
    return dosfs::Status::failure(dosfs::Error::Io, ENOMEM);
  }
  // Let go only once the source exists; keeping ownership would delete the state under libzip.
  static_cast<void>(state.release());  // freed by the source's ZIP_SOURCE_FREE
  return file;
}

}  // namespace qvb::archive
