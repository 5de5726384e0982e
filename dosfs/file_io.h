// The one file layer: whole writes and reads, a copy loop, and files that replace their target
// only once written whole, through hidden temporaries that a later run removes when their owner
// is gone. Descriptors and directory streams are owned through dosfs/fd.h.
//
//   write_all(fd, bytes)          every byte or the failure (EINTR retried, a full disk an error)
//   read_some(fd, bytes)          one read (EINTR retried): what every read below goes through
//   read_chunks(fd, limit, take)  the one read loop: each chunk to `take`, at most `limit` bytes
//   read_up_to(fd, bytes)         fills `bytes` unless the file ends first
//   read_up_to_at(fd, bytes, at)  the same from offset `at`, leaving the position alone (pread)
//   read_all(fd) / read_file(p)   a whole file into memory
//   copy_data(from, to, limit)    the bytes copied, at most `limit`
//   AtomicFile::create(dir, name) write through fd()/write(), then commit(): fsync, rename over
//                                 `name`; dropped uncommitted, the temporary is removed; prepare()
//                                 does the sync alone, so that several files rename back to back
//   remove_stale_temporaries(dir) call before writing into a directory: removes the temporaries
//                                 (".qvb-tmp.<pid>.<random>") of processes that have ended
//   create_unnamed(dir)           a file with no name yet (O_TMPFILE), written in full, then given
//   name_unnamed(fd, dir, name)   its name: a new one by one link, an existing one replaced
//   link_new_name(fd, dir, name)  the same for a free name only: Exists when it is taken
//   start_write_out(fd)           the file's way to the disk begun, not waited for
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "dosfs/fd.h"
#include "dosfs/status.h"

namespace qvb::dosfs {

inline constexpr std::int64_t kNoLimit = -1;

// Writes every byte, going on after a signal; a write that takes nothing is a full disk.
Status write_all(int fd, std::span<const char> bytes);

// One read of at most `bytes.size()`, going on after a signal; 0 at the end of the file.
Result<std::size_t> read_some(int fd, std::span<std::byte> bytes);

// Reads until `bytes` is full or the file ends; the number of bytes read.
Result<std::size_t> read_up_to(int fd, std::span<std::byte> bytes);

// Reads from offset `at` until `bytes` is full or the file ends, without moving the descriptor's
// position, so that several threads may read one descriptor.
Result<std::size_t> read_up_to_at(int fd, std::span<std::byte> bytes, off_t at);

// Reads from the descriptor's position to its end, or until `limit` bytes were read, handing each
// chunk to `take`; stops at the first failure of a read or of `take`.
Status read_chunks(int fd,
                   std::int64_t limit,
                   const std::function<Status(std::span<const char>)>& take);

Result<std::string> read_all(int fd, std::int64_t limit = kNoLimit);
// A whole file; a link to a file is followed. NotFound when it is missing.
Result<std::string> read_file(const std::filesystem::path& path);

// A host directory opened for the *at() calls. NotFound when it is missing.
Result<UniqueFd> open_directory(const std::filesystem::path& path);

// Copies from `from`'s position to `to`; the number of bytes copied.
Result<std::int64_t> copy_data(int from, int to, std::int64_t limit = kNoLimit);

// Temporary files are named ".qvb-tmp.<pid>.<random>": hidden (no listing shows them, no wildcard
// matches them, no archive takes them), this system's, and their owner's.
inline constexpr std::string_view kTemporaryPrefix = ".qvb-tmp.";
std::string temporary_name();
// The owner of a temporary name, or nullopt for any other name.
std::optional<pid_t> temporary_owner(std::string_view host_name);
// Removes the temporaries in `dir_fd` whose owner process has ended; how many were removed.
int remove_stale_temporaries(int dir_fd);

// remove_stale_temporaries once per directory for one program run: debris can only be older
// than the run, so a directory written into again and again is looked through once.
class TemporarySweep {
 public:
  // `identity` (device, inode), when the caller knows it, spares a look at the directory.
  void sweep(int dir_fd, const std::optional<std::pair<dev_t, ino_t>>& identity = std::nullopt);

 private:
  std::set<std::pair<dev_t, ino_t>> swept_;
};

struct AtomicOptions {
  // Permission bits of the committed file; nullopt: those of a new file (0666 less the umask).
  std::optional<mode_t> mode;
  // When the target is missing, an empty file of its name is made at once (so that a listing
  // written into it shows it) and removed again when the file is dropped uncommitted.
  bool reserve_name = false;
  // False: commit() does not fsync, for a writer of many files that syncs once when all are in.
  bool sync = true;
};

// A file that takes the place of `name` in a directory only when written whole. The data goes to
// a temporary beside it (created O_EXCL | O_NOFOLLOW, mode 0600 while written); commit() sets the
// mode, syncs, closes and renames it over `name` (replacing a link, never writing through it).
class AtomicFile {
 public:
  static Result<AtomicFile> create(int dir_fd, std::string name, AtomicOptions options = {});
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  int fd() const { return fd_.get(); }
  const std::string& temporary() const { return temporary_; }
  Status write(std::span<const char> bytes) { return write_all(fd_.get(), bytes); }
  // Sets the mode, syncs and closes the temporary (no more writes); the rename is left to commit().
  Status prepare();
  // prepare() unless done, then renames the temporary over the name.
  Status commit();

 private:
  AtomicFile() = default;
  void discard();

  UniqueFd dir_;
  UniqueFd fd_;
  std::string name_;
  std::string temporary_;
  mode_t mode_ = 0;
  bool sync_ = true;
  std::optional<std::pair<dev_t, ino_t>> reserved_;  // the empty file made for the name
  bool prepared_ = false;
  bool done_ = false;
};

// A file made without a name in a directory (O_TMPFILE): no name shows it while it is written, and
// a crash or a kill leaves nothing of it. Made with `mode` less the umask; fails with Io and the
// kernel's errno, which unnamed_unsupported tells apart when the file system makes no such files.
Result<UniqueFd> create_unnamed(int dir_fd, mode_t mode = 0600);
bool unnamed_unsupported(const Status& status);

// Gives the unnamed file `fd` (written whole) the name `name` in `dir_fd`, on the same file system.
// A name that is free takes one link (the only insertion into the directory); with `replace`, or
// when the name is taken meanwhile, the file is synced, linked under a temporary and renamed over
// the name, as an AtomicFile replaces a file. Fails with Io and the errno; the name is then as it
// was.
Status name_unnamed(int fd, int dir_fd, const std::string& name, bool replace);
// The one link of name_unnamed for a free name, and nothing else: fails with Exists when the name
// is taken (by anything: a file, a directory, a link), else with Io and the errno.
Status link_new_name(int fd, int dir_fd, const std::string& name);

// Starts writing the file's bytes to the disk and returns at once (sync_file_range): a sync
// of its file system later finds them written or on their way. Advice only, so nothing fails.
void start_write_out(int fd);

}  // namespace qvb::dosfs
