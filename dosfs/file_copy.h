// Copying one file between two open directories without ever leaving a part-written target: a new
// name is given to a file written whole without one (file_io.h, create_unnamed), an existing
// target is replaced by an AtomicFile renamed over it when complete. A copy may also be made ahead
// (prepare_copy, on another thread) and taken by the copy of the same file, unchanged, later.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "dosfs/fd.h"
#include "dosfs/status.h"

namespace qvb::dosfs {

// Which file a path reached, and the state it was in: the same device and inode is the same file;
// the same size, modification and change times besides, the same bytes as far as the kernel tells
// (any write or time change moves the change time).
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t size = 0;
  timespec mtime{};
  timespec ctime{};

  static FileIdentity of(const struct stat& st);
  bool same_file(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
  // The same file, not written to or retimed since.
  bool unchanged(const FileIdentity& other) const;
};

struct CopyOutcome {
  // The source changed while it was read (grew, shrank or was rewritten): the copy holds what
  // was read, at most the size the source had when it was opened.
  bool source_changed = false;
  FileIdentity source;  // the file read, as it was opened
  // The file written, as it stood before it was renamed into place (the rename moves its change
  // time on some file systems).
  FileIdentity target;
  std::uint32_t crc32 = 0;  // of the bytes read and written
};

// A copy made ahead of its time into an unnamed file of the target directory: the bytes, the
// modification time and the permission bits of the source as it was opened, which did not change
// while it was read.
struct PreparedCopy {
  UniqueFd file;
  FileIdentity source;  // the file read, as it was opened
  FileIdentity target;  // the unnamed file as written
  std::uint32_t crc32 = 0;
  // When set, takes the file's descriptor once the copy has been named, to close it elsewhere.
  std::function<void(UniqueFd)> release;
};

// Makes a prepared copy of `source_name` in `source_dir` (an absolute path with AT_FDCWD) in
// `target_dir`. Fails when the source is no regular file, is larger than `most_bytes` or changed
// while it was read, and with the status of create_unnamed when the target's file system makes no
// unnamed files. With `write_out`, the copy's way to the disk is begun once it is written.
Result<PreparedCopy> prepare_copy(int source_dir,
                                  const std::string& source_name,
                                  int target_dir,
                                  std::uint64_t most_bytes,
                                  bool write_out = false);

// Asked by a copy, once it has looked at its source by name (or opened it), for a copy prepared of
// that file as it stands now (the same file, with the same size and times): given, the copy names
// it instead of copying. Asked at most twice for one copy; a copy once handed over is not again.
using PreparedCopies = std::function<std::optional<PreparedCopy>(const FileIdentity& source)>;

// Copies `source_name` in `source_dir` (a link to a file is followed) to `target_name` in
// `target_dir`, keeping the modification time and permission bits. A new name appears only once
// the copy is whole; an existing target (file or link) is replaced only then, and on failure it
// stays as it was and no temporary file is left. Refused with Exists when the target is a directory
// (or a link to one) and with SameFile when it is the source itself, each decided on the source as
// opened. `prepared`, when given, may hand over a copy made ahead of the source as it stands: one
// that takes a free name is linked there without the source being opened at all.
Result<CopyOutcome> copy_file_at(int source_dir,
                                 const std::string& source_name,
                                 int target_dir,
                                 const std::string& target_name,
                                 const PreparedCopies& prepared = {});

}  // namespace qvb::dosfs
